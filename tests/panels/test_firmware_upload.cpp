// Firmware upload through a cutter's loader on a real pseudo-terminal: the loader command at
// the link's own speed, the transfer at 38400 baud, the retry explanation, the ten-try limit,
// the finish message with the terminal running, and the link back at 9600 baud with its log
// switches restored.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/zelctl_commands.h"
#include "app/zelctl_console.h"
#include "pty_fixture.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "panels/firmware_upload.h"
#include "base/log_output.h"
#include "base/option.h"
#include "sim/cutter_model.h"
#include "helpers.h"
#include "sim_cutter.h"
#include "temp_home.h"

using namespace std::chrono_literals;
using zel::FirmwareUpload;
using zel::ScriptedDialogs;
using zel::TLinkHost;
using zel::test::Pty;
using zel::test::pump_until;

// gtest finds PrintTo by argument-dependent lookup, so these overloads must sit in Qt's namespace,
// which this pair of macros opens and closes.
QT_BEGIN_NAMESPACE
// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << "{";
  for (const auto& s : l) *os << "\n  \"" << s.toStdString() << "\"";
  *os << "}";
}
QT_END_NAMESPACE

namespace {

// The text the loader sends after EOT, which the tests wait for on the terminal screen.
const std::string kDone = "Reprogram of flash complete.  Now running powerup diagnostics.";

// Output speed currently set on the terminal behind fd.
speed_t line_speed(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  return cfgetospeed(&t);
}

// A cutter with a loader: a line containing ESC ".cload38400;1:" starts it; it then NAKs every
// 100 ms until a frame comes, refuses the first `refuse` frames, takes the rest, goes back to
// waiting after CAN (as when the operator restarts it in its loader) and answers EOT with
// ACK and the completion text. It notes the line speed the link had set at each step.
class LoaderCutter {
 public:
  LoaderCutter(Pty& pty, int refuse) : pty_(pty), refuse_(refuse) {
    // The thread starts at once; the destructor sets stop_ and joins, and the 10 ms poll limits
    // how long that join waits.
    thread_ = std::thread([this] { run(); });
  }
  ~LoaderCutter() {
    stop_ = true;
    thread_.join();
  }

  // Each accessor copies under lock_, because run() changes these fields on its own thread.
  std::string commands() {
    std::lock_guard g(lock_);
    return commands_;
  }
  std::string image() {
    std::lock_guard g(lock_);
    return image_;
  }
  speed_t command_speed() {
    std::lock_guard g(lock_);
    return command_speed_;
  }
  std::vector<speed_t> frame_speeds() {
    std::lock_guard g(lock_);
    return frame_speeds_;
  }
  int frames() {
    std::lock_guard g(lock_);
    return static_cast<int>(frame_speeds_.size());
  }

 private:
  void run() {
    // command collects CR-ended lines, waiting sends a NAK every 100 ms until a frame starts, and
    // receiving handles frames, CAN and EOT.
    enum { command, waiting, receiving } state = command;
    std::string line, frame;
    auto next_nak = std::chrono::steady_clock::now();
    uint8_t expected = 1;
    speed_t first_byte_speed = 0;
    while (!stop_) {
      // NAKs go out only while waiting; after the first frame byte the cutter speaks only in
      // answer to frames.
      if (state == waiting && std::chrono::steady_clock::now() >= next_nak) {
        pty_.write("\x15");
        next_nak = std::chrono::steady_clock::now() + 100ms;
      }
      pollfd p{pty_.master(), POLLIN, 0};
      // A 10 ms poll keeps the loop checking stop_ and the NAK deadline even when nothing arrives.
      if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[4096];
      const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
      // The speed as the bytes arrived: the link switches soon after the command has left.
      const speed_t speed_at_read = line_speed(pty_.master());
      std::lock_guard g(lock_);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (state == command) {
          if (c != '\r') {
            // The speed when a line's first byte arrived is kept, so command_speed reports the
            // speed the command was sent at, even if the link has switched by the time CR arrives.
            if (line.empty()) first_byte_speed = speed_at_read;
            line += c;
            continue;
          }
          commands_ += line + "\r";
          // The loader command clears any earlier image and expects block 1 again.
          if (line.find("\x1b.cload38400;1:") != std::string::npos) {
            command_speed_ = first_byte_speed;
            state = waiting;
            next_nak = std::chrono::steady_clock::now() + 100ms;
            image_.clear();
            expected = 1;
          }
          line.clear();
          continue;
        }
        // A frame starts at byte 0x01 and is taken once 132 bytes have arrived: 0x01, number,
        // complement, 128 data bytes and one more.
        if (!frame.empty() || c == '\x01') {
          if (state == waiting) state = receiving;
          frame += c;
          if (frame.size() < 132) continue;
          frame_speeds_.push_back(line_speed(pty_.master()));
          const auto number = static_cast<uint8_t>(frame[1]);
          // refuse_ counts down across frames and tries alike, so later tries are refused until
          // the count is used up.
          if (refuse_ > 0) {
            --refuse_;
            pty_.write("\x15");
          } else {
            // Only the expected block is stored; a repeated block is acknowledged without being
            // added twice.
            if (number == expected) {
              image_ += frame.substr(3, 128);
              ++expected;
            }
            pty_.write("\x06");
          }
          frame.clear();
        } else if (state == receiving && c == '\x18') {
          state = waiting;
          expected = 1;
          image_.clear();
          next_nak = std::chrono::steady_clock::now() + 100ms;
        } else if (state == receiving && c == '\x04') {
          // After EOT the cutter goes back to reading commands.
          pty_.write("\x06\r\n" + kDone + "\r\n");
          state = command;
        }
      }
    }
  }

  Pty& pty_;
  int refuse_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::string commands_;
  std::string image_;
  speed_t command_speed_ = 0;
  std::vector<speed_t> frame_speeds_;
};

std::string firmware(size_t n) {
  std::string s;
  while (s.size() < n) s += ":10010000214601360121470136007EFE09D2190140\r\n";
  s.resize(n);
  return s;
}

// The progress window's show: taken while the transfer runs, so the link's switches then are
// the ones the transfer saw.
struct SwitchProbe : zel::BlockProgress {
  explicit SwitchProbe(TLinkHost& h) : host(h) {}
  void set_progress(double) override {}
  void set_caption(const std::string&) override {}
  // Records the link's switches at each show, and the tests expect one show per try.
  void show() override {
    auto* l = host.link();
    seen.push_back({l->terminal_mode(), l->char_log(), l->debug_log(), l->baud()});
  }
  void hide() override {}
  struct Switches {
    bool terminal, char_log, debug_log;
    int baud;
  };
  TLinkHost& host;
  std::vector<Switches> seen;
};

class FirmwareUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zel::set_dialogs(&dialogs);
    // The tests later expect the link at 9600 after an upload, and still at 19200 when the file is
    // refused before anything starts.
    zel::program_settings().baud = 19200;
    host.port_name = pty.path();
    host.open_link();
    ASSERT_NE(host.link(), nullptr);
    // The switches the operator had on before the upload.
    host.link()->set_char_log(true);
    host.link()->set_debug_log(true);
  }

  std::string screen() {
    // Joins the terminal's lines with LF while holding host.screen_lock.
    std::lock_guard g(host.screen_lock);
    std::string s;
    for (const auto& l : host.screen_lines) s += l + "\n";
    return s;
  }

  Pty pty;
  TLinkHost host;
  ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(FirmwareUploadTest, FirstTrySendsTheCommandAtTheLinkSpeedAndTheImageAt38400) {
  // A slow link speed: the upload waits the command's wire time before it switches, and at
  // 4800 baud (the slowest the link takes) the cutter's thread sees the speed in time even on
  // a loaded machine.
  host.link()->set_baud(4800);
  LoaderCutter cutter(pty, 0);
  const std::string image = firmware(1000);
  FirmwareUpload fw(host, dialogs);
  SwitchProbe probe(host);
  fw.transfer.progress = &probe;
  QStringList statuses;
  fw.status_text = [&](const QString& s) { statuses << s; };
  std::string screen_at_finish;
  fw.finish_message = [&](const QString& text) {
    dialogs.message(text);
    // The terminal keeps running behind the message: the cutter's text reaches it.
    pump_until([&] { return screen().find(kDone) != std::string::npos; }, 3s);
    screen_at_finish = screen();
  };

  EXPECT_TRUE(fw.upload(image).ok());
  EXPECT_EQ(fw.tries(), 1);

  EXPECT_EQ(cutter.commands(), "\x1b.cload38400;1:\r");
  EXPECT_EQ(cutter.command_speed(), B4800);
  // 1000 bytes need 8 frames of 128, the last one padded with 24 '~' bytes to reach 1024.
  EXPECT_EQ(cutter.frames(), 8);
  for (speed_t s : cutter.frame_speeds()) EXPECT_EQ(s, B38400);
  EXPECT_EQ(cutter.image().substr(0, image.size()), image);
  EXPECT_EQ(cutter.image().substr(image.size()), std::string(8 * 128 - image.size(), '~'));

  // The progress window appears once, during the transfer, with the terminal and both logs off and
  // the link at 38400.
  ASSERT_EQ(probe.seen.size(), 1u);
  EXPECT_FALSE(probe.seen[0].terminal);
  EXPECT_FALSE(probe.seen[0].char_log);
  EXPECT_FALSE(probe.seen[0].debug_log);
  EXPECT_EQ(probe.seen[0].baud, 38400);

  EXPECT_EQ(dialogs.texts(), QStringList{FirmwareUpload::kFinishText});
  EXPECT_EQ(FirmwareUpload::kFinishText,
            "Do not Click OK until after message\r\"Reprogram of flash complete.  Now running powerup "
            "diagnostics.\"\ris displayed on the screen behind this one");
  EXPECT_NE(screen_at_finish.find(kDone), std::string::npos);
  // A first-try success sets no status text.
  EXPECT_TRUE(statuses.isEmpty());

  auto* link = host.link();
  // The link ends at 9600, neither its earlier 4800 nor the 19200 setting, with the terminal, both
  // logs and the 5 s timeout back.
  EXPECT_EQ(link->baud(), 9600);
  EXPECT_EQ(line_speed(pty.master()), B9600);
  EXPECT_TRUE(link->terminal_mode());
  EXPECT_TRUE(link->char_log());
  EXPECT_TRUE(link->debug_log());
  EXPECT_EQ(link->timeout(), 5s);
}

TEST_F(FirmwareUploadTest, FailedTriesAreExplainedAndRetriedUpToTen) {
  struct Case {
    const char* name;
    int refuse;                 // frames the cutter refuses before it takes any
    std::vector<QString> answers;
    zel::Outcome result;
    int tries;
  };
  // With ten retries answered, the tenth failure still ends the upload, because ten tries is the
  // limit.
  const std::vector<Case> cases = {
      {"two failures, then loaded", 20, {"retry", "retry"}, zel::Outcome::Ok, 3},
      {"cancel after the first", 1000, {"cancel"}, zel::Outcome::Refused, 1},
      {"ten failures", 1000, std::vector<QString>(10, "retry"), zel::Outcome::Refused, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.shown.clear();
    dialogs.answers.assign(c.answers.begin(), c.answers.end());
    // The previous case left the logs as its menu items said, so both are switched on again first.
    host.link()->set_char_log(true);
    host.link()->set_debug_log(true);
    LoaderCutter cutter(pty, c.refuse);
    const std::string image = firmware(300);
    FirmwareUpload fw(host, dialogs);
    SwitchProbe probe(host);
    fw.transfer.progress = &probe;
    QStringList statuses;
    fw.status_text = [&](const QString& s) { statuses << s; };
    // The menu items now say: character log on, debug log off.
    fw.char_log_item = [] { return true; };
    fw.debug_log_item = [] { return false; };

    EXPECT_EQ(fw.upload(image).outcome, c.result);
    EXPECT_EQ(fw.tries(), c.tries);

    QStringList expected_texts, expected_statuses;
    // Every try fails when the upload is refused, and one fewer fails when it loads; for example,
    // 3 tries with success give 2 explanations.
    const int failures = c.result == zel::Outcome::Ok ? c.tries - 1 : c.tries;
    for (int t = 1; t <= failures; ++t) {
      expected_texts << "Firmware load try " + QString::number(t) +
                            " failed. Reason No Ack at EOF\r\n1) Power off zel.\r\n2) Wait 3 seconds.\r\n"
                            "3) Hold Load button on front panel for 5 seconds while turning on power.\r\n"
                            "Click on Retry to try load firmware again and cancel to abort firmware upload.";
      // Only a try answered with retry sets a status line; the cancelled try sets none.
      if (c.answers[static_cast<size_t>(t - 1)] == "retry") expected_statuses << "failed on try " + QString::number(t);
    }
    // The finish message is shown whatever the outcome.
    expected_texts << FirmwareUpload::kFinishText;
    EXPECT_EQ(dialogs.texts(), expected_texts);
    EXPECT_EQ(statuses, expected_statuses);
    // The loader command went out once; the retries only repeat the transfer.
    EXPECT_EQ(cutter.commands(), "\x1b.cload38400;1:\r");
    if (c.result == zel::Outcome::Ok) {
      EXPECT_EQ(cutter.image().substr(0, image.size()), image);
    }

    // Every try showed the progress window with the terminal and logs off at 38400.
    ASSERT_EQ(probe.seen.size(), static_cast<size_t>(c.tries));
    for (const auto& s : probe.seen) {
      EXPECT_FALSE(s.terminal || s.char_log || s.debug_log);
      EXPECT_EQ(s.baud, 38400);
    }
    auto* link = host.link();
    EXPECT_EQ(link->baud(), 9600);
    EXPECT_TRUE(link->terminal_mode());
    // The logs end as the menu items say, character log on and debug log off, not as they were
    // before the upload, when both were on.
    EXPECT_TRUE(link->char_log());
    EXPECT_FALSE(link->debug_log());
  }
}

TEST_F(FirmwareUploadTest, ACutterOutsideItsLoaderGivesNoNak) {
  // Nothing answers: the wait for the first NAK runs out.
  dialogs.answers = {"cancel"};
  FirmwareUpload fw(host, dialogs);
  // With no NAK the upload reports NoReceiver, and that try is explained like any other failure.
  EXPECT_EQ(fw.upload(firmware(200)).outcome, zel::Outcome::NoReceiver);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].kind, zel::Dialogs::Kind::RetryCancel);
  EXPECT_TRUE(dialogs.shown[0].text.startsWith("Firmware load try 1 failed. Reason No Nak Received\r\n"));
  EXPECT_EQ(dialogs.shown[1].text, FirmwareUpload::kFinishText);
  // Even a try whose transfer never started leaves the link at 9600.
  EXPECT_EQ(host.link()->baud(), 9600);
  // Neither blocks nor cancel bytes went out: only the loader command.
  EXPECT_EQ(pty.read_all(), "\x1b.cload38400;1:\r");
}

TEST_F(FirmwareUploadTest, MenuRemembersTheFileAndReportsAnUnreadableOne) {
  struct Case {
    QString stored;
    QString offered;
  };
  // An empty name offers "*.hex", a directory ending in "/" gets "*.hex" added, and a file name is
  // offered as it is.
  const Case names[] = {{"", "*.hex"}, {"/fw/", "/fw/*.hex"}, {"/fw/zel412.hex", "/fw/zel412.hex"}};
  for (const auto& c : names) EXPECT_EQ(FirmwareUpload::open_dialog_name(c.stored), c.offered);

  zel::program_settings().firmware_directory = "/fw/";
  const QString missing = zel::test::temp_home() + "/missing.hex";
  dialogs.answers = {missing};
  FirmwareUpload fw(host, dialogs);
  fw.UploadFirmwareMenuClick();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, zel::Dialogs::Kind::OpenFile);
  // The chosen path is kept in firmware_directory even though the file cannot be read.
  EXPECT_EQ(zel::program_settings().firmware_directory, missing);
  EXPECT_EQ(fw.tries(), 0);
  EXPECT_EQ(pty.read_all(), "") << "nothing may be sent for a file that cannot be read";
  // The menu click and the unreadable file's name both reach the program log.
  QFile log(QString::fromStdString(zel::log_output().path()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(log.readAll());
  EXPECT_TRUE(text.contains("Upload Firmware Menu Click"));
  EXPECT_TRUE(text.contains("missing.hex")) << text.toStdString();
}

TEST_F(FirmwareUploadTest, AFileThatIsNotWholeIntelHexIsRefusedBeforeAnythingIsSent) {
  const std::string data = ":10010000214601360121470136007EFE09D2190140\r\n";
  const std::string end = ":00000001FF\r\n";
  struct Case {
    const char* name;
    std::string file;
    std::string fault;  // "" for a file that is sent
  };
  const std::vector<Case> cases = {
      {"whole, CR LF", data + data + end, ""},
      {"whole, LF, address records, blank lines, end-of-file mark", ":020000040800F2\n\n" + std::string(data, 0, 43) + "\n:00000001FF\n\n\x1a", ""},
      {"empty", "", "the file holds no records"},
      {"only blank lines", "\r\n \r\n", "the file holds no records"},
      {"no data records", end, "the file holds no data records"},
      {"no end record", data + data, "the end record (\":00000001FF\") is missing"},
      {"cut off in a record", data + data.substr(0, 20), "line 2 has an odd number of hexadecimal digits"},
      {"shorter than its count", data + ":10010000214601360121470136B1\r\n" + end,
       "line 2 is 14 bytes long, its count asks for 21"},
      {"checksum wrong", ":10010000214601360121470136007EFE09D2190141\r\n" + end,
       "line 1 has the checksum 41, its bytes need 40"},
      {"not hexadecimal", ":1001000021460136012147013600ZZFE09D2190140\r\n" + end,
       "line 1 holds a character that is not a hexadecimal digit"},
      {"no colon", "10010000214601360121470136007EFE09D2190140\r\n" + end, "line 1 does not start with \":\""},
      {"a binary file", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + end, "line 1 does not start with \":\""},
      {"unknown record type", data + ":00000007F9\r\n" + end, "line 2 has the unknown record type 07"},
      {"end record with data", data + ":01000001FFFF\r\n", "line 2 is a record of type 01 with 1 data bytes instead of 0"},
      {"records after the end", data + end + data, "line 3 follows the end record"},
  };
  FirmwareUpload fw(host, dialogs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // image_fault returns an empty text for a file that may be sent, and otherwise the reason
    // shown to the operator.
    EXPECT_EQ(FirmwareUpload::image_fault(c.file), c.fault);
    if (c.fault.empty()) continue;
    const QString path = zel::test::temp_home() + "/bad.hex";
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(c.file.data(), static_cast<qint64>(c.file.size()));
    }
    // Through the menu: the operator is told, the cutter hears nothing.
    dialogs.shown.clear();
    dialogs.answers = {path};
    fw.UploadFirmwareMenuClick();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, zel::Dialogs::Kind::Error);
    EXPECT_EQ(dialogs.shown[1].text, FirmwareUpload::refused_text(path, c.fault));
    EXPECT_EQ(fw.tries(), 0);
    // The link is still at SetUp's 19200, since a refused file never starts the loader.
    EXPECT_EQ(host.link()->baud(), 19200) << "the link stays at its own speed";
    // Through zelctl: refused before the port is even opened.
    std::istringstream in;
    std::ostringstream out, err;
    // firmware_command returns 2 for a refused file and writes the reason to its error stream.
    EXPECT_EQ(zel::firmware_command(pty.path(), 9600, {"firmware", path.toStdString()}, {in, out, err}), 2);
    EXPECT_NE(err.str().find(c.fault), std::string::npos) << err.str();
    EXPECT_EQ(pty.read_all(), "") << "nothing may reach the cutter";
  }
}

TEST_F(FirmwareUploadTest, TheSimulatedCutterTakesTheImage) {
  zel::test::SimCutter cutter;
  const auto& model = cutter.model;
  // The link is reopened on the simulated cutter's port in place of the fixture's pty.
  host.port_name = cutter.path();
  host.open_link();
  // Bytes that a software-flow-controlled line would swallow must arrive as data.
  std::string image = firmware(5000);
  // XON, XOFF and ESC bytes placed in the image must reach the model unchanged.
  image[10] = '\x11';
  image[11] = '\x13';
  image[12] = '\x1b';
  FirmwareUpload fw(host, dialogs);
  bool done_shown = false;
  fw.finish_message = [&](const QString&) {
    done_shown = pump_until([&] { return screen().find(kDone) != std::string::npos; }, 3s);
  };
  EXPECT_TRUE(fw.upload(image).ok());
  const std::string got = model->firmware_image();
  // 5000 bytes fill 40 frames (39 * 128 = 4992 is too few), so the model holds 5120 bytes, the
  // last 120 of them '~'.
  ASSERT_GE(got.size(), image.size());
  EXPECT_EQ(got.substr(0, image.size()), image);
  EXPECT_EQ(got.substr(image.size()), std::string(got.size() - image.size(), '~'));
  EXPECT_TRUE(done_shown);
  // Back in the command language, at 9600 baud.
  host.link()->set_timeout(2s);
  // A variable read answered with the model's force value shows the link back in the command
  // language.
  EXPECT_EQ(host.link()->send_command("\x1b.vforce:", 80).reply, model->variable("force").value_or("?"));
  EXPECT_FALSE(model->loader_active());
  cutter.server.stop();
}
