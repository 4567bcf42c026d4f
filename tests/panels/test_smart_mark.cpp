// Smart mark setup: the reply and the formulas from tables, then the window on the offscreen
// platform against the simulated cutter (and, for a cutter that falls silent, a scripted one on a
// pseudo-terminal), asserting what the cutter received and what the operator was shown.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "helpers.h"
#include "link/link_host.h"
#include "panels/mark_scan.h"
#include "panels/smart_mark.h"
#include "platform/dialogs.h"
#include "pty_fixture.h"
#include "sim_cutter.h"

using namespace std::chrono_literals;
using zel::TSmartMarkForm;
using zel::WirePoint;
using zel::test::esc;
using SimCutter = zel::test::LinkedSimCutter;
using Commands = std::vector<std::string>;

namespace {

// Takes the first list by value, so the call sites can nest plus() without changing their
// arguments.
Commands plus(Commands a, const Commands& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These reads come first each time the window opens.
const Commands kEntryReads = {esc("vscansensorxoffset"), esc("vscansensoryoffset"), esc("vsensorsize")};

// The order is fixed: x offset, y offset, then both sizes in one command.
Commands writes(WirePoint offset, WirePoint size) {
  return {esc("wscansensorxoffset;" + std::to_string(offset.x)), esc("wscansensoryoffset;" + std::to_string(offset.y)),
          esc("wsensorsize;" + std::to_string(size.x) + ";" + std::to_string(size.y))};
}

// The scan up to the mark reply, after the values were cleared.
Commands scan(const std::string& fo) {
  // Before scanning, the offset and size are cleared to zero, the cutter is put into draw mode
  // with jog 1, and the scan command is followed by two polls and the read of the mark reply.
  return plus(writes({0, 0}, {0, 0}), {esc("wmode;draw"), esc("wjog;1"), "pg0;", "oc", "bj1;", fo, "wa;", "wa;",
                                       esc("vfooutput")});
}

// From the rest wait on: two quiet polls, the corner.
const Commands kAfterReply = {"wa;", "wa;", esc("vposition"), "ap0pg0pupdwa;", esc("vposition"), esc("vposition"),
                              "appdpu;"};

// Each Window brings its own simulated cutter, and its dialogs replace the real message boxes.
struct Window {
  SimCutter cutter;
  zel::ScriptedDialogs dialogs;
  TSmartMarkForm frm;
  std::vector<QString> corner_texts;
  // The operator's pointer: where the corner prompt leaves the carriage (unset: where it is).
  std::function<void()> bring_pointer;

  Window() {
    zel::set_dialogs(&dialogs);
    // The entry values are 250, −125 and 7,5: what Cancel must write back.
    cutter.model->set_variable("scansensorxoffset", "250");
    cutter.model->set_variable("scansensoryoffset", "-125");
    cutter.model->set_variable("sensorsize", "7,5");
    // With no settle pause, the tests run at full speed.
    frm.settle = 0ms;
    frm.corner_prompt = [this](const QString& text) {
      corner_texts.push_back(text);
      if (bring_pointer) bring_pointer();
    };
  }
  // Opens the window; `action` runs once it is modal and must close it.
  int open(const std::function<void(TSmartMarkForm&)>& action) {
    // If modal_step is never called, -1 is returned.
    int result = -1;
    // The zero-delay timer runs `action` inside exec()'s own event loop, once the window is modal.
    // If `action` does not close the window, exec() never returns.
    frm.modal_step = [&](TSmartMarkForm& f) {
      QTimer::singleShot(0, &f, [&f, action] { action(f); });
      result = f.exec();
      return result;
    };
    // SmartMarkSetup calls modal_step, which fills in the result.
    frm.SmartMarkSetup();
    return result;
  }
};

}  // namespace

TEST(SmartMark, ReplyNeedsSixWholeNumbers) {
  struct Case {
    const char* reply;
    bool accepted;
  };
  // Six integers are needed, with optional blanks and signs; a seventh is accepted. A trailing
  // comma, a letter, a decimal point or an empty reply is refused.
  const std::vector<Case> cases = {
      {"1017,1979,1017,8083,4077,1979", true}, {"1,2,3,4,5,6,7", true}, {"-1, 2,3 ,4,5,+6", true},
      {"1,2,3,4,5", false}, {"1,2,3,4,5,", false}, {"1,2,3,x,5,6", false}, {"1,2,3,4.5,5,6", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::parse_mark_reply(c.reply).has_value(), c.accepted) << c.reply;
  const auto t = zel::parse_mark_reply("1017,1979,1017,8083,4077,1979");
  ASSERT_TRUE(t);
  // The fields are origin x and y, skew x and y, then scale x and y, so 8083 is the fourth and
  // 4077 the fifth.
  EXPECT_EQ(t->skew_y, 8083);
  EXPECT_EQ(t->scale_x, 4077);
}

TEST(SmartMark, SizeFromTheScanWithTheMirrorRuleAndTruncation) {
  struct Case {
    const char* name;
    zel::MarkTargets t;
    long x, y;
    WirePoint size;
  };
  // Worked example, case 1: (4077−1017−3048)/2 = 6 and (8083−1979−6096)/2 = 4. A scale or skew on
  // the far side of the origin is mirrored: 900 about 1000 gives 1100, so (1100−1000−88)/2 = 6.
  // −3/2 truncates to −1.
  const std::vector<Case> cases = {
      {"as scanned", {1017, 1979, 1017, 8083, 4077, 1979}, 3048, 6096, {6, 4}},
      {"scale behind the origin is mirrored", {1000, 0, 1000, 6104, 900, 0}, 88, 6096, {6, 4}},
      {"skew below the origin is mirrored", {0, 6000, 0, -104, 3060, 6000}, 3048, 6096, {6, 4}},
      {"odd differences truncate toward zero", {0, 0, 0, 6093, 3045, 0}, 3048, 6096, {-1, -1}},
      {"odd positive", {0, 0, 0, 6099, 3051, 0}, 3048, 6096, {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::sensor_size_from(c.t, c.x, c.y), c.size) << c.name;
  // Origin minus corner plus size: 1017−1143+6 = −120 and 1979−1903+4 = 80.
  EXPECT_EQ(zel::sensor_offset_from({1017, 1979}, {6, 4}, {1143, 1903}), (WirePoint{-120, 80}));
}

TEST(SmartMark, LengthsInInchesOrCentimetres) {
  // 3048 units show as 3.000 inches or 7.620 cm, which is 1016 units per inch and 400 per
  // centimetre.
  EXPECT_EQ(zel::mark_length_text(3048, false), "3.000");
  EXPECT_EQ(zel::mark_length_text(3048, true), "7.620");
  EXPECT_EQ(zel::mark_length_text(-120, false), "-0.118");
  EXPECT_EQ(zel::mark_length_units("-0.118", false), -120);
  // In centimetres a decimal comma is accepted: 7.62 × 400 = 3048.
  EXPECT_EQ(zel::mark_length_units("7,62", true), 3048);
}

TEST(SmartMark, FindScansMeasuresTheCornerAndOkWritesTheValuesFound) {
  Window w;
  w.cutter.model->set_variable("position", "1000,2000");
  // Moving the simulated carriage to the mark corner plays the operator's part at the corner
  // prompt.
  w.bring_pointer = [&w] {
    const auto corner = w.cutter.model->mark_corner();
    ASSERT_TRUE(corner);
    w.cutter.model->set_variable("position", std::to_string(corner->first) + "," + std::to_string(corner->second));
  };
  QString sizes_when_asked;
  w.frm.corner_prompt = [&](const QString& text) {
    w.corner_texts.push_back(text);
    // The sizes shown when the prompt opens are the ones just found: 6 and 4 units, shown as 0.006
    // and 0.004.
    sizes_when_asked = w.frm.SensorSize->text() + " " + w.frm.YSensorSize->text();
    w.bring_pointer();
  };
  const uint64_t mark = w.cutter.mark();
  const int result = w.open([](TSmartMarkForm& f) {
    // 250/1016 shows as 0.246.
    EXPECT_EQ(f.FindSensorOffsetX->text(), "0.246");
    EXPECT_EQ(f.SensorSize->text(), "0.007");
    f.FindSensorSizeButton->click();
    f.OKButton->click();
  });

  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(w.cutter.since(mark),
            plus(plus(plus(kEntryReads, scan("fo3048,6096;")), kAfterReply), writes({-120, 80}, {6, 4})));
  EXPECT_EQ(sizes_when_asked, "0.006 0.004");
  // −120/1016 shows as −0.118 and 80/1016 as 0.079.
  EXPECT_EQ(w.frm.FindSensorOffsetX->text(), "-0.118");
  EXPECT_EQ(w.frm.FindSensorOffsetY->text(), "0.079");
  zel::test::keep_picture(w.frm, "smart-mark");
  ASSERT_EQ(w.corner_texts.size(), 1u);
  EXPECT_EQ(w.corner_texts[0], "Origin.x,Origin.y, Skew.x,Skew.y, Scale.x, Scale.y\r\n1017,1979,1017,8083,4077,1979"
                               "\r\n\r\nUse joystick and bomb site to move carriage to lower right corner and click OK");
  EXPECT_TRUE(w.dialogs.shown.empty()) << w.dialogs.texts().join(" | ").toStdString();
}

TEST(SmartMark, CancelAfterAScanWritesTheEntryValuesBack) {
  Window w;
  const uint64_t mark = w.cutter.mark();
  const int result = w.open([](TSmartMarkForm& f) {
    f.FindSensorSizeButton->click();
    f.CancelButton->click();
  });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(w.cutter.since(mark),
            plus(plus(plus(kEntryReads, scan("fo3048,6096;")), kAfterReply), writes({250, -125}, {7, 5})));
  EXPECT_EQ(w.frm.FindSensorOffsetX->text(), "0.246");
  EXPECT_EQ(w.frm.YSensorSize->text(), "0.005");
  // Cancel's request flag must be cleared again, or a later operation would see it and stop.
  EXPECT_FALSE(zel::link_host().cancel_requested) << "Cancel's flag is cleared once the window has closed";
}

TEST(SmartMark, RepliesOfTheScanFromTableToTheValuesWritten) {
  struct Case {
    const char* name;
    std::string reply;
    QString x_size;
    std::string fo;
    WirePoint written;  // size, and offset too (the pointer stays where the scan left it)
    bool refused;
  };
  const std::vector<Case> cases = {
      {"five numbers", "1,2,3,4,5", "3", "fo3048,6096;", {0, 0}, true},
      {"origin 1000, scale 900 mirrored to 1100", "1000,0,1000,6104,900,0", "0.087", "fo88,6096;", {6, 4}, false},
      {"odd differences", "0,0,0,6093,3045,0", "3", "fo3048,6096;", {-1, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    auto sheet = w.cutter.model->mark_sheet();
    sheet.fixed_reply = c.reply;
    w.cutter.model->set_mark_sheet(sheet);
    const uint64_t mark = w.cutter.mark();
    w.open([&c](TSmartMarkForm& f) {
      f.XSize->setText(c.x_size);
      f.FindSensorSizeButton->click();
      f.OKButton->click();
    });
    // A refused reply skips the rest wait and the corner. OK then writes the cleared zeros.
    const Commands tail = c.refused ? Commands{} : kAfterReply;
    EXPECT_EQ(w.cutter.since(mark),
              plus(plus(plus(kEntryReads, scan(c.fo)), tail), writes(c.written, c.written)));
    if (c.refused) {
      EXPECT_EQ(w.dialogs.texts(), QStringList{"One or more targets were not found in response string\r\nexpected: "
                                               "Origin.x,Origin.y, Skew.x,Skew.y, Scale.x, Scale.y\r\nfooutput "
                                               "response:\r\n1,2,3,4,5"});
      EXPECT_TRUE(w.corner_texts.empty());
    } else {
      EXPECT_TRUE(w.dialogs.shown.empty());
    }
  }
}

TEST(SmartMark, MetricShowsCentimetres) {
  zel::test::set_metric(true);
  Window w;
  const uint64_t mark = w.cutter.mark();
  w.open([](TSmartMarkForm& f) {
    EXPECT_EQ(f.XSize->text(), "7.620");
    EXPECT_EQ(f.YSize->text(), "15.240");
    EXPECT_EQ(f.FindSensorOffsetX->text(), "0.625");
    EXPECT_EQ(f.LabelSizeX->text(), "7.6 to 150 cm");
    EXPECT_EQ(f.LabelYSensorOffset->text(), "-10 to +10 cm");
    EXPECT_EQ(f.LabelSensorSize->text(), "0 to 0.25 cm");
    f.OKButton->click();
  });
  // Shown in centimetres, written back in device units unchanged.
  EXPECT_EQ(w.cutter.since(mark), plus(kEntryReads, writes({250, -125}, {7, 5})));
  // Resetting to inches keeps later tests in the same process on inches.
  zel::test::set_metric(false);
}

TEST(SmartMark, RetryMovesTheSensorBackToTheCornerAndScansAgain) {
  Window w;
  const uint64_t mark = w.cutter.mark();
  w.open([](TSmartMarkForm& f) {
    f.FindSensorOffsetX->setText("-0.118");
    f.FindSensorOffsetY->setText("0.079");
    f.RetryButton->click();
    f.CancelButton->click();
  });
  const Commands all = w.cutter.since(mark);
  ASSERT_GT(all.size(), kEntryReads.size() + 2);
  // Retry first moves the carriage back by the typed offset, which is read back as −120 and 80
  // units, and then starts the scan again with the values cleared.
  EXPECT_EQ(all[kEntryReads.size()], "pupr-120,80;");
  EXPECT_EQ(all[kEntryReads.size() + 1], esc("wscansensorxoffset;0"));
}

// ----- a cutter that stops answering during the scan -----------------------------------------------

namespace {

// Answers like the cutter up to the mark reply; "wa;" only twice (switched off after the scan).
struct FallsSilent {
  zel::test::Pty pty;
  int waits = 0;
  zel::test::PtyResponder cutter{pty, [this](const std::string& line) -> std::string {
                                   const std::string e = "\x1b.";
                                   // "wa;" gets its quiet "0" only on the first two polls, which
                                   // are the two polls of the scan. Every later poll goes
                                   // unanswered, so the cutter never comes to rest.
                                   if (line == "wa;") return ++waits <= 2 ? "0\r" : "";
                                   // Lines are matched as received, with the ESC "." prefix and
                                   // the trailing colon.
                                   if (line == e + "vfooutput:") return "1017,1979,1017,8083,4077,1979\r";
                                   if (line == e + "vsensorsize:") return "7,5\r";
                                   // Every other read answers "100", so Cancel must write 100, 100
                                   // and the size 7;5 back.
                                   if (line.rfind(e + "v", 0) == 0) return "100\r";
                                   if (line.rfind(e + "w", 0) == 0) return "0\r";
                                   if (line == "pg0;oc") return "0,0,0\r";
                                   return "";
                                 }};
  zel::TLinkHost host;
  zel::ScriptedDialogs dialogs;
  TSmartMarkForm frm;

  FallsSilent() {
    host.port_name = pty.path();
    zel::set_dialogs(&dialogs);
    frm.settle = 0ms;
    // Since the cutter never comes to rest, the corner prompt must never appear.
    frm.corner_prompt = [](const QString&) { ADD_FAILURE() << "no corner is asked for without a scan at rest"; };
  }
  // The destructor body runs before the members are destroyed, so the link is freed while the
  // responder and its pseudo-terminal still exist.
  ~FallsSilent() { host.free_link(); }
};

const char* const kNotAtRest =
    "The cutter did not come to rest after the scan (no quiet answer to \"wa;\").\r\nCheck that it is switched on "
    "and connected, then click Retry or Find Sensor Size and Offset again.";

// What the cutter received, as its lines.
std::vector<std::string> lines(const std::string& bytes) {
  // Text after the last carriage return is dropped, so only complete lines are returned.
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = bytes.find('\r', start)) != std::string::npos; start = p + 1) out.push_back(bytes.substr(start, p - start));
  return out;
}

}  // namespace

TEST(SmartMark, RestWaitEndsAtItsLimitWhenTheCutterFallsSilent) {
  FallsSilent s;
  // A short limit lets the unanswered rest wait give up quickly on its own.
  s.frm.rest_limit = 1500ms;
  s.frm.modal_step = [](TSmartMarkForm& f) {
    QTimer::singleShot(0, &f, [&f] {
      f.FindSensorSizeButton->click();
      f.OKButton->click();
    });
    return f.exec();
  };
  s.frm.SmartMarkSetup();

  EXPECT_EQ(s.dialogs.texts(), QStringList{kNotAtRest});
  // The sizes stay cleared at 0.000 units.
  EXPECT_EQ(s.frm.SensorSize->text(), "0.000") << "the values stay cleared";
  const std::vector<std::string> got = lines(s.cutter.received());
  ASSERT_GE(got.size(), 6u);
  // After the mark reply only polls, then OK's writes of the cleared values.
  auto reply_at = std::find(got.begin(), got.end(), "\x1b.vfooutput:");
  ASSERT_NE(reply_at, got.end());
  const std::vector<std::string> tail(reply_at + 1, got.end());
  ASSERT_GE(tail.size(), 4u);
  // Every line between the mark reply and the last three lines is a poll.
  for (size_t i = 0; i + 3 < tail.size(); ++i) EXPECT_EQ(tail[i], "wa;");
  EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
            (std::vector<std::string>{"\x1b.wscansensorxoffset;0:", "\x1b.wscansensoryoffset;0:", "\x1b.wsensorsize;0;0:"}));
}

TEST(SmartMark, CancelEndsTheRestWaitAndWritesTheEntryValuesBack) {
  FallsSilent s;
  // The limit is long enough that only Cancel can end the wait within the test.
  s.frm.rest_limit = 60s;
  int result = -1;
  s.frm.modal_step = [&result](TSmartMarkForm& f) {
    QTimer::singleShot(0, &f, [&f] {
      // Cancel while the scan waits for a cutter that no longer answers.
      QTimer::singleShot(2500ms, &f, [&f] {
        EXPECT_TRUE(f.scanning());
        f.CancelButton->click();
      });
      f.FindSensorSizeButton->click();
    });
    result = f.exec();
    return result;
  };
  s.frm.SmartMarkSetup();

  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_TRUE(s.dialogs.shown.empty()) << s.dialogs.texts().join(" | ").toStdString();
  // After the window has closed, the host's cancel flag is clear and no scan is running.
  EXPECT_FALSE(s.host.cancel_requested);
  EXPECT_FALSE(s.frm.scanning());
  const std::vector<std::string> got = lines(s.cutter.received());
  ASSERT_GE(got.size(), 3u);
  // Cancel writes back the values read on entry: the responder's "100" for both offsets and 7;5
  // for the size.
  EXPECT_EQ(std::vector<std::string>(got.end() - 3, got.end()),
            (std::vector<std::string>{"\x1b.wscansensorxoffset;100:", "\x1b.wscansensoryoffset;100:",
                                      "\x1b.wsensorsize;7;5:"}));
}
