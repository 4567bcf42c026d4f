// The Main Menu panel on the offscreen platform against a simulated cutter on a real
// pseudo-terminal: what it reads, what OK writes, the messages, the close check and the rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "panels/main_menu.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "app/app_windows.h"
#include "shell/main_form.h"
#include "temp_home.h"
#include "test_catalogue_fixture.h"

using namespace std::chrono_literals;
using zel::TMainMenuFrm;
using zel::test::esc;
using zel::test::SimCutter;
using Commands = std::vector<std::string>;

namespace {

// A panel on a simulated cutter. `open(action)` runs the whole open sequence; `action` runs once
// the panel is modal and must close it (click OK or Cancel). `written` holds what the cutter
// received after the reading.
struct Panel {
  // Declared before the dialogs and the panel, so the simulated cutter is built before them and
  // destroyed after them.
  SimCutter cutter;
  zel::ScriptedDialogs dialogs;
  TMainMenuFrm frm;
  // Cutter mark taken just before opening; read() counts from here.
  uint64_t read_mark = 0;
  // Cutter mark taken when the panel goes modal, which is where reading ends and anything the OK
  // or Clear Error button sends begins.
  uint64_t modal_mark = 0;
  // Set by the modal step, so a test can tell the panel reached its modal stage even when reading
  // failed.
  bool went_modal = false;

  // Installs the scripted dialogs, so every message and question the panel shows is recorded in
  // `shown` and answered from `answers`.
  Panel() { zel::set_dialogs(&dialogs); }

  // Each call takes fresh marks, so one Panel can be opened several times and read() and written()
  // always describe the latest opening.
  void open(const std::function<void(TMainMenuFrm&)>& action) {
    read_mark = cutter.mark();
    // Replaces the panel's modal step; because modal_mark is taken here, everything the cutter
    // logged before this point counts as reading.
    frm.modal_step = [this, action](TMainMenuFrm& f) {
      went_modal = true;
      modal_mark = cutter.mark();
      // Queued with a zero delay so the action runs inside exec's event loop; clicking before exec
      // started would not end the dialog that exec then shows. With `f` as context, the call is
      // dropped if the panel is gone.
      QTimer::singleShot(0, &f, [&f, action] { action(f); });
      // The result of exec becomes the result of the modal step, as OK or Cancel left it.
      return f.exec();
    };
    frm.open_panel();
  }
  // Takes everything since opening, then keeps only the first modal_mark - read_mark entries, the
  // ones logged before the panel went modal; std::min stops the resize from padding when fewer
  // came.
  Commands read() const {
    Commands all = cutter.since(read_mark);
    all.resize(std::min(all.size(), static_cast<size_t>(modal_mark - read_mark)));
    return all;
  }
  // Everything the cutter logged from the modal stage on: the writes of OK plus any read-back
  // queries they send.
  Commands written() const { return cutter.since(modal_mark); }
};

// Plain function so it can be passed to open() directly, as the failed-read test does.
void click_ok(TMainMenuFrm& f) { f.OKButton->click(); }

// Typing as the operator does, so the box reports an edit.
void type_into(QLineEdit* box, const QString& text) {
  // Focus and select-all first, so the first key press replaces the whole text instead of adding
  // to it.
  box->setFocus();
  box->selectAll();
  // Real key events, unlike setText, make the box report a user edit (isModified, textEdited),
  // which the one-second normalising timer depends on; for digits and '.' the Latin-1 code equals
  // Qt's key code.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, c.toLatin1(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(box, &press);
  }
}

// Checks `done` before the clock, so a condition already true returns at once; otherwise pumps
// events in 10 ms steps and gives false after `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    zel::pump_events_for(10ms);
  }
  return true;
}

// The exact query order the panel sends when it opens; the tests compare whole lists, so
// reordering, adding or dropping a query in the panel fails them.
const Commands kReadAll = {
    esc("voverride"),
    esc("verror_message"),
    esc("vforce"),
    esc("vheight"),
    esc("vdownspeed"),
    esc("vstate"),
    esc("a"),
    esc("vposition"),
    esc("vholedistance"),
    esc("voffset"),
    esc("vmode"),
    esc("vtearsize"),
    esc("vminvel"),
    esc("vmaxvel"),
    esc("vrubberbackupmultiplier"),
    esc("vrubberbackupoffset"),
    esc("vrubberminimumangle"),
    esc("vrubberscratchforce"),
    esc("vrubbershortvector"),
    esc("vdynamicforce"),
    esc("vanticipationvinyl"),
    esc("vanticipationrubber"),
    esc("vstencilforce"),
    esc("vallowspeed"),
};

}  // namespace

TEST(MainMenu, ReadsEverythingInOrderWhileOkAndCancelAreDisabledAndUnchangedOkWritesNothing) {
  Panel p;
  // Device units: 2032 shows as 2.00 inches and -1016 as -1.00 in the position boxes checked
  // below.
  p.cutter.model->set_variable("position", "2032,-1016");
  bool buttons_enabled_while_reading = true;
  bool visible_while_reading = false;
  // Used only as a probe: at the moment the panel calls it during reading, both buttons must
  // already be disabled.
  p.frm.hide_joystick = [&] {
    buttons_enabled_while_reading = p.frm.OKButton->isEnabled() || p.frm.CancelButton->isEnabled();
  };
  // Reading sets the mode, so this records whether the panel was already on screen while values
  // were still arriving.
  QObject::connect(p.frm.Mode, &zel::TRadioGroup::changed, [&] { visible_while_reading = p.frm.isVisible(); });
  QString settings_file;
  p.open([&](TMainMenuFrm& f) {
    EXPECT_TRUE(f.OKButton->isEnabled());
    EXPECT_TRUE(f.isModal());
    click_ok(f);
  });

  EXPECT_FALSE(buttons_enabled_while_reading);
  EXPECT_TRUE(visible_while_reading);
  EXPECT_EQ(p.read(), kReadAll);
  EXPECT_EQ(p.written(), Commands{});
  EXPECT_TRUE(QFileInfo::exists(zel::Toption::settings_file()));  // OK still saves the program settings
  EXPECT_TRUE(p.dialogs.shown.empty()) << p.dialogs.texts().join(" | ").toStdString();

  const TMainMenuFrm& f = p.frm;
  EXPECT_EQ(f.Version->text(), zel::sim::CutterModel::kFirmwareVersion);
  EXPECT_EQ(f.LastError->text(), "E12 Y axis position error");
  EXPECT_EQ(f.Force->text(), "25.0");
  EXPECT_EQ(f.MediaHeightInch->text(), "24.00");
  EXPECT_EQ(f.PositionXInch->text(), "2.00");
  EXPECT_EQ(f.PositionYInch->text(), "-1.00");
  EXPECT_EQ(f.DrawSpeed->text(), "50");
  EXPECT_EQ(f.KnifeOffset->text(), "0.025");
  EXPECT_EQ(f.HoleDistance->text(), "0.098");
  EXPECT_EQ(f.AnticipationVinyl->text(), "0.00197");
  EXPECT_EQ(f.MinSpeed->text(), "10");
  EXPECT_EQ(f.StencilForce->text(), "60.0");
  EXPECT_EQ(f.State->item_index(), 2);
  EXPECT_EQ(f.Mode->item_index(), 0);
  EXPECT_EQ(f.CadOverride->item_index(), 1);
  EXPECT_EQ(f.DynamicForce->item_index(), 1);
  EXPECT_FALSE(f.AllowSpeedCB->isChecked());
  EXPECT_EQ(f.PageControl->currentIndex(), 0);
  EXPECT_EQ(f.windowTitle(), "Main Menu");
}

// Several boxes are changed first, so an empty result shows Cancel discards edits rather than
// finding nothing to write.
TEST(MainMenu, CancelWritesNothing) {
  Panel p;
  p.open([](TMainMenuFrm& f) {
    f.Force->setText("50");
    f.Mode->set_item_index(1);
    f.AllowSpeedCB->setChecked(true);
    f.CancelButton->click();
  });
  EXPECT_EQ(p.written(), Commands{});
}

TEST(MainMenu, OkWritesOnlyWhatChangedInItsOrder) {
  Panel p;
  p.open([](TMainMenuFrm& f) {
    // Set in an order unlike the writing order.
    f.StencilForce->setText("55");
    f.State->set_item_index(1);
    f.BackupMultiplier->setText("30");
    f.Mode->set_item_index(2);
    f.Force->setText("12,5");
    f.ScratchForce->setText("0.05");
    f.CadOverride->set_item_index(0);
    click_ok(f);
  });
  EXPECT_EQ(p.written(), (Commands{esc("wforce;125"), esc("wmode;pounce"), esc("wrubberscratchforce;10"),
                                   esc("wrubberbackupmultiplier;30"), esc("wstate;pause"), esc("woverride;on"),
                                   esc("wstencilforce;550")}));
  // The force writes show the cutter's answer in their boxes.
  EXPECT_EQ(p.frm.Force->text(), "12.5");
  EXPECT_EQ(p.frm.ScratchForce->text(), "1.0");
}

TEST(MainMenu, OkWithEverySettingChangedWritesAllInTheWritingOrder) {
  Panel p;
  // Inch units, so the typed lengths below convert from inches.
  zel::test::set_metric(false);
  // A table starting with 1 reads as dynamic force on (index 0), so choosing index 1 below is a
  // change and turns it off.
  p.cutter.model->set_variable("dynamicforce", "1,10,300");
  p.open([](TMainMenuFrm& f) {
    const std::pair<QLineEdit*, const char*> typed[] = {
        {f.StencilForce, "70"},      {f.AnticipationRubber, "0.002"}, {f.AnticipationVinyl, "0.001"},
        {f.VectorLength, "0.008"},   {f.MinimumAngle, "30"},          {f.BackupOffset, "0.02"},
        {f.BackupMultiplier, "25"},  {f.ScratchForce, "2"},           {f.TearSize, "0.01"},
        {f.HoleDistance, "0.1"},     {f.KnifeOffset, "0.030"},        {f.MaxSpeed, "90"},
        {f.MinSpeed, "12"},          {f.DrawSpeed, "40"},             {f.Force, "30"},
    };
    for (const auto& [box, text] : typed) box->setText(text);
    f.AllowSpeedCB->setChecked(true);
    f.DynamicForce->set_item_index(1);
    f.CadOverride->set_item_index(0);
    f.State->set_item_index(1);
    f.Mode->set_item_index(1);
    click_ok(f);
  });
  // Each speed write is followed by its read-back query, and turning dynamic force off adds a
  // second force write after the override write.
  EXPECT_EQ(p.written(),
            (Commands{esc("wforce;300"), esc("wmode;draw"), esc("wdownspeed;40"), esc("wminvel;12"), esc("vminvel"),
                      esc("wmaxvel;90"), esc("vmaxvel"), esc("woffset;30"), esc("wholedistance;10"),
                      esc("wtearsize;10"), esc("wrubberscratchforce;20"), esc("wrubberbackupmultiplier;25"),
                      esc("wrubberbackupoffset;20"), esc("wrubberminimumangle;30"), esc("wrubbershortvector;8"),
                      esc("wstate;pause"), esc("woverride;on"),
                      // Dynamic force turned off: back to the one force shown.
                      esc("wforce;300"), esc("wallowspeed;on"), esc("wanticipationvinyl;16"),
                      esc("wanticipationrubber;33"), esc("wstencilforce;700")}));
  EXPECT_TRUE(p.dialogs.shown.empty()) << p.dialogs.texts().join(" | ").toStdString();
}

// Draw speed is clamped to 1..100 (0 gives 1, 250 gives 100); text that is no number shows a
// message and writes nothing.
TEST(MainMenu, DrawSpeedIsKeptToItsRangeOrReportedInvalid) {
  struct Case {
    const char* typed;
    Commands written;
    QStringList shown;
  };
  const Case cases[] = {
      {"0", {esc("wdownspeed;1")}, {}},
      {"250", {esc("wdownspeed;100")}, {}},
      {"12a", {}, {"Invalid value for Draw Speed"}},
  };
  // Each opening reads the cutter again, so a value written by one case is what the next case
  // starts from.
  Panel p;  // one panel for the run, opened again for each case
  for (const Case& c : cases) {
    p.dialogs.shown.clear();
    p.open([&c](TMainMenuFrm& f) {
      f.DrawSpeed->setText(c.typed);
      click_ok(f);
    });
    EXPECT_EQ(p.written(), c.written) << c.typed;
    EXPECT_EQ(p.dialogs.texts(), c.shown) << c.typed;
  }
}

// Min speed falls back to 1 below range and to 10 above it; max speed to 90 below and 100 above.
// The box shows the value read back.
TEST(MainMenu, LabelModeSpeedsFallBackAndAreReadBack) {
  struct Case {
    const char* box;
    const char* typed;
    Commands written;
    QStringList shown;
    const char* box_after;
  };
  const Case cases[] = {
      {"MinSpeed", "0", {esc("wminvel;1"), esc("vminvel")}, {}, "1"},
      {"MinSpeed", "150", {esc("wminvel;10"), esc("vminvel")}, {}, "10"},
      {"MaxSpeed", "0", {esc("wmaxvel;90"), esc("vmaxvel")}, {}, "90"},
      {"MaxSpeed", "150", {esc("wmaxvel;100"), esc("vmaxvel")}, {}, "100"},
      // The close check reports the box first, then the write skips it.
      {"MinSpeed", "7x", {}, {"Invalid min speed", "Invalid value for Min Speed"}, "7x"},
      {"MaxSpeed", "", {}, {"Invalid max speed", "Invalid value for max Speed"}, ""},
  };
  for (const Case& c : cases) {
    // A fresh panel per case, with 5 and 95 preset so any accepted value is a change and gets
    // written.
    Panel p;
    p.cutter.model->set_variable("minvel", "5");
    p.cutter.model->set_variable("maxvel", "95");
    p.open([&c](TMainMenuFrm& f) {
      f.findChild<QLineEdit*>(c.box)->setText(c.typed);
      click_ok(f);
    });
    EXPECT_EQ(p.written(), c.written) << c.box << " " << c.typed;
    EXPECT_EQ(p.dialogs.texts(), c.shown) << c.box << " " << c.typed;
    EXPECT_EQ(p.frm.findChild<QLineEdit*>(c.box)->text(), c.box_after) << c.box << " " << c.typed;
  }
}

// With auto speed change on, the label-mode speeds are compared with the draw speed read from the
// cutter, 50: a min above it or a max below it asks first.
TEST(MainMenu, UnusualLabelModeSpeedsAskAndNoKeepsTheWindowOpen) {
  struct Case {
    const char* min;
    const char* max;
    const char* warning;  // nullptr: no question
  };
  const Case cases[] = {
      {"60", "100", "Warning: Unusual setting for min(60) and max(100) speed in label mode.\r\nIs this what you intended?"},
      {"10", "40", "Warning: Unusual setting for min(10) and max(40) speed in label mode.\r\nIs this what you intended?"},
      {"10", "45", "Warning: Unusual setting for min(10) and max(45) speed in label mode.\r\nIs this what you intended?"},
      {"51", "100", "Warning: Unusual setting for min(51) and max(100) speed in label mode.\r\nIs this what you intended?"},
      {"50", "50", nullptr},  // draw speed is 50: neither above max nor below min
  };
  for (const Case& c : cases) {
    Panel p;
    p.cutter.model->set_variable("allowspeed", "on");
    bool open_after_no = false;
    p.open([&](TMainMenuFrm& f) {
      f.MinSpeed->setText(c.min);
      f.MaxSpeed->setText(c.max);
      click_ok(f);
      // Checked right after OK; if the panel already closed, the lambda must not click anything
      // more on it.
      open_after_no = f.isVisible();
      if (!open_after_no) return;
      // The first question had no scripted answer and the panel stayed open; "yes" now answers the
      // second one, asked on Cancel.
      p.dialogs.answers.push_back("yes");
      f.CancelButton->click();  // asked again on Cancel; Yes lets it close
    });
    if (c.warning) {
      EXPECT_TRUE(open_after_no) << c.min << "/" << c.max;
      EXPECT_EQ(p.dialogs.texts(), QStringList({c.warning, c.warning}));
      EXPECT_EQ(p.dialogs.shown.front().kind, zel::Dialogs::Kind::YesNo);
      EXPECT_EQ(p.written(), Commands{});  // it was Cancel that closed it
    } else {
      EXPECT_FALSE(open_after_no);
      EXPECT_TRUE(p.dialogs.shown.empty());
      EXPECT_EQ(p.written(), (Commands{esc("wminvel;50"), esc("vminvel"), esc("wmaxvel;50"), esc("vmaxvel")}));
    }
  }
}

// The cutter's allowspeed is left as read, so 60 goes out without a question.
TEST(MainMenu, UnusualSpeedsAreNotQuestionedWithoutAutoSpeedChange) {
  Panel p;
  p.open([](TMainMenuFrm& f) {
    f.MinSpeed->setText("60");
    click_ok(f);
  });
  EXPECT_TRUE(p.dialogs.shown.empty());
  EXPECT_EQ(p.written(), (Commands{esc("wminvel;60"), esc("vminvel")}));
}

// Index 0 is dynamic on and 1 is off, with Force enabled only at 1. Switching on here only tells
// the operator to use the Dynamic Menu; switching off writes the force box, 25.0 as 250.
TEST(MainMenu, DynamicForceOnlyTurnsOffHere) {
  struct Case {
    const char* table;
    int read_index;
    Commands written;
    QStringList shown;
  };
  const Case cases[] = {
      {"0", 1, {}, {"Use Dynamic Menu to turn on dynamic force"}},
      {"2,1,500,30,450", 0, {esc("wforce;250")}, {}},
  };
  for (const Case& c : cases) {
    Panel p;
    p.cutter.model->set_variable("dynamicforce", c.table);
    int read_index = -2;
    bool force_enabled = true;
    p.open([&](TMainMenuFrm& f) {
      read_index = f.DynamicForce->item_index();
      force_enabled = f.Force->isEnabled();
      f.DynamicForce->set_item_index(1 - read_index);
      click_ok(f);
    });
    EXPECT_EQ(read_index, c.read_index) << c.table;
    EXPECT_EQ(force_enabled, c.read_index == 1) << c.table;
    EXPECT_EQ(p.written(), c.written) << c.table;
    EXPECT_EQ(p.dialogs.texts(), c.shown) << c.table;
  }
}

// 0.0333 inch is written as 34 device units, while the box snaps to the nearest 0.001 step and
// shows 0.033 but stays marked modified, so OK still writes it.
TEST(MainMenu, ATypedLengthSnapsToTheNearestStepOneSecondAfterTyping) {
  Panel p;
  zel::test::set_metric(false);
  QString shown_after_timer;
  bool modified = false;
  p.open([&](TMainMenuFrm& f) {
    type_into(f.KnifeOffset, "0.0333");
    EXPECT_EQ(f.KnifeOffset->text(), "0.0333");
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 1000);
    // Timer1 stops itself after firing once; the wait fails after five seconds if it keeps
    // running.
    EXPECT_TRUE(pump_until([&] { return !f.Timer1->isActive(); }));
    shown_after_timer = f.KnifeOffset->text();
    modified = f.KnifeOffset->isModified();
    click_ok(f);
  });
  EXPECT_EQ(shown_after_timer, "0.033");
  EXPECT_TRUE(modified);
  EXPECT_EQ(p.written(), Commands{esc("woffset;34")});
}

TEST(MainMenu, NormalisingLeavesBoxesAsReadAlone) {
  // 4985 device units show as 4.906 inch, which would convert back to 4984: only a box the
  // operator changed may move.
  Panel p;
  zel::test::set_metric(false);
  p.cutter.model->set_variable("tearsize", "4985");
  // Calling Timer1Timer directly runs the normalising at once instead of waiting out the second.
  p.open([&](TMainMenuFrm& f) {
    type_into(f.BackupOffset, "0.02");
    f.Timer1Timer();
    EXPECT_EQ(f.TearSize->text(), "4.906");
    EXPECT_EQ(f.BackupOffset->text(), "0.020");
    click_ok(f);
  });
  EXPECT_EQ(p.written(), Commands{esc("wrubberbackupoffset;20")});
}

TEST(MainMenu, AFailedReadIsReportedOnceAndThePanelStillOpens) {
  Panel p;
  // Two queries get no answer, yet only one read error message is shown and reading goes on to the
  // last query.
  p.cutter.model->set_silent("force", true);
  p.cutter.model->set_silent("mode", true);
  p.open(click_ok);
  EXPECT_TRUE(p.went_modal);
  EXPECT_EQ(p.dialogs.count(TMainMenuFrm::read_error_text), 1);
  EXPECT_EQ(p.dialogs.texts(), QStringList{TMainMenuFrm::read_error_text});
  EXPECT_EQ(p.read(), kReadAll);  // reading went on after the failures
  EXPECT_EQ(p.frm.Force->text(), "0.1");
  // Failed reads leave fallback values: Force 0.1, and Mode at index 2.
  EXPECT_EQ(p.frm.Mode->item_index(), 2);  // an empty reply reads as Pounce
  EXPECT_EQ(p.frm.KnifeOffset->text(), "0.025");
  EXPECT_EQ(p.written(), Commands{});
}

TEST(MainMenu, NoCutterAtAll) {
  zel::ScriptedDialogs dialogs;
  zel::set_dialogs(&dialogs);
  zel::TLinkHost host;
  // A port path under the temporary home that does not exist, so opening the link fails.
  host.port_name = zel::test::temp_home().toStdString() + "/no/such/device";
  TMainMenuFrm frm;
  bool went_modal = false;
  // Returns Rejected without exec, so no event loop runs and the test only sees that the modal
  // step was reached.
  frm.modal_step = [&](TMainMenuFrm&) {
    went_modal = true;
    return int(QDialog::Rejected);
  };
  frm.open_panel();
  EXPECT_TRUE(went_modal);
  EXPECT_EQ(dialogs.texts(), QStringList{TMainMenuFrm::read_error_text});
}

TEST(MainMenu, ClearErrorEmptiesTheMessageInTheCutterAndTheBox) {
  Panel p;
  p.open([](TMainMenuFrm& f) {
    f.ClearErrorButton->click();
    f.CancelButton->click();
  });
  // The cutter's stored error message is emptied as well as the box, and Cancel afterwards sends
  // nothing more.
  EXPECT_EQ(p.written(), Commands{esc("werror_mes")});
  EXPECT_EQ(p.cutter.model->variable("error_message"), "");
  EXPECT_TRUE(p.frm.LastError->text().isEmpty());
}

TEST(MainMenu, RangeLabelsFollowTheUnitsEachTimeThePanelOpens) {
  struct Case {
    bool metric;
    std::map<QString, QString> labels;
  };
  const Case cases[] = {
      {false,
       {{"VinylLabel", "0 - 0.012 inch"},
        {"RubberLabel", "0.0007 - 0.012 inch"},
        {"LabelRubberBackupOffset", "0.001 - 0.040 inch"},
        {"LabelMaxMotionVectorLength", "0.001 - 0.010 inch"},
        {"RangeKnifeOffset", "0.001 - 0.100 inch"},
        {"RangeHoleDistance", "0.01 - 1 inch"},
        {"RangeTearSize", "0.008 - 0.1 inch"},
        {"HeightUnitLabel", "Inches"},
        {"PositionUnitLabel", "Inches"},
        {"Label20", "1-10.0 %"}}},
      {true,
       {{"VinylLabel", "0 - 0.031 cm"},
        {"RubberLabel", "0.0016 - 0.031 cm"},
        {"LabelRubberBackupOffset", "0.0025 - 0.101 cm"},
        {"LabelMaxMotionVectorLength", "0.0025 - 0.0254 cm"},
        {"RangeKnifeOffset", "0.0025 - 0.254 cm"},
        {"RangeHoleDistance", "0.025 - 2.54 cm"},
        {"RangeTearSize", "0.02 - 0.254 cm"},
        {"HeightUnitLabel", "cm"},
        {"PositionUnitLabel", "cm"},
        {"Label20", "1-10.0 %"}}},
  };
  // One panel for both cases: range and unit labels are set again at every opening, not only when
  // the panel is built.
  Panel p;
  // 26 units show as 0.026 inch or 0.065 cm, so the knife offset box follows the units too.
  p.cutter.model->set_variable("offset", "26");
  for (const Case& c : cases) {
    zel::test::set_metric(c.metric);
    p.open([](TMainMenuFrm& f) { f.CancelButton->click(); });
    for (const auto& [name, text] : c.labels) {
      const QLabel* l = p.frm.findChild<QLabel*>(name);
      ASSERT_NE(l, nullptr) << name.toStdString();
      EXPECT_EQ(l->text(), text) << name.toStdString();
    }
    EXPECT_EQ(p.frm.KnifeOffset->text(), c.metric ? "0.065" : "0.026");
  }
}

TEST(MainMenu, ModeDynamicForceAndAllowSpeedRules) {
  // Never opened: the enable rules follow the controls alone, without any cutter.
  TMainMenuFrm f;
  // Checks that the caption and range labels of a box are enabled together with it, and returns
  // the box's state.
  auto enabled = [&f](QLineEdit* box) {
    const bool e = box->isEnabled();
    EXPECT_EQ(f.caption_label(box->objectName())->isEnabled(), e) << box->objectName().toStdString();
    EXPECT_EQ(f.range_label(box->objectName())->isEnabled(), e) << box->objectName().toStdString();
    return e;
  };
  struct ModeCase {
    int mode;
    bool knife, hole, tear;
  };
  // Mode 0 enables knife offset only, 1 none of the three, 2 hole distance and tear size;
  // returning to 0 checks the rule also undoes.
  for (const ModeCase c : {ModeCase{0, true, false, false}, ModeCase{1, false, false, false},
                           ModeCase{2, false, true, true}, ModeCase{0, true, false, false}}) {
    f.Mode->set_item_index(c.mode);
    EXPECT_EQ(enabled(f.KnifeOffset), c.knife) << c.mode;
    EXPECT_EQ(enabled(f.HoleDistance), c.hole) << c.mode;
    EXPECT_EQ(enabled(f.TearSize), c.tear) << c.mode;
  }
  for (int dynamic : {0, 1, 0}) {
    f.DynamicForce->set_item_index(dynamic);
    EXPECT_EQ(enabled(f.Force), dynamic == 1);
    EXPECT_EQ(enabled(f.DrawSpeed), dynamic == 1);
  }
  for (bool allow : {true, false, true}) {
    f.AllowSpeedCB->setChecked(allow);
    EXPECT_EQ(f.MinSpeed->isEnabled(), allow);
    EXPECT_EQ(f.MaxSpeed->isEnabled(), allow);
  }
}

TEST(MainMenu, ControlsCarryTheirNamesCaptionsAndHints) {
  TMainMenuFrm f;
  const std::pair<const char*, const char*> hints[] = {
      {"Version", "Current Version of Firmware Loaded in Vinyl Cutter"},
      {"ClearErrorButton", "Clear error below"},
      {"OKButton", "Save Data to Cutter"},
      {"CancelButton", "Do not save any changes."},
      {"State", "Current State."},
      {"Mode", "Current Mode"},
      {"DynamicForce", "If dynamic is selected the Force and Speed are selected from the dynamic power menu."},
      {"MaxSpeed", "This is the speed the cutter move when the pen is down"},
      {"KnifeOffset", "This is the distance between the pen center an the offset of the drag knife."},
      {"Label14", "Amount of backlash when cutting vinyl."},
      {"Label16", "Amount of backlash when cutting rubber"},
  };
  for (const auto& [name, hint] : hints) {
    const QWidget* w = f.findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->toolTip(), hint) << name;
  }
  // The main window shows and hides these by name with the "Advanced" setting.
  for (const char* name : {"DynamicForce", "Label20", "LabelScratch", "ScratchForce", "Label26", "Label27",
                           "BackupMultiplier", "Label22", "LabelRubberBackupOffset", "BackupOffset", "Label29",
                           "LabelMaxMotionVectorLength", "VectorLength", "Label14", "RubberLabel", "AnticipationVinyl",
                           "Label16", "VinylLabel", "AnticipationRubber"})
    EXPECT_NE(f.findChild<QWidget*>(name), nullptr) << name;
  // Three tabs; index 1 is the one the screenshot test shows.
  EXPECT_EQ(f.PageControl->count(), 3);
  EXPECT_EQ(f.PageControl->tabText(1), "Knife Settings");
  EXPECT_EQ(f.PageControl->tabText(2), "Rubber");
  EXPECT_EQ(f.Mode->title(), " Mode");
  EXPECT_EQ(f.caption_label("DrawSpeed")->text(), "Draw Speed");
  EXPECT_EQ(f.caption_label("MinSpeed")->text(), "Min Speed Label Mode");
}

TEST(MainMenu, TheMainWindowsMenuItemOpensThePanel) {
  SimCutter cutter;
  cutter.model->set_variable("dynamicforce", "1,10,300");
  zel::ScriptedDialogs dialogs;
  zel::set_dialogs(&dialogs);
  zel::AppWindowsOptions options;
  // The application windows connect to the simulated cutter through this port path.
  options.run_port = cutter.server.slave_path();
  zel::AppWindows windows(options);
  auto* menu = qobject_cast<TMainMenuFrm*>(windows.window("TMainMenuFrm"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(zel::main_menu_form(), menu);
  bool went_modal = false;
  menu->modal_step = [&](TMainMenuFrm&) {
    went_modal = true;
    return int(QDialog::Rejected);
  };
  // As the desktop program attaches it.
  windows.main()->attach("MainMenuMenu", [menu] { menu->open_panel(); });
  // Triggering the menu item runs the attached callback, which opens the panel as the desktop
  // program does.
  windows.main()->MainMenuMenu->trigger();
  EXPECT_TRUE(went_modal);
  EXPECT_EQ(menu->Force->text(), "25.0");
  EXPECT_EQ(menu->DynamicForce->item_index(), 0);  // answered by the Dynamic Force window
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.texts().join(" | ").toStdString();
}

TEST(MainMenu, Screenshot) {
  // A picture of the panel as the operator sees it, for the documentation.
  Panel p;
  zel::test::set_metric(false);
  p.cutter.model->set_variable("position", "12700,-2540");
  const QString path = "/tmp/zel-main-menu.png";
  // Removed first, so a picture left by an earlier run cannot make the checks below pass.
  QFile::remove(path);
  p.open([&](TMainMenuFrm& f) {
    // The knife settings tab is shown for the picture.
    f.PageControl->setCurrentIndex(1);
    f.grab().save(path);
    f.CancelButton->click();
  });
  QImage shot(path);
  EXPECT_FALSE(shot.isNull());
  EXPECT_GT(shot.width(), 200);
}
