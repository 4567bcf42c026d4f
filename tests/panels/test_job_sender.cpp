// Job sending and job control against a cutter on a real pseudo-terminal: a plain one that
// records every byte, or the simulated cutter, which answers and pauses like the real one.
#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "pty_fixture.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "base/exception_reporting.h"
#include "panels/job_sender.h"
#include "base/log_output.h"
#include "base/option.h"
#include "base/utils.h"
#include "sim/cutter_model.h"
#include "sim_cutter.h"
#include "temp_home.h"
#include "helpers.h"

using zel::test::pump_until;
using zel::test::log_text;
using namespace std::chrono_literals;
using zel::JobSender;
using zel::TLinkHost;
using zel::TPortOut;
using Received = zel::sim::Received;
using zel::test::SimCutter;

namespace {

const std::string kEsc = "\x1b";

QString write_file(const QString& name, const std::string& bytes) {
  const QString path = zel::test::temp_home() + "/" + name;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return path;
}

// HPGL the simulated cutter follows: line after line of pen moves, `size` bytes in all.
std::string hpgl(size_t size) {
  std::string s = "IN;SP1;";
  for (int i = 0; s.size() < size; ++i) s += "PU" + std::to_string(i % 1000) + ",0;PD" + std::to_string(i % 977) + ",40;\n";
  s.resize(size);
  s.back() = ';';
  return s;
}

// Everything the progress window was told, in order.
struct RecordingProgress : zel::JobProgress {
  std::vector<std::string> events;
  std::vector<double> fractions;
  bool visible = false;
  void set_caption(const std::string& c) override { events.push_back("caption:" + c); }
  void set_progress(double f) override { fractions.push_back(f); }
  void show() override {
    visible = true;
    events.push_back("show");
  }
  void hide() override {
    visible = false;
    events.push_back("hide");
  }
};

// A cutter that takes everything and answers nothing; keeps every byte.
struct RecordingCutter {
  zel::test::Pty pty;
  std::mutex lock;
  std::string bytes;
  std::atomic<bool> stop{false};
  std::thread reader;

  RecordingCutter() {
    reader = std::thread([this] {
      while (!stop) {
        pollfd p{pty.master(), POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
        char buf[8192];
        const ssize_t n = ::read(pty.master(), buf, sizeof buf);
        if (n > 0) {
          std::lock_guard<std::mutex> g(lock);
          bytes.append(buf, static_cast<size_t>(n));
        }
      }
    });
  }
  ~RecordingCutter() {
    stop = true;
    reader.join();
  }
  std::string received() {
    std::lock_guard<std::mutex> g(lock);
    return bytes;
  }
};

// The escape commands the simulated cutter acted on, as "write state pause", "control r", ...
std::vector<std::string> actions(const SimCutter& cutter) {
  std::vector<std::string> out;
  for (const Received& r : cutter.model->received()) {
    if (r.kind == Received::Kind::text) continue;
    std::string s = r.kind == Received::Kind::write ? "write " : r.kind == Received::Kind::control ? "control " : "other ";
    s += r.name;
    for (const auto& a : r.args) s += " " + a;
    out.push_back(s);
  }
  return out;
}

uint64_t job_bytes_seen(const SimCutter& cutter) {
  return cutter.model->job_bytes() + cutter.model->held_job_bytes() + cutter.model->discarded_job_bytes();
}

// A host with its link on `path`, a sender with a recording progress window, and scripted
// dialogs.
struct JobRig {
  TLinkHost host;
  TPortOut* link;
  RecordingProgress progress;
  JobSender sender{host};
  zel::ScriptedDialogs dialogs;

  explicit JobRig(const std::string& path, int baud = 115200) {
    link = host.set_link(std::make_unique<TPortOut>(path, baud, 0, 8, 0, 20000, true, &host));
    sender.progress = &progress;
    zel::set_dialogs(&dialogs);
  }
  ~JobRig() { zel::set_dialogs(nullptr); }

  struct Items {
    bool pause, resume, cancel;
    bool operator==(const Items&) const = default;
  };
  Items items() const { return {sender.pause_enabled(), sender.continue_enabled(), sender.cancel_enabled()}; }
};

std::ostream& operator<<(std::ostream& o, const JobRig::Items& i) {
  return o << "{pause " << i.pause << ", continue " << i.resume << ", cancel " << i.cancel << "}";
}

}  // namespace

TEST(JobSend, ThreeCopiesReachTheCutterByteForByteAndTheCaptionGivesTheRate) {
  RecordingCutter cutter;
  JobRig rig(cutter.pty.path());
  ASSERT_TRUE(rig.link->is_open()) << rig.link->open_failure_text();
  // Every byte value, so nothing on the way may translate, drop or add one.
  std::string data;
  for (int i = 0; data.size() < 30000; ++i) data += static_cast<char>(i % 256);
  rig.link->set_timeout(3s);
  rig.link->set_terminal_mode(true);

  std::vector<JobRig::Items> during;
  QObject::connect(&rig.sender, &JobSender::copy_done, [&](int, int) { during.push_back(rig.items()); });
  rig.sender.send_job(data, 3);

  ASSERT_TRUE(pump_until([&] { return cutter.received().size() >= 3 * data.size(); }));
  EXPECT_TRUE(cutter.received() == data + data + data) << "received " << cutter.received().size() << " bytes";
  EXPECT_EQ(rig.sender.copies_sent(), 3);

  // The window: shown at 0, a step per copy up to full, the third copy's caption, then idle.
  EXPECT_EQ(rig.progress.fractions, (std::vector<double>{0.0, 1.0 / 3, 2.0 / 3, 1.0}));
  ASSERT_GE(rig.progress.events.size(), 6u);
  EXPECT_EQ(rig.progress.events.front(), "show");
  const std::string third = rig.progress.events[rig.progress.events.size() - 3];
  EXPECT_EQ(third, "caption:" + JobSender::copy_caption(3, rig.sender.bytes_per_second()));
  EXPECT_EQ(third.rfind("caption:Copy 3 complete.  Bytes per Second ", 0), 0u) << third;
  EXPECT_GT(rig.sender.bytes_per_second(), 0.0);
  EXPECT_EQ(rig.progress.events[rig.progress.events.size() - 2], "hide");
  EXPECT_EQ(rig.progress.events.back(), "caption:Transmit Progress");
  EXPECT_EQ(rig.sender.caption(), "Transmit Progress");

  // Items usable while sending, all disabled after; time-out back, terminal mode left off.
  for (const auto& i : during) EXPECT_EQ(i, (JobRig::Items{true, false, true}));
  EXPECT_EQ(rig.items(), (JobRig::Items{false, false, false}));
  EXPECT_FALSE(rig.sender.running());
  EXPECT_EQ(rig.link->timeout(), 3s);
  EXPECT_FALSE(rig.link->terminal_mode());
}

TEST(JobSend, CaptionAndCopyCountTexts) {
  EXPECT_EQ(JobSender::copy_caption(3, 15000.0), "Copy 3 complete.  Bytes per Second 15000.0");
  EXPECT_EQ(JobSender::copy_caption(1, 0.0), "Copy 1 complete.  Bytes per Second 0.0");
  EXPECT_EQ(JobSender::copy_caption(12, 1234.56), "Copy 12 complete.  Bytes per Second 1234.6");

  const std::vector<std::pair<QString, std::optional<int>>> counts = {
      {"1", 1}, {"5", 5}, {" 7 ", 7}, {"-2", -2}, {"0", 0},
      {"", std::nullopt}, {"abc", std::nullopt}, {"2x", std::nullopt}, {"1.5", std::nullopt},
      {"99999999999", std::nullopt}};
  for (const auto& [text, want] : counts) EXPECT_EQ(JobSender::parse_copy_count(text), want) << text.toStdString();

  const std::vector<std::pair<QString, QString>> names = {
      {"", "*.plt"}, {"/jobs/", "/jobs/*.plt"}, {"C:\\jobs\\", "C:\\jobs\\*.plt"}, {"/jobs/a.plt", "/jobs/a.plt"}};
  for (const auto& [last, want] : names) EXPECT_EQ(JobSender::open_dialog_name(last), want);
}

namespace {

// Dialogs that also record where the open dialog started.
struct FolderDialogs : zel::ScriptedDialogs {
  QStringList folders;
  QString open_file(const QString& caption, const QString& folder, const QString& filter) override {
    folders << folder;
    return ScriptedDialogs::open_file(caption, folder, filter);
  }
};

}  // namespace

TEST(JobSend, MenuFlowAsksForFileAndCountAndRefusesACountThatIsNoNumber) {
  SimCutter cutter;
  JobRig rig(cutter.path());
  FolderDialogs dialogs;
  zel::set_dialogs(&dialogs);
  const std::string data = hpgl(6000);
  const QString path = write_file("job.plt", data);
  zel::program_settings().hpgl_directory = zel::test::temp_home() + "/";

  struct Case {
    QString count;
    int copies_sent;   // -1: refused with the message
    bool window_shown;
  };
  const Case cases[] = {{"abc", -1, false}, {"", -1, false}, {"1.5", -1, false},
                        {"0", 0, true},     {"-3", 0, true},  {"2", 2, true}};
  uint64_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count.toStdString());
    dialogs.shown.clear();
    dialogs.answers = {path, c.count};
    rig.progress.events.clear();
    rig.sender.SendFileMenuClick();
    if (c.copies_sent < 0) {
      EXPECT_EQ(dialogs.texts().back(), "Cannot convert " + c.count + " to a number");
    } else {
      EXPECT_EQ(dialogs.shown.size(), 2u);  // no message
      EXPECT_EQ(rig.sender.copies_sent(), c.copies_sent);
    }
    EXPECT_EQ(!rig.progress.events.empty(), c.window_shown);
    EXPECT_FALSE(rig.progress.visible);
    const uint64_t want = before + static_cast<uint64_t>(std::max(c.copies_sent, 0)) * data.size();
    ASSERT_TRUE(pump_until([&] { return cutter.model->job_bytes() >= want; }, 5000ms));
    EXPECT_EQ(cutter.model->job_bytes(), want);
    before = want;
  }
  // The questions as the operator sees them.
  ASSERT_GE(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].kind, zel::Dialogs::Kind::Input);
  EXPECT_EQ(dialogs.shown[1].caption, "Enter number of copies");
  EXPECT_EQ(dialogs.shown[1].text, "Copy Count");
  // A stored folder opens with "*.plt" in it; afterwards the chosen file is remembered.
  EXPECT_EQ(dialogs.folders.front(), zel::test::temp_home() + "/*.plt");
  EXPECT_EQ(dialogs.folders.back(), path);
  EXPECT_EQ(zel::program_settings().hpgl_directory, path);
  EXPECT_EQ(zel::Toption().hpgl_directory, path);  // saved at once
  const std::string log = log_text();
  EXPECT_NE(log.find("Send file Menu Click"), std::string::npos);
  EXPECT_NE(log.find("open file " + path.toStdString()), std::string::npos);
}

TEST(JobSend, CancelledDialogsAndAnUnreadableFileSendNothing) {
  RecordingCutter cutter;
  JobRig rig(cutter.pty.path());
  std::vector<std::string> reports;
  zel::set_report_log_callback([&](const std::string& text, int) { reports.push_back(text); });
  const QString missing = zel::test::temp_home() + "/no such.plt";

  rig.dialogs.answers = {""};  // open dialog cancelled
  rig.sender.SendFileMenuClick();
  rig.dialogs.answers = {write_file("a.plt", "IN;"), "\x18"};  // copy count cancelled
  rig.sender.SendFileMenuClick();
  rig.dialogs.answers = {missing, "1"};
  rig.sender.SendFileMenuClick();
  zel::set_report_log_callback({});

  EXPECT_EQ(cutter.pty.read_all(200ms), "");
  EXPECT_EQ(cutter.received(), "");
  EXPECT_TRUE(rig.progress.events.empty());
  std::string all;
  for (const auto& r : reports) all += r + "\n";
  EXPECT_NE(all.find("Cannot open file \"" + missing.toStdString() + "\""), std::string::npos) << all;
  EXPECT_FALSE(rig.sender.running());
}

TEST(JobControl, PauseThenContinueHoldTheCutterAndLeaveTheItemsRight) {
  SimCutter cutter(115200);
  JobRig rig(cutter.path());
  const std::string data = hpgl(12000);

  // Paused after the first copy, the second goes to a cutter that holds it; Continue after
  // the second lets it work both off.
  std::vector<JobRig::Items> seen;
  uint64_t done_at_pause = 0, done_at_continue = 0, held_at_continue = 0;
  bool paused_seen = false;
  QObject::connect(&rig.sender, &JobSender::copy_done, [&](int copy, int) {
    seen.push_back(rig.items());
    if (copy == 1) {
      rig.sender.PauseMenuClick();
      paused_seen = cutter.model->paused();
      done_at_pause = cutter.model->job_bytes();
    } else if (copy == 2) {
      // The line runs ahead of the cutter: let the second copy arrive before looking.
      pump_until([&] { return cutter.model->held_job_bytes() + 100 > data.size(); });
      done_at_continue = cutter.model->job_bytes();
      held_at_continue = cutter.model->held_job_bytes();
      rig.sender.ContinueMenuClick();
    }
    seen.push_back(rig.items());
  });
  rig.sender.send_job(data, 3);

  EXPECT_EQ(seen, (std::vector<JobRig::Items>{{true, false, true},
                                               {false, true, true},
                                               {false, true, true},
                                               {true, false, true},
                                               {true, false, true},
                                               {true, false, true}}));
  EXPECT_TRUE(paused_seen);
  EXPECT_EQ(done_at_continue, done_at_pause);
  EXPECT_GT(held_at_continue + 100, data.size());
  EXPECT_EQ(rig.sender.copies_sent(), 3);
  ASSERT_TRUE(pump_until([&] { return cutter.model->job_bytes() >= 3 * data.size(); }));
  EXPECT_EQ(cutter.model->job_bytes(), 3 * data.size());  // nothing lost, nothing doubled
  EXPECT_EQ(cutter.model->discarded_job_bytes(), 0u);
  EXPECT_EQ(actions(cutter), (std::vector<std::string>{"write state pause", "write state ready"}));
  EXPECT_EQ(rig.items(), (JobRig::Items{false, false, false}));
  const std::string log = log_text();
  EXPECT_NE(log.find("Open Pause Click"), std::string::npos);
  EXPECT_NE(log.find("Continue Menu Click"), std::string::npos);
}

TEST(JobControl, ClicksFromAnyWaitOfTheSendAreCarriedOutWithoutStallingTheLink) {
  // A slow cutter keeps the line full, so clicks are often taken from the message loop inside
  // the link's own write, where nothing else can be written until it returns.
  SimCutter cutter(115200);
  JobRig rig(cutter.path());
  const std::string data = hpgl(30000);
  int step = 0;
  QTimer clicker;
  clicker.setInterval(3);
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (step == 0 && cutter.model->job_bytes() > 5000) {
      step = 1;
      rig.sender.PauseMenuClick();
    } else if (step == 1 && cutter.model->held_job_bytes() > 3000) {
      step = 2;
      rig.sender.ContinueMenuClick();
    }
  });
  clicker.start();
  rig.sender.send_job(data, 2);
  clicker.stop();

  EXPECT_EQ(step, 2);
  EXPECT_EQ(rig.sender.copies_sent(), 2);
  // Every exchange got its answer: none waited out the job's time-out.
  EXPECT_EQ(rig.link->error_count(), 0);
  EXPECT_EQ(actions(cutter), (std::vector<std::string>{"write state pause", "write state ready"}));
  ASSERT_TRUE(pump_until([&] { return cutter.model->job_bytes() >= 2 * data.size(); }));
  EXPECT_EQ(cutter.model->job_bytes(), 2 * data.size());
}

TEST(JobControl, CancelDuringTheSecondOfFiveCopies) {
  struct Case {
    const char* answer;
    bool paused_first;  // the operator paused before cancelling
  };
  for (const Case& c : {Case{"yes", false}, Case{"yes", true}, Case{"no", false}}) {
    SCOPED_TRACE(std::string(c.answer) + (c.paused_first ? " after pause" : ""));
    SimCutter cutter(115200);
    JobRig rig(cutter.path());
    rig.sender.settle_time = 1000ms;
    const std::string data = hpgl(6000);
    rig.dialogs.answers = {c.answer};

    std::vector<JobRig::Items> after_cancel;
    QObject::connect(&rig.sender, &JobSender::copy_done, [&](int copy, int) {
      if (copy != 1) return;
      // Fires at the first message-loop run inside the second copy's send.
      QTimer::singleShot(0, [&] {
        if (c.paused_first) rig.sender.PauseMenuClick();
        rig.sender.CancelMenuClick();
        after_cancel.push_back(rig.items());
      });
    });
    rig.sender.send_job(data, 5);
    EXPECT_EQ(rig.dialogs.texts(), QStringList{"Are you sure you wish to cancel this job?"});

    if (std::string(c.answer) == "no") {
      EXPECT_EQ(rig.sender.copies_sent(), 5);
      ASSERT_TRUE(pump_until([&] { return cutter.model->job_bytes() >= 5 * data.size(); }));
      EXPECT_TRUE(actions(cutter).empty());
      EXPECT_FALSE(rig.host.cancel_requested);
      continue;
    }
    EXPECT_EQ(rig.sender.copies_sent(), 1);
    const std::vector<std::string> want = {"write state pause", "control r", "write state ready"};
    EXPECT_EQ(actions(cutter), want);
    // Cancel leaves the job running but not paused until the loop has stopped.
    EXPECT_EQ(after_cancel, (std::vector<JobRig::Items>{{true, false, true}}));
    EXPECT_EQ(rig.items(), (JobRig::Items{false, false, false}));
    // The request holds long enough for every wait to see it, then clears itself.
    EXPECT_TRUE(rig.host.cancel_requested);
    EXPECT_TRUE(pump_until([&] { return !rig.host.cancel_requested; }, 5000ms));
    // No third copy, not even the rest of the second: the first copy and a start of the
    // second reached the cutter.
    ASSERT_TRUE(cutter.settle(*rig.link));
    EXPECT_GT(job_bytes_seen(cutter), data.size());
    EXPECT_LT(job_bytes_seen(cutter), 2 * data.size());
    EXPECT_FALSE(cutter.model->paused());
    const std::string log = log_text();
    EXPECT_NE(log.find("Cancel Menu Click"), std::string::npos);
  }
}

TEST(JobSimulatedCutter, HoldsJobDataWhilePausedAndWorksItOffOrDropsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // as they arrive on the line
    uint64_t done, held, discarded;
    std::pair<long, long> position;  // where the pen ends
  };
  const std::string pause = kEsc + ".wstate;pause:\r", ready = kEsc + ".wstate;ready:\r", reset = kEsc + ".r:\r";
  const Case cases[] = {
      {"held while paused", {"PA10,10;", pause, "PA20,20;"}, 8, 8, 0, {10, 10}},
      {"continued in order, newer data after the held",
       {"PA10,10;", pause, "PA20,20;", ready + "PA30,30;"}, 24, 0, 0, {30, 30}},
      {"the continue's own line end split off", {pause, "PA20,20;", kEsc + ".wstate;ready:", "\rPA5,5;"}, 14, 0, 0, {5, 5}},
      {"reset drops what was held", {"PA10,10;", pause, "PA20,20;", reset, "PA7,7;"}, 14, 0, 8, {7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::sim::CutterModel m;
    for (const auto& chunk : c.chunks) m.feed(chunk);
    EXPECT_EQ(m.job_bytes(), c.done);
    EXPECT_EQ(m.held_job_bytes(), c.held);
    EXPECT_EQ(m.discarded_job_bytes(), c.discarded);
    EXPECT_EQ(m.position(), c.position);
  }
}
