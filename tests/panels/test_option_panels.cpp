// The Settings, Options and Line Sensor panels on the offscreen platform against a simulated
// cutter on a real pseudo-terminal: what each reads, the exact commands OK and the buttons send,
// and the rules.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "base/option.h"
#include "panels/line_menu.h"
#include "panels/option_form.h"
#include "panels/setup_form.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "sim_cutter.h"
#include "helpers.h"

using zel::test::esc;
using SimCutter = zel::test::LinkedSimCutter;
using Commands = std::vector<std::string>;

namespace {

// One panel of type F on a simulated cutter. `open(action)` runs the whole open sequence;
// `action` runs once the panel is modal and must close it.
template <class F>
struct Panel {
  // The simulated cutter the panel talks to; mark() and since() give positions in its log of
  // received commands.
  SimCutter cutter;
  // Installed as the global dialogs for the Panel's lifetime; it answers from answers and records
  // each text shown.
  zel::ScriptedDialogs dialogs;
  zel::TVariableAccess access;
  std::unique_ptr<F> frm;
  // read_mark is taken when open begins and modal_mark when the panel goes modal. Reads made
  // during opening fall between the two, and everything sent afterwards comes after modal_mark.
  uint64_t read_mark = 0;
  uint64_t modal_mark = 0;

  // Resets the process-wide settings that tests change, so every panel starts in inches with the
  // basic menus.
  Panel() {
    zel::set_dialogs(&dialogs);
    zel::test::set_metric(false);
    zel::program_settings().advanced = false;
    // Forms that take a TVariableAccess& get this Panel's access; the rest are built with no
    // arguments.
    if constexpr (std::is_constructible_v<F, zel::TVariableAccess&>) frm = std::make_unique<F>(access);
    else frm = std::make_unique<F>();
  }
  // Unsets the dialogs so nothing keeps using them after the Panel is gone.
  ~Panel() { zel::set_dialogs(nullptr); }

  // open_panel reads the values and then calls modal_step. The step marks the log and queues the
  // action on a zero timer, so it runs inside exec's event loop. It then blocks in exec until the
  // action closes the panel, so an action that never closes it hangs the test.
  void open(const std::function<void(F&)>& action) {
    read_mark = cutter.mark();
    frm->modal_step = [this, action](F& f) {
      modal_mark = cutter.mark();
      // ZEL_PANEL_SHOTS=DIR keeps a picture of each panel as it goes modal (for a look under X).
      if (const QString dir = qEnvironmentVariable("ZEL_PANEL_SHOTS"); !dir.isEmpty())
        QTimer::singleShot(0, &f, [&f, dir] { f.grab().save(dir + "/" + f.objectName() + ".png"); });
      QTimer::singleShot(0, &f, [&f, action] { action(f); });
      return f.exec();
    };
    frm->open_panel();
  }
  // since returns everything after read_mark, so the list is cut down to the commands sent before
  // the panel went modal.
  Commands read() const {
    Commands all = cutter.since(read_mark);
    all.resize(std::min(all.size(), static_cast<size_t>(modal_mark - read_mark)));
    return all;
  }
  // Everything from the modal point on: button commands, the writes made by OK, and anything sent
  // after closing.
  Commands written() const { return cutter.since(modal_mark); }
};

// What typing leaves behind: the new text and the box's modified mark.
void typed(QLineEdit* box, const QString& text) {
  // QLineEdit::setText clears the modified flag, so it is set again afterwards, as a user's edit
  // would leave it.
  box->setText(text);
  box->setModified(true);
}

template <class F>
void ok(F& f) {
  f.OKButton->click();
}

}  // namespace

// ----- Settings ----------------------------------------------------------------------------------

TEST(SettingsPanel, ReadsInOrderAndOkWritesOnlyWhatWasTouched) {
  // Knife offset 25 shows as 0.025 inch, and typing 0.030 writes 30.
  Panel<zel::TSetupForm> p;
  p.cutter.model->set_variable("offset", "25");
  p.open([](zel::TSetupForm& f) {
    EXPECT_EQ(f.KnifeOffset->text(), "0.025");
    EXPECT_EQ(f.LoadLengthInch->text(), "10");
    EXPECT_EQ(f.findChild<QLabel*>("RangeKnifeOffset")->text(), "0.001 - 0.1 inch");
    f.SpeedResolution->set_item_index(1);
    typed(f.KnifeOffset, "0.030");
    // Shown as it was read: not written though the text was set again.
    f.Force->setText(f.Force->text());
    // A ";" would end the command early and start another: reported, not sent.
    typed(f.MinimumAngle, "5;wforce;1");
    ok(f);
  });
  // The rejected value yields one dialog text and no write.
  EXPECT_EQ(p.dialogs.texts(), QStringList{"minangle: value not sent, it holds \";\""});
  // All 17 variables are read during opening, in this order.
  EXPECT_EQ(p.read(), (Commands{esc("vsetting"), esc("vdownspeed"), esc("vupspeed"), esc("vforce"), esc("voffset"),
                                esc("vminangle"), esc("vholedistance"), esc("vtearsize"), esc("vacceleration"),
                                esc("vloadspeed"), esc("vloadlength"), esc("vcoordsys"), esc("vspeedres"),
                                esc("vmode"), esc("vserviceloop"), esc("voverride"), esc("vdynamicforce")}));
  // Only the two touched boxes are written, offset before speedres; SpeedResolution index 1 goes
  // out as 10.
  EXPECT_EQ(p.written(), (Commands{esc("woffset;30"), esc("wspeedres;10")}));
  EXPECT_EQ(p.frm->windowTitle(), "SetupForm");
}

TEST(SettingsPanel, SaveLoadAndRestoreDefaultButtons) {
  Panel<zel::TSetupForm> p;
  p.open([&p](zel::TSetupForm& f) {
    // Each button is checked against the commands logged since a fresh mark.
    const uint64_t m = p.cutter.mark();
    // Save Setup with nothing changed still stores the setting.
    f.SetupNumber->setText("4");
    f.SaveSetupButton->click();
    EXPECT_EQ(p.cutter.since(m), (Commands{esc("wsetting;4")}));

    const uint64_t m2 = p.cutter.mark();
    typed(f.DrawSpeed, "40");
    f.SetupNumber->setText("5");
    f.SaveSetupButton->click();
    // A touched box is written before the setting number is saved.
    EXPECT_EQ(p.cutter.since(m2), (Commands{esc("wdownspeed;40"), esc("wsetting;5")}));

    // Load Setup with no number: the command as it is, then everything read again.
    const uint64_t m3 = p.cutter.mark();
    f.SetupNumber->setText("");
    f.LoadSetupButton->click();
    const Commands load = p.cutter.since(m3);
    ASSERT_GE(load.size(), 2u);
    EXPECT_EQ(load[0], esc("cloadsetup;"));
    EXPECT_EQ(load[1], esc("vsetting"));
    // After loading, the whole read sequence runs again, from vsetting to vdynamicforce.
    EXPECT_EQ(load.back(), esc("vdynamicforce"));

    // A number that would split the command is reported, not sent.
    const uint64_t m4 = p.cutter.mark();
    f.SetupNumber->setText("2;3");
    f.SaveSetupButton->click();
    EXPECT_EQ(p.cutter.since(m4), Commands{});
    EXPECT_TRUE(p.dialogs.texts().join("|").contains("value not sent"));

    f.CancelButton->click();
  });
  // The last logged command is the final re-read from Load Setup, so Cancel added nothing.
  // downspeed 40 stays in the cutter because Save Setup wrote it.
  EXPECT_EQ(p.written().back(), esc("vdynamicforce")) << "Cancel writes nothing";
  EXPECT_EQ(p.cutter.model->variable("downspeed").value_or(""), "40");
}

TEST(SettingsPanel, RestoreDefaultRunsDiagnostic43) {
  Panel<zel::TSetupForm> p;
  p.open([](zel::TSetupForm& f) {
    f.RestoreDefaultButton->click();
    f.CancelButton->click();
  });
  // Sent without waiting for an answer: the cutter may take it in a little later.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (p.written().empty() && std::chrono::steady_clock::now() < end) zel::pump_events_for(std::chrono::milliseconds(10));
  // The loop above polls for up to five seconds, pumping events every 10 ms, before the single
  // command is checked.
  EXPECT_EQ(p.written(), Commands{esc("cdiag_run;43")});
}

TEST(SettingsPanel, DrawModeAndDynamicForceDisableTheirBoxes) {
  Panel<zel::TSetupForm> p;
  // Draw mode and a dynamic force value are set before opening, so the panel disables boxes as it
  // reads them.
  p.cutter.model->set_variable("mode", "draw");
  p.cutter.model->set_variable("dynamicforce", "1,10,300");
  p.open([](zel::TSetupForm& f) {
    EXPECT_FALSE(f.KnifeOffset->isEnabled());
    EXPECT_FALSE(f.HoleDistance->isEnabled());
    EXPECT_FALSE(f.Force->isEnabled());
    EXPECT_FALSE(f.DrawSpeed->isEnabled());
    EXPECT_TRUE(f.MoveSpeed->isEnabled());
    // Index 2 is pounce, which enables HoleDistance again; only the mode is written.
    f.Mode->set_item_index(2);
    EXPECT_TRUE(f.HoleDistance->isEnabled());
    ok(f);
  });
  EXPECT_EQ(p.written(), Commands{esc("wmode;pounce")});
}

TEST(SettingsPanel, NormalisingLeavesAnUntouchedBoxAlone) {
  Panel<zel::TSetupForm> p;
  p.cutter.model->set_variable("offset", "25");
  p.open([](zel::TSetupForm& f) {
    f.Timer1Timer();  // nothing typed: nothing normalised or marked
    EXPECT_FALSE(f.KnifeOffset->isModified());
    // setText alone does not mark the box, but the timer rewrites 0.0098 to 0.010 and the box is
    // then written as 10.
    f.TearSize->setText("0.0098");
    f.Timer1Timer();
    EXPECT_EQ(f.TearSize->text(), "0.010");
    ok(f);
  });
  EXPECT_EQ(p.written(), Commands{esc("wtearsize;10")});
}

// ----- Options -----------------------------------------------------------------------------------

TEST(OptionsPanel, ReadsInOrderAndTheHiddenMediaHeightGroupTurnsTheSensorOff) {
  Panel<zel::TOptionForm> p;
  // The sensor reads on, but its group is hidden, so OK writes off.
  p.cutter.model->set_variable("media_height_sensor", "on");
  p.open([](zel::TOptionForm& f) {
    EXPECT_EQ(f.Model->item_index(), 0);  // ZC24
    EXPECT_FALSE(f.AutoFO->isEnabled());  // Hpgl
    ok(f);
  });
  // Nine variables, read in this order.
  EXPECT_EQ(p.read(), (Commands{esc("voldoh"), esc("vautofo"), esc("vexpandmode"), esc("vlanguage"),
                                esc("vmedia_height_sensor"), esc("vhighresolution"), esc("vorigin_offset"),
                                esc("vmodel"), esc("vjoyoffset")}));
  EXPECT_EQ(p.written(), Commands{esc("wmedia_height_sensor;off")});
  EXPECT_EQ(p.frm->windowTitle(), "Options Menu");
}

TEST(OptionsPanel, ModelChangeAsksFirstAndWritesInItsPlace) {
  Panel<zel::TOptionForm> p;
  p.cutter.model->set_variable("media_height_sensor", "off");
  // The scripted answer refuses the model warning: nothing is written, and Model goes back to
  // index 0.
  p.dialogs.answers = {"no"};
  p.open([](zel::TOptionForm& f) {
    f.Model->set_item_index(3);
    ok(f);
  });
  EXPECT_EQ(p.written(), Commands{});
  EXPECT_EQ(p.frm->Model->item_index(), 0);
  EXPECT_EQ(p.dialogs.texts(), QStringList{zel::TOptionForm::model_warning});

  // A second open on the same Panel resets read_mark. With yes, the model write takes its place
  // between language and origin offset.
  p.dialogs.answers = {"yes"};
  p.open([](zel::TOptionForm& f) {
    f.OriginOffset->set_item_index(0);
    // OriginOffset 0 is on, Model 1 is ZC48, Language 1 is gerber (which enables AutoFO), and
    // JoyOffset 1 is include.
    f.Model->set_item_index(1);
    f.Language->set_item_index(1);
    EXPECT_TRUE(f.AutoFO->isEnabled());
    f.JoyOffset->set_item_index(1);
    ok(f);
  });
  EXPECT_EQ(p.written(), (Commands{esc("wlanguage;gerber"), esc("wmodel;ZC48"), esc("worigin_offset;on"),
                                   esc("wjoyoffset;include")}));
  // The simulated cutter now holds the written model.
  EXPECT_EQ(p.cutter.model->variable("model").value_or(""), "ZC48");
}

TEST(OptionsPanel, UnknownModelReadsAsOtherAndOtherSendsNothing) {
  Panel<zel::TOptionForm> p;
  // The trailing space makes the model unknown, so it shows as index 4, and OK sends nothing for
  // it.
  p.cutter.model->set_variable("model", "ZC24 ");
  p.cutter.model->set_variable("media_height_sensor", "off");
  p.open([](zel::TOptionForm& f) {
    EXPECT_EQ(f.Model->item_index(), 4);
    ok(f);
  });
  EXPECT_EQ(p.written(), Commands{});
}

// Changing Menus sets advanced and calls menus_changed at once; Cancel undoes neither and writes
// nothing.
TEST(OptionsPanel, MenusTakeEffectAtOnceEvenWhenCancelled) {
  Panel<zel::TOptionForm> p;
  int shown = 0;
  p.frm->menus_changed = [&] { ++shown; };
  p.open([](zel::TOptionForm& f) {
    f.Menus->set_item_index(1);
    EXPECT_TRUE(zel::program_settings().advanced);
    f.CancelButton->click();
  });
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(zel::program_settings().advanced);
  EXPECT_EQ(p.written(), Commands{});
}

TEST(OptionsPanel, MetricUnitsShowInEveryPanelOpenedAfterwards) {
  Panel<zel::TOptionForm> p;
  p.cutter.model->set_variable("media_height_sensor", "off");
  p.open([](zel::TOptionForm& f) {
    f.Units->set_item_index(1);
    ok(f);
  });
  EXPECT_TRUE(zel::program_settings().metric());
  EXPECT_EQ(p.written(), Commands{});  // a program setting: nothing goes to the cutter

  // A Settings panel on the same cutter: centimetres, and an untouched box is not written.
  zel::TSetupForm setup(p.access);
  // This form's modal step only clicks OK, so the panel reads, shows and closes.
  setup.modal_step = [](zel::TSetupForm& f) {
    QTimer::singleShot(0, &f, [&f] { f.OKButton->click(); });
    return f.exec();
  };
  // 10160 units is 10 inches, which shows as 25 cm.
  p.cutter.model->set_variable("loadlength", "10160");
  const uint64_t m = p.cutter.mark();
  setup.open_panel();
  EXPECT_EQ(setup.findChild<QLabel*>("RangeLoadLengthInch")->text(), "3 - 254 cm");
  EXPECT_EQ(setup.LoadLengthInch->text(), "25");
  const Commands all = p.cutter.since(m);
  // No command containing .w, the write form, reaches the cutter.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& c) { return c.find(".w") != std::string::npos; }),
            0);
}

// ----- Line Sensor Menu --------------------------------------------------------------------------

TEST(LineSensorMenu, ReadsInOrderAndUntouchedOkWritesNothingEvenWhenTheDisplayDoesNotRoundTrip) {
  Panel<zel::TLineMenuFrm> p;
  p.cutter.model->set_variable("scansensoryoffset", "4985");  // shows 4.906, which is 4984
  p.cutter.model->set_variable("scanmovebetween", "-2999");
  p.cutter.model->set_variable("scanvelocity", "25");
  p.open([](zel::TLineMenuFrm& f) {
    // 4985 units shows as 4.906 inches. Turned back, that gives 4984, yet the untouched box must
    // not be written.
    EXPECT_EQ(f.FindSensorOffsetY->text(), "4.906");
    // Scan velocity 25 shows as 2, in tens.
    EXPECT_EQ(f.FindScanVelocity->text(), "2");
    EXPECT_EQ(f.ScaleScanDirection->item_index(), 1);
    EXPECT_EQ(f.PageControl->tabText(2), "Scale");
    // FindOriginOffsetX exists but is hidden in this view.
    EXPECT_FALSE(f.FindOriginOffsetX->isVisibleTo(&f));
    ok(f);
  });
  // 23 variables are read in this order, and nothing is written.
  EXPECT_EQ(p.read(),
            (Commands{esc("vscansensorxoffset"), esc("vscansensoryoffset"), esc("vscanxoffset"), esc("vscanyoffset"),
                      esc("vscanoriginxoffset"), esc("vscanoriginyoffset"), esc("vscanmovebetween"),
                      esc("vscanlength"), esc("vscanvelocity"), esc("vsensorsize"), esc("vtarget"),
                      esc("vscalescandirection"), esc("vscandirection"), esc("vscalexscanoffset"),
                      esc("vscaleyscanoffset"), esc("vscalextargetlocation"), esc("vscaleytargetlocation"),
                      esc("vskewpoint"), esc("vskewscandirection"), esc("vskewxscanoffset"),
                      esc("vskewyscanoffset"), esc("vskewxtargetlocation"), esc("vskewytargetlocation")}));
  EXPECT_EQ(p.written(), Commands{});
}

TEST(LineSensorMenu, PairsGoXThenYWithTheUntouchedHalfKeptAndLimitsApplied) {
  Panel<zel::TLineMenuFrm> p;
  p.cutter.model->set_variable("scansensoryoffset", "1048");  // shows 1.031, which is 1047
  p.open([](zel::TLineMenuFrm& f) {
    // X typed as 1 inch becomes 1016. Y, untouched, goes out as read (1048, not 1047), so the pair
    // writes both halves, X first.
    f.FindSensorOffsetX->setText("1");
    f.ScaleXTargetLocation->setText("400");  // beyond 300 inches
    f.YSensorSize->setText("-1");            // far beyond -50
    f.TargetCount->setText("300");
    f.SkewPointRG->set_item_index(1);
    f.ScanDirection->set_item_index(3);
    ok(f);
  });
  // Limits clamp the values. 400 inches becomes 304800, which is 300 inches at 1016 per inch. The
  // sensor size Y becomes -50 while X keeps its read 10, and 300 targets become 255.
  EXPECT_EQ(p.written(),
            (Commands{esc("wscansensorxoffset;1016"), esc("wscansensoryoffset;1048"), esc("wsensorsize;10;-50"),
                      esc("wscandirection;3"), esc("wtarget;255"), esc("wscalextargetlocation;304800"),
                      esc("wscaleytargetlocation;0"), esc("wskewpoint;on")}));
}

TEST(LineSensorMenu, ScanVelocityIsShownAndWrittenInTens) {
  struct Case {
    const char* typed;
    Commands written;
  };
  // Typing 2 matches what is shown and writes nothing. 5 writes 40, 3 writes 30 and 0 writes 1, so
  // the value is ten times the typed one, held at 40 and 1 at the ends seen here.
  const Case cases[] = {
      {"2", {}},
      {"5", {esc("wscanvelocity;40")}},
      {"0", {esc("wscanvelocity;1")}},
      {"3", {esc("wscanvelocity;30")}},
  };
  Panel<zel::TLineMenuFrm> p;
  for (const Case& c : cases) {
    // Reset on each pass so every case starts from the same read value on the reopened panel.
    p.cutter.model->set_variable("scanvelocity", "25");
    p.open([&c](zel::TLineMenuFrm& f) {
      f.FindScanVelocity->setText(c.typed);
      ok(f);
    });
    EXPECT_EQ(p.written(), c.written) << c.typed;
  }
}

TEST(LineSensorMenu, MetricLabelsAndLengths) {
  Panel<zel::TLineMenuFrm> p;
  // Metric is set before opening, so lengths show in centimetres at 400 units each: 400 shows as
  // 1.000, and 0.5 writes 200.
  zel::test::set_metric(true);
  p.cutter.model->set_variable("scanlength", "400");
  p.open([](zel::TLineMenuFrm& f) {
    EXPECT_EQ(f.FindScanLength->text(), "1.000");
    EXPECT_EQ(f.range_label(f.FindScanLength)->text(), "0.02 to +2.5 cm");
    EXPECT_EQ(f.FindScanLength->toolTip(), "Length of target scan line. (Normal value 0.7 to 1.3)");
    f.FindScanLength->setText("0.5");
    ok(f);
  });
  EXPECT_EQ(p.written(), Commands{esc("wscanlength;200")});
}
