// eerom.dat and the EEROM save and restore against the simulated cutter: the file format both
// ways, the exact bytes of a restore in cell order, and failures that leave the old file (or the
// cutter) untouched.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "file_operation_fixture.h"
#include "panels/catalogue.h"
#include "panels/eerom_file.h"
#include "pty_fixture.h"
#include "temp_home.h"
#include "sim_cutter.h"
#include "helpers.h"

using namespace std::chrono_literals;
using zel::test::esc;
using zel::test::RecordedProgress;
using SimCutter = zel::test::LinkedSimCutter;

namespace {

std::string home_file(const std::string& name) { return (zel::test::temp_home() + "/").toStdString() + name; }

// Writes the bytes raw, with no line-end translation, so a test can plant exact LF CR or CR LF
// text; the ASSERT_TRUE on a failed open returns only from this helper.
void write_file(const std::string& path, const std::string& bytes) {
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Gives "<missing>" when the file cannot be opened, so a comparison against expected contents
// fails with a readable value rather than matching an empty read.
std::string file_text(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<missing>";
}

// Cell i holds 255 - 13*i cut to a byte: 255, 242, 229 and so on, and cell 20 gives -5, which
// wraps to 251, so the values spread over the whole byte range and neighbouring cells always
// differ.
std::vector<uint8_t> pattern() {
  std::vector<uint8_t> cells;
  for (int i = 0; i < zel::eerom_cells; ++i) cells.push_back(static_cast<uint8_t>(255 - i * 13));
  return cells;
}

// Reads the simulated cutter's memory one cell at a time, 0 to eerom_cells - 1, for comparison
// with what a save wrote or a restore sent.
std::vector<uint8_t> model_cells(const SimCutter& cutter) {
  std::vector<uint8_t> cells;
  for (int i = 0; i < zel::eerom_cells; ++i) cells.push_back(cutter.model->memory_cell(i));
  return cells;
}

// The search restarts after each inserted text, so a replacement that contains the searched text,
// such as "\n\r" to "\r\n", is not matched a second time.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

// Each cell becomes four bytes: two digits, LF, CR. So 2048 cells make 8192 bytes and the last
// entry starts at 8188.
TEST(EeromText, TwoUpperCaseDigitsThenLfThenCr) {
  std::vector<uint8_t> cells(zel::eerom_cells, 0);
  cells[0] = 0x0A;
  cells[1] = 0xFF;
  const std::string t = zel::eerom_text(cells);
  EXPECT_EQ(t.size(), 8192u);
  EXPECT_EQ(t.substr(0, 12), "0A\n\rFF\n\r00\n\r");
  EXPECT_EQ(t.substr(8188), "00\n\r");
}

// parse_eerom_text must take only a complete text of eerom_cells entries with one line-end pair
// each, and every refusal must fill `why`.
TEST(EeromText, TheFormatIsCheckedWhole) {
  const std::vector<uint8_t> cells = pattern();
  const std::string good = zel::eerom_text(cells);
  std::string middle_above_a_byte = good;
  // Offset 20 is the start of cell 5 at four bytes an entry, so the total length stays right and
  // only the value check can refuse it.
  middle_above_a_byte.replace(20, 4, "100\n");  // same length, value 256
  std::string last_three_digits = good;
  // Offset 8188 is the last entry; it keeps four bytes but loses a line end, so the parser must
  // check line ends and not just the length.
  last_three_digits.replace(8188, 4, "ABC\n");  // same length, one line end
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Both line-end orders and lower-case digits parse to the same cells; a missing entry, a
  // trailing blank line, an extra byte or an empty text must not.
  const Case cases[] = {
      {"as written", good, true},
      {"CR LF line ends", replaced(good, "\n\r", "\r\n"), true},
      {"lower case", replaced(replaced(good, "F", "f"), "A", "a"), true},
      {"last entry missing", good.substr(0, 8188), false},
      {"a middle entry missing", good.substr(0, 40) + good.substr(44), false},
      {"a blank line at the end", good + "\n\r", false},
      {"a last value of three digits", good.substr(0, 8188) + "0FF\n\r", false},
      {"three digits and one line end last", last_three_digits, false},
      {"a middle value above a byte", middle_above_a_byte, false},
      {"something after the last entry", good + "X", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto parsed = zel::parse_eerom_text(c.text, &why);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.name << ": " << why;
    // Accepted texts must also give back exactly the cells they were made from, not merely parse.
    if (parsed && c.accepted) {
      EXPECT_EQ(*parsed, cells) << c.name;
    }
    if (!c.accepted) {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
}

// Saving reads every cell with one "cd;0;<address>" command, where cell i's address is 1610612736
// + 2*i.
TEST(SaveEerom, EveryCellInOrderIntoTheFile) {
  SimCutter cutter;
  zel::TVariableAccess access;
  RecordedProgress progress;
  const std::string path = home_file("eerom.dat");
  const zel::OperationResult r = zel::save_eerom(access, path, progress);
  ASSERT_TRUE(r.complete()) << r.message;
  EXPECT_EQ(file_text(path), zel::eerom_text(model_cells(cutter)));
  const auto commands = cutter.all();
  ASSERT_EQ(commands.size(), 2048u);
  // Steps of 511 check cells 0, 511, 1022, 1533 and 2044; for example, cell 511 is read at
  // 1610613758.
  for (int i = 0; i < 2048; i += 511) EXPECT_EQ(commands[i], esc("cd;0;" + std::to_string(1610612736 + 2 * i)));
  EXPECT_EQ(progress.captions, std::vector<std::string>{"Saving EEROM takes about 6 minutes."});
  // There is one fraction per cell plus an initial one, so fraction i is i/2048 and fraction 1024
  // is exactly 0.5.
  ASSERT_EQ(progress.fractions.size(), 2049u);
  EXPECT_EQ(progress.fractions[1024], 0.5);
  // The time left is unknown at the first report and known from the second on.
  EXPECT_FALSE(progress.time_left_known[0]);
  EXPECT_TRUE(progress.time_left_known[1]);
  EXPECT_EQ(progress.hides, 1);
}

TEST(SaveEerom, AFailedCellReadKeepsTheOldFile) {
  SimCutter cutter;
  auto faults = cutter.model->faults();
  faults.silent_cells.insert(zel::eerom_address(100));
  cutter.model->set_faults(faults);
  const std::string path = home_file("eerom.dat");
  write_file(path, "previous eerom.dat");
  zel::TVariableAccess access;
  // A short reply timeout keeps the three failed tries of cell 100 brief.
  access.link()->set_timeout(100ms);
  RecordedProgress progress;
  const zel::OperationResult r = zel::save_eerom(access, path, progress);
  EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::failed);
  // Cell 100's address is 1610612736 + 2*100 = 1610612936.
  EXPECT_EQ(r.message, "Cell 100 (address 1610612936) could not be read (Timeout); " + path + " was not changed");
  EXPECT_EQ(file_text(path), "previous eerom.dat");
  // No temporary or partial file is left beside eerom.dat after the failure.
  EXPECT_EQ(QDir(zel::test::temp_home()).entryList(QDir::Files), QStringList{"eerom.dat"});
  const auto commands = cutter.all();
  // Cells 0 to 99 take one read each, then cell 100 is tried three times: 100 + 3 = 103.
  ASSERT_EQ(commands.size(), 103u) << "three tries of cell 100, then no more";
  EXPECT_EQ(commands.back(), esc("cd;0;1610612936"));
  EXPECT_EQ(progress.hides, 1);
}

TEST(SaveEerom, AReplyThatIsNoCellValueIsAFailedRead) {
  zel::test::Pty pty;
  // The fake cutter answers the read of cell 1 (address 1610612738) with an error line and every
  // other read with 7.
  zel::test::PtyResponder cutter(pty, [](const std::string& command) {
    return command.find(";1610612738:") != std::string::npos ? std::string("E12 busy\r\n") : std::string("7\r\n");
  });
  zel::TLinkHost host;
  host.port_name = pty.path();
  zel::TVariableAccess access;
  RecordedProgress progress;
  const zel::OperationResult r = zel::save_eerom(access, home_file("eerom.dat"), progress);
  // rfind(text, 0) == 0 checks that the message starts with the text and lets anything follow it.
  EXPECT_EQ(r.message.rfind("Cell 1 (address 1610612738) could not be read (not a value 0 to 255)", 0), 0u) << r.message;
  // One read of cell 0 plus three tries of cell 1 make four commands.
  EXPECT_EQ(cutter.commands(), 4);
  // When there was no eerom.dat before, a failed save does not create one.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(home_file("eerom.dat"))));
}

TEST(RestoreEerom, WritesCell1610612736OnwardsInOrder) {
  zel::test::Pty pty;
  zel::test::PtyResponder cutter(pty, [](const std::string& command) {
    // Echoes the value field, the text between the last ';' and the command's final character,
    // followed by CR LF.
    return command.substr(command.rfind(';') + 1, command.size() - command.rfind(';') - 2) + "\r\n";
  });
  zel::TLinkHost host;
  host.port_name = pty.path();
  const std::vector<uint8_t> cells = pattern();
  const std::string path = home_file("eerom.dat");
  // The file uses CR LF line ends, so restore must accept them too.
  write_file(path, replaced(zel::eerom_text(cells), "\n\r", "\r\n"));
  zel::TVariableAccess access;
  RecordedProgress progress;
  const zel::OperationResult r = zel::restore_eerom(access, path, progress);
  ASSERT_TRUE(r.complete()) << r.message;
  EXPECT_EQ(r.message, "eerom restored from eerom.dat\r\nPower off cutter and restore power");
  std::string expected;
  // Each write is ESC ".cw;0;<address>;<decimal value>:" and CR, in cell order; cell 1 of
  // pattern() is sent as "\x1b.cw;0;1610612738;242:\r".
  for (int i = 0; i < 2048; ++i)
    expected += "\x1b.cw;0;" + std::to_string(1610612736 + 2 * i) + ";" + std::to_string(cells[i]) + ":\r";
  EXPECT_EQ(cutter.received(), expected);
  EXPECT_EQ(progress.captions, std::vector<std::string>{"Restoring EEROM takes about 6 minutes."});
  EXPECT_EQ(progress.hides, 1);
}

TEST(RestoreEerom, TheSimulatedCutterHoldsTheFileAfterwards) {
  SimCutter cutter;
  const std::vector<uint8_t> cells = pattern();
  write_file(home_file("eerom.dat"), zel::eerom_text(cells));
  zel::TVariableAccess access;
  RecordedProgress progress;
  ASSERT_TRUE(zel::restore_eerom(access, home_file("eerom.dat"), progress).complete());
  EXPECT_EQ(model_cells(cutter), cells);
}

TEST(RestoreEerom, NothingIsWrittenFromAMissingOrMalformedFile) {
  SimCutter cutter;
  zel::TVariableAccess access;
  RecordedProgress progress;
  zel::OperationResult r = zel::restore_eerom(access, home_file("eerom.dat"), progress);
  EXPECT_EQ(r.message, "Cannot find eerom.dat to restore eerom values");
  // A valid text with one extra blank line is refused as malformed, just like the parser test
  // above.
  write_file(home_file("eerom.dat"), zel::eerom_text(pattern()) + "\n\r");
  r = zel::restore_eerom(access, home_file("eerom.dat"), progress);
  EXPECT_EQ(r.message, "eerom.dat is not in correct format");
  EXPECT_FALSE(r.detail.empty());
  // Neither refusal sends a command or shows the progress window.
  EXPECT_TRUE(cutter.all().empty());
  EXPECT_TRUE(progress.captions.empty()) << "the progress window is not shown";
}

TEST(RestoreEerom, ACellTheCutterDoesNotAnswerEndsTheRestoreThere) {
  SimCutter cutter;
  auto faults = cutter.model->faults();
  // Cell 5 stays silent, at address 1610612736 + 2*5 = 1610612746.
  faults.silent_cells.insert(zel::eerom_address(5));
  cutter.model->set_faults(faults);
  write_file(home_file("eerom.dat"), zel::eerom_text(pattern()));
  zel::TVariableAccess access;
  access.link()->set_timeout(100ms);
  RecordedProgress progress;
  const zel::OperationResult r = zel::restore_eerom(access, home_file("eerom.dat"), progress);
  EXPECT_EQ(r.outcome, zel::OperationResult::Outcome::failed);
  EXPECT_EQ(r.message, "Cell 5 (address 1610612746) could not be written (Timeout); cells 0 to 4 were written");
  const auto commands = cutter.all();
  // Cells 0 to 4 take one write each, then cell 5 is tried three times: 5 + 3 = 8 commands.
  ASSERT_EQ(commands.size(), 8u);
  EXPECT_EQ(commands.back(), esc("cw;0;1610612746;" + std::to_string(pattern()[5])));
}
