// Every long operation against zelsim with each of its faults switched on, driven through zelctl
// as a script drives them: each cell must end on its own (no hang, no crash: zelctl exits, so no
// thread of it is left running), with the right exit status and a message that names what went
// wrong, the right result where it succeeds, and no file left half written.
//
// Cells that cannot apply are left out:
//  - a job asks the cutter nothing, so its silence cannot show;
//  - the XMODEM faults act only on the firmware loader;
//  - LAN corruption and dropped acknowledgements exist only on the LAN;
//  - firmware and motor collection run on the serial line only: zelsim's LAN front end runs
//    neither the loader's clock nor the motor stream;
//  - on the LAN, silence, delay and garbage reach the same engine as on the serial line, so a
//    few cells stand for them there.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <string>
#include <vector>

#include "helpers.h"
#include "panels/eerom_file.h"
#include "panels/memory_dump.h"
#include "sim/cutter_model.h"
#include "temp_home.h"

namespace {

enum class Line { serial, lan };
enum class Op { exchanges, job, firmware, eerom_save, eerom_restore, settings_load, memory_dump, sensor_loop, motor_collection };

struct Cell {
  const char* name;
  Line line;
  QStringList faults;  // zelsim's options
  Op op;
  int code;            // zelctl's exit status
  const char* said;    // in what zelctl printed (stdout and stderr together)
};

const QStringList kNone;

// The replies the batch of the exchange series must get, line by line.
const std::vector<std::string> kBatchReplies = {"250", "77", "77", "10"};
const char* const kBatch = "get force\nset force 77\nget force\nget jog\n";

const Cell kCells[] = {
    // ----- no fault: each operation as it should go --------------------------------------------
    {"serial_clean_exchanges", Line::serial, kNone, Op::exchanges, 0, ""},
    {"serial_clean_job", Line::serial, kNone, Op::job, 0, "1 of 1 copy sent"},
    {"serial_clean_firmware", Line::serial, kNone, Op::firmware, 0, "Firmware loaded in 1 try"},
    {"serial_clean_eerom_save", Line::serial, kNone, Op::eerom_save, 0, "Done: saved to"},
    {"serial_clean_eerom_restore", Line::serial, kNone, Op::eerom_restore, 0, "eerom restored from eerom.dat"},
    {"serial_clean_settings_load", Line::serial, kNone, Op::settings_load, 0, "Done: restored from"},
    {"serial_clean_memory_dump", Line::serial, kNone, Op::memory_dump, 0, "dump complete: 8 words written"},
    {"serial_clean_sensor_loop", Line::serial, kNone, Op::sensor_loop, 0, "Reed Switch "},
    {"serial_clean_motor_collection", Line::serial, kNone, Op::motor_collection, 0, "points written to"},

    // ----- silent: the command the operation needs is never answered -----------------------------
    {"serial_silent_exchanges", Line::serial, {"--silent", "force"}, Op::exchanges, 1, "Timeout"},
    {"serial_silent_firmware", Line::serial, {"--silent", "load38400"}, Op::firmware, 1, "Firmware not loaded: No Nak Received"},
    {"serial_silent_eerom_save", Line::serial, {"--silent", "d"}, Op::eerom_save, 1, "Cell 0 (address 1610612736) could not be read (Timeout)"},
    {"serial_silent_eerom_restore", Line::serial, {"--silent", "w"}, Op::eerom_restore, 1, "Cell 0 (address 1610612736) could not be written (Timeout); no cell was written"},
    {"serial_silent_settings_load", Line::serial, {"--silent", "jog"}, Op::settings_load, 1, "Common jog: no answer from the cutter (Timeout)"},
    {"serial_silent_memory_dump", Line::serial, {"--silent", "dump_mem"}, Op::memory_dump, 1, "timeout receiving characters.  Words left 8"},
    {"serial_silent_sensor_loop", Line::serial, {"--silent", "intertop"}, Op::sensor_loop, 1, "A sensor did not answer"},
    {"serial_silent_motor_collection", Line::serial, {"--silent", "ec32770"}, Op::motor_collection, 1, "no motor positions came back"},

    // ----- reply delay: longer than the 0.5 s time-out where the operation uses it; within the
    // time-outs of their own for the loader, the dump and the stream ---------------------------
    {"serial_delay_exchanges", Line::serial, {"--reply-delay", "700"}, Op::exchanges, 1, "Timeout"},
    {"serial_delay_job", Line::serial, {"--reply-delay", "700"}, Op::job, 0, "1 of 1 copy sent"},
    {"serial_delay_firmware", Line::serial, {"--reply-delay", "100"}, Op::firmware, 0, "Firmware loaded in 1 try"},
    {"serial_delay_eerom_save", Line::serial, {"--reply-delay", "700"}, Op::eerom_save, 1, "Cell 0 (address 1610612736) could not be read (Timeout)"},
    {"serial_delay_eerom_restore", Line::serial, {"--reply-delay", "700"}, Op::eerom_restore, 1, "Cell 0 (address 1610612736) could not be written (Timeout)"},
    {"serial_delay_settings_load", Line::serial, {"--reply-delay", "20"}, Op::settings_load, 0, "Done: restored from"},
    {"serial_delay_memory_dump", Line::serial, {"--reply-delay", "700"}, Op::memory_dump, 0, "dump complete: 8 words written"},
    {"serial_delay_sensor_loop", Line::serial, {"--reply-delay", "700"}, Op::sensor_loop, 1, "A sensor did not answer"},
    {"serial_delay_motor_collection", Line::serial, {"--reply-delay", "700"}, Op::motor_collection, 0, "points written to"},

    // ----- garbage ahead of every reply -------------------------------------------------------
    {"serial_garbage_exchanges", Line::serial, {"--garbage"}, Op::exchanges, 0, ""},
    {"serial_garbage_job", Line::serial, {"--garbage"}, Op::job, 0, "1 of 1 copy sent"},
    {"serial_garbage_firmware", Line::serial, {"--garbage"}, Op::firmware, 0, "Firmware loaded in 1 try"},
    {"serial_garbage_eerom_save", Line::serial, {"--garbage"}, Op::eerom_save, 1, "Cell 0 (address 1610612736) could not be read (not a value 0 to 255)"},
    {"serial_garbage_eerom_restore", Line::serial, {"--garbage"}, Op::eerom_restore, 0, "eerom restored from eerom.dat"},
    {"serial_garbage_settings_load", Line::serial, {"--garbage"}, Op::settings_load, 0, "Done: restored from"},
    // A dump record out of step keeps what it took (the dump's own rule), so only the end is checked.
    {"serial_garbage_memory_dump", Line::serial, {"--garbage"}, Op::memory_dump, 0, "dump complete: 8 words written"},
    {"serial_garbage_sensor_loop", Line::serial, {"--garbage"}, Op::sensor_loop, 0, "Reed Switch"},
    {"serial_garbage_motor_collection", Line::serial, {"--garbage"}, Op::motor_collection, 0, "points written to"},

    // ----- a flood of unsolicited output as the line starts -------------------------------------
    {"serial_flood_exchanges", Line::serial, {"--flood", "256"}, Op::exchanges, 0, ""},
    {"serial_flood_job", Line::serial, {"--flood", "256"}, Op::job, 0, "1 of 1 copy sent"},
    {"serial_flood_firmware", Line::serial, {"--flood", "256"}, Op::firmware, 0, "Firmware loaded in 1 try"},
    {"serial_flood_eerom_save", Line::serial, {"--flood", "256"}, Op::eerom_save, 0, "Done: saved to"},
    {"serial_flood_eerom_restore", Line::serial, {"--flood", "256"}, Op::eerom_restore, 0, "eerom restored from eerom.dat"},
    {"serial_flood_settings_load", Line::serial, {"--flood", "256"}, Op::settings_load, 0, "Done: restored from"},
    {"serial_flood_memory_dump", Line::serial, {"--flood", "256"}, Op::memory_dump, 0, "dump complete: 8 words written"},
    {"serial_flood_sensor_loop", Line::serial, {"--flood", "256"}, Op::sensor_loop, 0, "Reed Switch "},
    {"serial_flood_motor_collection", Line::serial, {"--flood", "256"}, Op::motor_collection, 0, "points written to"},

    // ----- the cutter vanishes midway: the pseudo-terminal closes ------------------------------
    {"serial_vanish_exchanges", Line::serial, {"--vanish-after", "30"}, Op::exchanges, 1, "DeviceGone"},
    {"serial_vanish_job", Line::serial, {"--vanish-after", "2000"}, Op::job, 1, "0 of 1 copy sent"},
    {"serial_vanish_firmware", Line::serial, {"--vanish-after", "1500"}, Op::firmware, 1, "Firmware not loaded: Device gone"},
    {"serial_vanish_eerom_save", Line::serial, {"--vanish-after", "5000"}, Op::eerom_save, 1, "could not be read (link not open)"},
    {"serial_vanish_eerom_restore", Line::serial, {"--vanish-after", "5000"}, Op::eerom_restore, 1, "could not be written (link not open)"},
    {"serial_vanish_settings_load", Line::serial, {"--vanish-after", "60"}, Op::settings_load, 1, "The link to the cutter was lost at "},
    {"serial_vanish_memory_dump", Line::serial, {"--vanish-after", "5"}, Op::memory_dump, 1, "the cutter is gone from the line (DeviceGone).  Words left 8"},
    {"serial_vanish_sensor_loop", Line::serial, {"--vanish-after-ms", "300"}, Op::sensor_loop, 1, "the cutter went away (DeviceGone)"},
    {"serial_vanish_motor_collection", Line::serial, {"--vanish-after-ms", "300"}, Op::motor_collection, 1, "the cutter went away (DeviceGone)"},

    // ----- XMODEM faults: the loader refuses frames, or answers none -----------------------------
    {"serial_xmodem_nak_first_3_firmware", Line::serial, {"--xmodem-nak-first", "3"}, Op::firmware, 0, "Firmware loaded in 1 try"},
    {"serial_xmodem_nak_first_10_firmware", Line::serial, {"--xmodem-nak-first", "10"}, Op::firmware, 1, "Firmware not loaded: No Ack at EOF"},
    {"serial_xmodem_never_ack_firmware", Line::serial, {"--xmodem-never-ack"}, Op::firmware, 1, "Firmware not loaded: No Ack at EOF"},

    // ----- the LAN: no fault, corrupted packets, dropped acknowledgements, a dropped connection --
    {"lan_clean_exchanges", Line::lan, kNone, Op::exchanges, 0, ""},
    {"lan_clean_job", Line::lan, kNone, Op::job, 0, "1 of 1 copy sent"},
    {"lan_clean_eerom_save", Line::lan, kNone, Op::eerom_save, 0, "Done: saved to"},
    {"lan_clean_eerom_restore", Line::lan, kNone, Op::eerom_restore, 0, "eerom restored from eerom.dat"},
    {"lan_clean_settings_load", Line::lan, kNone, Op::settings_load, 0, "Done: restored from"},
    {"lan_clean_memory_dump", Line::lan, kNone, Op::memory_dump, 0, "dump complete: 8 words written"},
    {"lan_clean_sensor_loop", Line::lan, kNone, Op::sensor_loop, 0, "Reed Switch "},

    {"lan_corrupt_exchanges", Line::lan, {"--corrupt-every", "3"}, Op::exchanges, 0, ""},
    {"lan_corrupt_job", Line::lan, {"--corrupt-every", "3"}, Op::job, 0, "1 of 1 copy sent"},
    {"lan_corrupt_eerom_save", Line::lan, {"--corrupt-every", "7"}, Op::eerom_save, 0, "Done: saved to"},
    {"lan_corrupt_eerom_restore", Line::lan, {"--corrupt-every", "7"}, Op::eerom_restore, 0, "eerom restored from eerom.dat"},
    {"lan_corrupt_settings_load", Line::lan, {"--corrupt-every", "3"}, Op::settings_load, 0, "Done: restored from"},
    {"lan_corrupt_memory_dump", Line::lan, {"--corrupt-every", "2"}, Op::memory_dump, 0, "dump complete: 8 words written"},
    {"lan_corrupt_sensor_loop", Line::lan, {"--corrupt-every", "3"}, Op::sensor_loop, 0, "Reed Switch "},

    {"lan_drop_ack_exchanges", Line::lan, {"--drop-ack-every", "2"}, Op::exchanges, 0, ""},
    {"lan_drop_ack_job", Line::lan, {"--drop-ack-every", "3"}, Op::job, 0, "1 of 1 copy sent"},
    {"lan_drop_ack_eerom_save", Line::lan, {"--drop-ack-every", "7"}, Op::eerom_save, 0, "Done: saved to"},
    {"lan_drop_ack_eerom_restore", Line::lan, {"--drop-ack-every", "7"}, Op::eerom_restore, 0, "eerom restored from eerom.dat"},
    {"lan_drop_ack_settings_load", Line::lan, {"--drop-ack-every", "3"}, Op::settings_load, 0, "Done: restored from"},
    {"lan_drop_ack_memory_dump", Line::lan, {"--drop-ack-every", "1"}, Op::memory_dump, 0, "dump complete: 8 words written"},
    {"lan_drop_ack_sensor_loop", Line::lan, {"--drop-ack-every", "3"}, Op::sensor_loop, 0, "Reed Switch "},

    {"lan_vanish_exchanges", Line::lan, {"--vanish-after", "30"}, Op::exchanges, 1, "DeviceGone"},
    {"lan_vanish_job", Line::lan, {"--vanish-after", "2000"}, Op::job, 1, "0 of 1 copy sent"},
    {"lan_vanish_eerom_save", Line::lan, {"--vanish-after", "5000"}, Op::eerom_save, 1, "could not be read (link not open)"},
    {"lan_vanish_eerom_restore", Line::lan, {"--vanish-after", "5000"}, Op::eerom_restore, 1, "could not be written (link not open)"},
    {"lan_vanish_settings_load", Line::lan, {"--vanish-after", "60"}, Op::settings_load, 1, "The link to the cutter was lost at "},
    {"lan_vanish_memory_dump", Line::lan, {"--vanish-after", "5"}, Op::memory_dump, 1, "the cutter is gone from the line (DeviceGone).  Words left 8"},
    {"lan_vanish_sensor_loop", Line::lan, {"--vanish-after-ms", "300"}, Op::sensor_loop, 1, "the cutter went away (DeviceGone)"},

    {"lan_silent_eerom_save", Line::lan, {"--silent", "d"}, Op::eerom_save, 1, "Cell 0 (address 1610612736) could not be read (Timeout)"},
    {"lan_delay_exchanges", Line::lan, {"--reply-delay", "700"}, Op::exchanges, 1, "Timeout"},
    {"lan_garbage_settings_load", Line::lan, {"--garbage"}, Op::settings_load, 0, "Done: restored from"},
};

// gtest prints a parameter it cannot print as its bytes; the name says it all.
void PrintTo(const Cell& cell, std::ostream* os) { *os << cell.name; }

// zelsim on its own, with the cell's faults; `port` is what zelctl's -p takes.
struct Zelsim {
  QProcess process;
  QString port;

  Zelsim(Line line, const QStringList& faults) {
    const QStringList args = line == Line::serial ? QStringList{"serial"} + faults
                                                  : QStringList{"lan", "--port", "0", "--udp-port", "0"} + faults;
    process.start(zel::test::program_path("zelsim"), args);
    if (!process.waitForStarted(5000)) return;
    if (!zel::test::pump_until([&] { return process.canReadLine(); }, std::chrono::seconds(10))) return;
    const QString first = QString::fromLocal8Bit(process.readLine()).trimmed();
    // "tcp PORT udp PORT" on the LAN, the terminal's path on the serial line.
    port = line == Line::serial ? first : "Lan127.0.0.1:" + first.section(' ', 1, 1);
  }
  ~Zelsim() {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(1000);
  }
};

struct CtlRun {
  int code = -2;  // -1: crashed or killed; -2: still running at the limit (a hang)
  std::string out, err;
};

// zelctl with `args`; `interrupt_after` > 0 sends Ctrl-C (SIGINT) then, as the operator ends a
// loop that runs until stopped.
CtlRun zelctl(const QStringList& args, const QByteArray& input, std::chrono::milliseconds interrupt_after) {
  QProcess p;
  p.start(zel::test::program_path("zelctl"), args);
  CtlRun r;
  if (!p.waitForStarted(5000)) return r;
  p.write(input);
  p.closeWriteChannel();
  // (waitForFinished is false for a process that had already ended, too: ask its state.)
  if (interrupt_after.count() > 0) {
    p.waitForFinished(static_cast<int>(interrupt_after.count()));
    if (p.state() != QProcess::NotRunning && p.processId() > 0) ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  }
  // Far beyond the slowest cell's own time-outs: only a hang gets here.
  p.waitForFinished(60000);
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(5000);
  } else {
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

void write_file(const QString& path, const std::string& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string reference_eerom() {
  zel::sim::CutterModel fresh;
  std::vector<uint8_t> cells;
  for (int i = 0; i < zel::sim::CutterModel::kMemoryCells; ++i) cells.push_back(fresh.memory_cell(i));
  return zel::eerom_text(cells);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, EndsAsItShould) {
  const Cell& cell = GetParam();
  const QString work = zel::test::temp_home() + "/work";
  ASSERT_TRUE(QDir().mkpath(work));

  // What the operations read, and the file a save must not spoil.
  std::string job;
  while (job.size() < 48 * 1024) job += "PU0,0;PD" + std::to_string(job.size() % 997) + ",400;PU;\n";
  write_file(work + "/job.plt", job);
  std::string hex;
  for (int i = 0; i < 60; ++i) hex += ":10010000214601360121470136007EFE09D2190140\r\n";
  write_file(work + "/fw.hex", hex + ":00000001FF\r\n");
  const std::string old_eerom = zel::eerom_text(std::vector<uint8_t>(zel::eerom_cells, 0xA5));
  write_file(work + "/saved.dat", old_eerom);
  write_file(work + "/eerom.dat", reference_eerom());
  write_file(work + "/shop.ini", "[Common]\r\njog=10\r\nstencilforce=600\r\n[LineSensor]\r\nscanlength=400\r\n"
                                  "[Setting1]\r\nforce=250\r\n");
  const QStringList before = QDir(work).entryList(QDir::Files);

  Zelsim sim(cell.line, cell.faults);
  ASSERT_FALSE(sim.port.isEmpty()) << "zelsim did not start";

  const QStringList common{"-p", sim.port, "-t", "0.5"};
  QStringList words;
  QByteArray input;
  std::chrono::milliseconds interrupt{0};
  switch (cell.op) {
    case Op::exchanges: words = {"batch"}; input = kBatch; break;
    case Op::job: words = {"job", work + "/job.plt"}; break;
    case Op::firmware: words = {"firmware", work + "/fw.hex"}; break;  // a failed try is answered Cancel
    case Op::eerom_save: words = {"eerom", "save", work + "/saved.dat", "--yes"}; break;
    case Op::eerom_restore: words = {"eerom", "restore", work + "/eerom.dat"}; break;
    case Op::settings_load: words = {"settings", "load", work + "/shop.ini"}; break;
    case Op::memory_dump: words = {"dump-mem", "1A2B", "8", work + "/dump.xls"}; break;
    case Op::sensor_loop: words = {"sensors", "--watch"}; interrupt = std::chrono::milliseconds(1200); break;
    case Op::motor_collection: words = {"collect-motor", work + "/motor.xls"}; interrupt = std::chrono::milliseconds(1200); break;
  }
  const CtlRun r = zelctl(common + words, input, interrupt);
  const std::string said = r.out + r.err;
  ASSERT_NE(r.code, -2) << "zelctl did not end\n" << said;
  ASSERT_NE(r.code, -1) << "zelctl crashed\n" << said;
  EXPECT_EQ(r.code, cell.code) << said;
  EXPECT_NE(said.find(cell.said), std::string::npos) << "expected: " << cell.said << "\n--- said ---\n" << said;

  // The right result where it succeeds, and never a wrong one.
  switch (cell.op) {
    case Op::exchanges: {
      const auto got = lines_of(r.out);
      ASSERT_EQ(got.size(), kBatchReplies.size()) << r.out;
      for (size_t i = 0; i < got.size(); ++i) {
        // A failed exchange prints an empty line; a reply behind line noise ends with the value.
        if (cell.code == 0) {
          EXPECT_TRUE(ends_with(got[i], kBatchReplies[i])) << i << ": " << got[i];
        } else {
          EXPECT_TRUE(got[i].empty() || got[i] == kBatchReplies[i]) << i << ": " << got[i];
        }
      }
      break;
    }
    case Op::eerom_save:
      EXPECT_EQ(zel::test::read_text_file((work + "/saved.dat").toStdString()), cell.code == 0 ? reference_eerom() : old_eerom);
      break;
    case Op::memory_dump: {
      const std::string dumped = zel::test::read_text_file((work + "/dump.xls").toStdString());
      if (cell.code == 0) {
        EXPECT_EQ(lines_of(dumped).size(), 4u) << dumped;
      }
      // Only whole records reach the file: two lines each.
      EXPECT_TRUE(dumped.empty() || ends_with(dumped, "\r\n")) << dumped;
      break;
    }
    case Op::motor_collection: {
      const auto lines = lines_of(zel::test::read_text_file((work + "/motor.xls").toStdString()));
      if (cell.code == 0) {
        EXPECT_GT(lines.size(), 1u);
      }
      break;
    }
    case Op::sensor_loop:
      if (cell.code == 0) {
        EXPECT_GE(lines_of(r.out).size(), 8u) << r.out;
      }
      break;
    default:
      break;
  }
  // No file of ours half written beside the others: the folder holds what it held, and the
  // outputs of the dump and the collection.
  QStringList after = QDir(work).entryList(QDir::Files);
  after.removeAll("dump.xls");
  after.removeAll("motor.xls");
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<Cell>& info) { return std::string(info.param.name); });

}  // namespace
