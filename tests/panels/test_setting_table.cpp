// The settings table on its own: an edit box, a radio group and a check box bound to catalogue
// variables, read from and written to a simulated cutter on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>

#include "panels/catalogue.h"
#include "panels/setting_table.h"
#include "sim_cutter.h"

using zel::TSettingTable;
using zel::test::esc;
using Commands = std::vector<std::string>;

TEST(SettingTable, ReadsEveryRowAndWritesWhatChangedInWriteOrder) {
  zel::test::LinkedSimCutter cutter;
  zel::test::set_metric(false);
  QWidget panel;
  auto* offset = new QLineEdit(&panel);
  auto* height = new QLineEdit(&panel);
  auto* mode = new zel::TRadioGroup(" Mode", {"Cut", "Draw", "Pounce"}, &panel);
  auto* allow = new QCheckBox(&panel);
  zel::TVariableAccess access;
  TSettingTable table(access);
  int mode_rule_runs = 0;
  table.add({.variable = "offset", .control = offset, .write_order = 2, .when = TSettingTable::Write::when_modified});
  table.add({.variable = "mode", .control = mode, .write_order = 1, .rule = [&] { ++mode_rule_runs; }});
  table.add({.variable = "allowspeed", .control = allow, .write_order = 3});
  table.add({.variable = "height", .control = height, .when = TSettingTable::Write::never});

  uint64_t mark = cutter.mark();
  table.read_all();
  EXPECT_EQ(cutter.since(mark), (Commands{esc("voffset"), esc("vmode"), esc("vallowspeed"), esc("vheight")}));
  EXPECT_EQ(offset->text(), "0.025");
  EXPECT_EQ(mode->item_index(), 0);
  EXPECT_FALSE(allow->isChecked());
  EXPECT_EQ(height->text(), "24.00");
  EXPECT_EQ(mode_rule_runs, 1);

  // A text set without the modified mark is no change for a row that goes by the mark, and a
  // row that is only shown is never written.
  offset->setText("0.05");
  height->setText("1");
  mark = cutter.mark();
  table.write_changed();
  EXPECT_EQ(cutter.since(mark), Commands{});

  offset->setModified(true);
  allow->setChecked(true);
  zel::set_control_value(mode, " pounce ");  // captions match without blanks and case
  EXPECT_EQ(mode->item_index(), 2);
  mark = cutter.mark();
  table.write_changed();
  EXPECT_EQ(cutter.since(mark), (Commands{esc("wmode;pounce"), esc("woffset;51"), esc("wallowspeed;on")}));
  EXPECT_FALSE(offset->isModified());
  EXPECT_EQ(table.last_value(mode), "Pounce");

  // A group with nothing chosen has nothing to send.
  mode->set_item_index(-1);
  mark = cutter.mark();
  table.write_changed();
  EXPECT_EQ(cutter.since(mark), Commands{});
}
