// The three programs as a user first meets them: --help and --version, run as built, with no
// display; and zelctl's bash completion, run by bash, offering what --help lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <set>
#include <string>

#include "base/build_info.h"
#include "temp_home.h"

namespace zel::test {
namespace {

struct Outcome {
  int code = -1;  // -1: crashed or killed
  QString out, err;
};

// Runs a built program with neither a display nor a chosen Qt platform, as over ssh.
Outcome run_program(const QString& program, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  p.setProcessEnvironment(env);
  p.start(program_path(program), args);
  EXPECT_TRUE(p.waitForStarted(5000)) << program.toStdString();
  EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(Programs, VersionAndHelpAnswerOnStandardOutputWithoutADisplay) {
  struct Case {
    const char* program;
    QStringList args;
    QString output_starts;
    const char* also_says;  // a line of its own help or version, or nullptr
  };
  const Case cases[] = {
      {"zelctl", {"--version"}, QString::fromStdString(version_text("zelctl")) + "\n", nullptr},
      {"zelctl", {"-p", "sim", "--version"}, QString::fromStdString(version_text("zelctl")) + "\n", nullptr},
      {"zelsim", {"--version"}, QString::fromStdString(version_text("zelsim")) + "\n", nullptr},
      {"zel-vuduvo-dodud", {"--version"}, QString::fromStdString(version_text("zel-vuduvo-dodud")) + "\n", nullptr},
      {"zel-vuduvo-dodud", {"-v"}, QString::fromStdString(version_text("zel-vuduvo-dodud")) + "\n", nullptr},
      {"zelctl", {"--help"}, "usage: zelctl", "zelctl --help | --version"},
      {"zelsim", {"--help"}, "usage: zelsim", "zelsim --help | --version"},
      {"zelsim", {"-h"}, "usage: zelsim", "--xmodem-never-ack"},
      {"zel-vuduvo-dodud", {"--help"}, "Usage: ", "--port <NAME>"},
      {"zel-vuduvo-dodud", {"--port", "sim", "-h"}, "Usage: ", "-v, --version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args.join(' ').toStdString());
    const Outcome r = run_program(c.program, c.args);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(c.output_starts)) << r.out.toStdString();
    if (c.also_says) {
      EXPECT_TRUE(r.out.contains(c.also_says)) << r.out.toStdString();
    }
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  }
  // The version names the release and the build it came from.
  EXPECT_NE(version_text("zelctl").find(std::string(" version ") + ZEL_VERSION + ", build "), std::string::npos);
}

// The command words zelctl --help lists (each line of the "commands:" part that starts a command).
std::set<QString> help_commands() {
  const Outcome help = run_program("zelctl", {"--help"});
  std::set<QString> words;
  bool in_commands = false;
  static const QRegularExpression command_line("^  ([a-z][a-z-]*)( |$)");
  for (const QString& line : help.out.split('\n')) {
    if (!line.startsWith(' ')) {
      in_commands = line == "commands:";
    } else if (const auto m = command_line.match(line); in_commands && m.hasMatch()) {
      words.insert(m.captured(1));
    }
  }
  return words;
}

// What the completion offers for the command line typed so far (the cursor at its end).
QStringList complete(const QString& typed) {
  QProcess bash;
  bash.setWorkingDirectory(temp_home());
  bash.start("bash", {"-c",
                      "source \"$1\" && COMP_LINE=$2 && COMP_POINT=${#2} && _zelctl && "
                      "printf '%s\\n' \"${COMPREPLY[@]}\"",
                      "bash", QString(ZEL_SOURCE_DIR) + "/resources/bash-completion/zelctl", typed});
  EXPECT_TRUE(bash.waitForFinished(10000));
  EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
  return QString::fromLocal8Bit(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(Programs, ManPageAndCompletionKnowEveryCommandHelpLists) {
  const std::set<QString> commands = help_commands();
  ASSERT_GE(commands.size(), 20u);
  for (const char* expected : {"get", "batch", "job", "eerom", "discover", "dump-mem", "gains"})
    EXPECT_TRUE(commands.count(expected)) << expected;

  const QStringList offered = complete("zelctl -p sim ");
  EXPECT_EQ(std::set<QString>(offered.begin(), offered.end()), commands);

  QFile page(QString(ZEL_SOURCE_DIR) + "/docs/man/zelctl.1");
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString roff = QString::fromUtf8(page.readAll());
  for (const QString& c : commands) {
    // A command's entry: a tagged paragraph whose tag starts with the (roff-escaped) word.
    QString escaped = c;
    escaped.replace("-", "\\\\-");
    const QRegularExpression entry("\\.TP\\n\\.B[IR]? \"?" + escaped + "[ \"\\n]");
    EXPECT_TRUE(roff.contains(entry)) << c.toStdString();
  }
}

TEST(Programs, CompletionOffersPortsCommandsOptionsAndFiles) {
  const QString home = temp_home();
  for (const char* name : {"drawing.plt", "eerom.dat", "firmware.hex"}) {
    QFile f(home + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir(home).mkdir("shop");
  struct Case {
    QString typed;
    QStringList offered;
  };
  const Case cases[] = {
      {"zelctl -p s", {"sim"}},
      {"zelctl -p La", {"Lan"}},
      {"zelctl -p /dev/ser", {"/dev/serial/by-id/"}},
      {"zelctl -p sim g", {"get", "gains"}},
      {"zelctl -b 1152", {"115200"}},
      {"zelctl --vers", {"--version"}},
      {"zelctl -p sim job dr", {"drawing.plt"}},
      {"zelctl -p sim job drawing.plt -", {"-n"}},
      {"zelctl -p sim firmware fi", {"firmware.hex"}},
      {"zelctl -p sim eerom ", {"save", "restore"}},
      {"zelctl -p sim eerom save ee", {"eerom.dat"}},
      {"zelctl -p sim settings load sh", {"shop"}},
      {"zelctl -p sim dump-mem 0 64 dr", {"drawing.plt"}},
      {"zelctl -p sim gains ", {"x", "y", "0", "1", "2", "3", "4", "5", "6", "7"}},
      {"zelctl -p sim get ", {"--display"}},
      {"zelctl -p sim discover --", {"--to", "--udp-port"}},
      // bash breaks words at ':'; the reply is what follows the last one.
      {"zelctl -p lpt:dr", {"drawing.plt"}},
      {"zelctl -p " + home + "/dr", {home + "/drawing.plt"}},
  };
  for (const Case& c : cases) {
    QStringList offered = complete(c.typed);
    offered.sort();
    QStringList expected = c.offered;
    expected.sort();
    EXPECT_EQ(offered, expected) << c.typed.toStdString();
  }
  // The serial devices present are offered by their own names and their by-id ones.
  QStringList devices;
  for (const char* pattern : {"ttyUSB*", "ttyACM*"})
    for (const QString& d : QDir("/dev").entryList({pattern}, QDir::System)) devices << "/dev/" + d;
  for (const QString& d : QDir("/dev/serial/by-id").entryList(QDir::System | QDir::Files)) devices << "/dev/serial/by-id/" + d;
  const QStringList offered = complete("zelctl -p /dev/");
  for (const QString& d : devices) EXPECT_TRUE(offered.contains(d)) << d.toStdString();
}

}  // namespace
}  // namespace zel::test
