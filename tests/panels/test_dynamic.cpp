// The Dynamic Force Adjust window and its tables, against the built-in simulated cutter on a
// real pseudo-terminal, with scripted operator answers.
#include <gtest/gtest.h>

#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "panels/dynamic.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "platform/dialogs.h"
#include "app/app_windows.h"
#include "shell/main_form.h"
#include "base/option.h"
#include "sim/builtin.h"
#include "sim/cutter_model.h"
#include "temp_home.h"

namespace zel {
namespace {

const std::string E = "\x1b";

// Stops at a size mismatch before indexing. Velocities are whole numbers and compare exactly;
// forces are doubles scaled from tenths (500 becomes 50.0), so they compare within 1e-9.
void expect_points(const TVelocityTable& actual, const TVelocityTable& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].velocity, expected[i].velocity) << "point " << i;
    EXPECT_NEAR(actual[i].force, expected[i].force, 1e-9) << "point " << i;
  }
}

// ----- tables without a window -------------------------------------------------------------

TEST(DynamicTable, ParsesTheCuttersReply) {
  // The reply is a point count N, then N velocity,force pairs with the force in tenths. A count
  // that is zero, empty, not a number or negative gives an empty table. For example,
  // "2,1,500,30,450" gives (1, 50.0) and (30, 45.0).
  struct Case {
    const char* reply;
    TVelocityTable expected;
  } cases[] = {
      {"0", {}},
      {"", {}},
      {"two,1,500", {}},
      {"-3,1,500", {}},
      {"2,1,500,30,450", {{1, 50.0}, {30, 45.0}}},
      // A reply cut short still gives N points; the missing ones are zero.
      {"3,1,500,30", {{1, 50.0}, {30, 0.0}, {0, 0.0}}},
      // Forces go through one decimal and are limited to 0..99.9; a velocity that is no number is 0.
      {"3,x,1234,5,-20,7,456", {{0, 99.9}, {5, 0.0}, {7, 45.6}}},
  };
  // Each failure is tagged with the reply that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    expect_points(parse_dynamic_table(c.reply), c.expected);
  }
}

// A count of two billion is capped at max_dynamic_table_points, and the missing points are zero.
// sort_and_clean then keeps one of the many zero-velocity points, so only (0, 0.0) and the real
// (1, 50.0) remain.
TEST(DynamicTable, GarbledCountStaysBounded) {
  TVelocityTable table = parse_dynamic_table("2000000000,1,500");
  EXPECT_EQ(table.size(), size_t(max_dynamic_table_points));
  sort_and_clean(table);
  expect_points(table, {{0, 0.0}, {1, 50.0}});
}

// Duplicate velocities keep their earliest entry in input order: 30 keeps 45.0 rather than 10.0,
// and 1 keeps 50.0 rather than 7.0. The survivors are then sorted ascending.
TEST(DynamicTable, SortKeepsFirstOfEachVelocity) {
  TVelocityTable table{{30, 45.0}, {1, 50.0}, {30, 10.0}, {5, 20.0}, {1, 7.0}};
  sort_and_clean(table);
  expect_points(table, {{1, 50.0}, {5, 20.0}, {30, 45.0}});
}

// The curve is extended along the slope of its end points, with forces held to 1..100. For
// "steep", the slope is 4 per unit. The left end at 0.01 would be 20 + (0.01 − 10) × 4 = −19.96,
// which becomes 1. The right end, 60 + 80 × 4 = 380, becomes 100. A single point is extended flat.
TEST(DynamicTable, GraphExtendsToBothEnds) {
  struct Case {
    const char* what;
    TVelocityTable table;
    std::vector<QPointF> expected;
  } cases[] = {
      {"empty", {}, {}},
      {"starts at 1", {{1, 50.0}, {30, 45.0}}, {{1, 50}, {30, 45}, {100, 45.0 + 70 * (45.0 - 50.0) / 29}}},
      {"one point", {{10, 40.0}}, {{1, 40}, {10, 40}, {100, 40}}},
      {"steep, limited to 1..100", {{10, 20.0}, {20, 60.0}}, {{0.01, 1}, {10, 20}, {20, 60}, {100, 100}}},
      {"ends at 100", {{5, 50.0}, {100, 40.0}}, {{0.01, 50.0 + (0.01 - 5) * (-10.0 / 95)}, {5, 50}, {100, 40}}},
      // A garbled reply's velocities: their difference does not fit an int.
      {"velocities far apart",
       {{-2147483647 - 1, 10.0}, {0, 20.0}},
       {{-2147483648.0, 10}, {0, 20}, {100, 10.0 + (100.0 + 2147483648.0) * (10.0 / 2147483648.0)}}},
  };
  // Both coordinates of every point are checked to 1e-9, because the extended ends come from
  // floating-point slopes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<QPointF> points = dynamic_graph_points(c.table);
    ASSERT_EQ(points.size(), c.expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].x(), c.expected[i].x(), 1e-9) << i;
      EXPECT_NEAR(points[i].y(), c.expected[i].y(), 1e-9) << i;
    }
  }
  // The figure an operator sees at the right edge.
  EXPECT_NEAR(dynamic_graph_points({{1, 50.0}, {30, 45.0}}).back().y(), 32.9, 0.05);
}

// The real link to the simulated cutter, noting the reply time-out of every exchange.
class TimeoutNotingLink : public TPortOut {
 public:
  // The link opens the port "sim", the same built-in simulator the fixture's host uses, so only
  // the recording below differs from the normal link.
  explicit TimeoutNotingLink(TLinkHost* host) : TPortOut("sim", 9600, 0, 8, 0, 20000, false, host) {}
  // Records the time-out in force when each command goes out, then sends it unchanged. A test can
  // then see which exchange ran under which reply time-out.
  zel::LinkResult send_command(const std::string& command, int max_length) override {
    timeouts.emplace_back(command, timeout());
    return TPortOut::send_command(command, max_length);
  }
  // Commands paired with their time-outs, in send order.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> timeouts;
};

// ----- the window ----------------------------------------------------------------------------

class DynamicWindow : public ::testing::Test {
 protected:
  // The scripted dialogs are installed before anything can ask a question. The built-in simulator
  // starts before the link opens. The cutter is then given a known table (velocities 1 and 30,
  // forces 50.0 and 45.0), draw speed 50, setting 3 and no faults. The test stops here unless the
  // shared link is open.
  void SetUp() override {
    set_dialogs(&dialogs_);
    program_settings().load();
    host_.port_name = "sim";
    sim::start_builtin_serial();
    cutter_ = sim::builtin_model();
    ASSERT_NE(cutter_, nullptr);
    cutter_->set_variable("dynamicforce", "2,1,500,30,450");
    cutter_->set_variable("downspeed", "50");
    cutter_->set_variable("setting", "3");
    cutter_->set_faults({});
    ASSERT_NE(ensure_link(), nullptr);
    ASSERT_TRUE(ensure_link()->is_open());
  }

  // Every escape command the cutter got since the mark, as sent (with its closing ":").
  std::vector<std::string> commands_since(uint64_t mark) const {
    // Text records are skipped. The stored raw bytes lack the closing ":", so it is added back to
    // match the command as sent.
    std::vector<std::string> out;
    for (const sim::Received& r : cutter_->received_since(mark))
      if (r.kind != sim::Received::Kind::text) out.push_back(r.raw + ":");
    return out;
  }

  // The point list exactly as shown, one entry per row, such as "v = 1 F = 50.0".
  static QStringList point_lines(const TDynamicForm& form) {
    QStringList lines;
    for (int i = 0; i < form.Points->count(); ++i) lines << form.Points->item(i)->text();
    return lines;
  }

  // Material names in combo-box order. "Cutter" comes first and stands for the table held on the
  // cutter.
  static QStringList material_names(const TDynamicForm& form) {
    QStringList names;
    for (int i = 0; i < form.Material->count(); ++i) names << form.Material->itemText(i);
    return names;
  }

  // The scripted dialogs answer questions from answers in order and keep every dialog shown, so
  // tests can check the texts.
  ScriptedDialogs dialogs_;
  TLinkHost host_;
  sim::CutterModel* cutter_ = nullptr;
};

// Showing the window must read the cutter's table and draw speed, restore the saved position and
// select "Cutter".
TEST_F(DynamicWindow, ShowReadsTheCuttersTable) {
  program_settings().dynamic_left = 70;
  program_settings().dynamic_top = 55;
  TDynamicForm form;
  // The mark is taken after construction and before show, so the commands checked are exactly
  // those that show sends.
  const uint64_t mark = cutter_->received_count();
  form.show();

  EXPECT_EQ(form.windowTitle(), "Dynamic Force Adjust Setup");
  EXPECT_EQ(form.pos(), QPoint(70, 55));
  EXPECT_EQ(commands_since(mark), (std::vector<std::string>{E + ".vdynamicforce:", E + ".vdownspeed:"}));
  EXPECT_EQ(material_names(form), (QStringList{"Cutter", "Kapton", "Window Tint"}));
  EXPECT_EQ(form.Material->currentIndex(), 0);
  EXPECT_EQ(point_lines(form), (QStringList{"v = 1 F = 50.0", "v = 30 F = 45.0"}));
  EXPECT_EQ(form.DrawSpeed->text(), "50");
  // The draw speed read from the cutter is also kept in the first slot of draw_speeds, the one
  // that goes with "Cutter" at index 0.
  EXPECT_EQ(program_settings().draw_speeds[0], 50);
  EXPECT_FALSE(form.pending_send());

  const QList<QPointF> graph = form.force_series()->points();
  ASSERT_EQ(graph.size(), 3);
  EXPECT_EQ(graph[0], QPointF(1, 50));
  EXPECT_EQ(graph[1], QPointF(30, 45));
  EXPECT_EQ(graph[2].x(), 100);
  // 45 + 70 × (45 − 50) / 29 ≈ 32.93, the slope of the two points carried on to velocity 100.
  EXPECT_NEAR(graph[2].y(), 32.93, 0.01);
  EXPECT_GE(form.Chart->minimumHeight(), 200);
  EXPECT_TRUE(form.dynamic_force_on());

  // An empty table: dynamic force is off and the graph is empty.
  cutter_->set_variable("dynamicforce", "0");
  // The free function reads the cutter again, so it already sees the new empty table.
  EXPECT_FALSE(dynamic_force_on());
  EXPECT_FALSE(form.dynamic_force_on());
  // Selecting another material and then "Cutter" again refills the list and graph from the cutter,
  // now with no points.
  form.Material->setCurrentIndex(1);
  form.Material->setCurrentIndex(0);
  EXPECT_EQ(form.Points->count(), 0);
  EXPECT_EQ(form.force_series()->count(), 0);
}

// A 20-point reply longer than 80 characters is cut short. The error flag is raised, but the count
// of 20 is kept: the first pair (5, 499) gives 49.9, and the lost trailing points are zero.
TEST_F(DynamicWindow, OverlongReplyIsCutButKeepsItsCount) {
  std::string reply = "20";
  // Point v is at velocity 5v with force 500 − v tenths, so every pair differs.
  for (int v = 1; v <= 20; ++v) reply += "," + std::to_string(v * 5) + "," + std::to_string(500 - v);
  ASSERT_GT(reply.size(), 80u);
  cutter_->set_variable("dynamicforce", reply);

  TPortOut* link = get_link();
  const TVelocityTable table = read_dynamic_table(link);
  EXPECT_TRUE(link->error_flag());
  ASSERT_EQ(table.size(), 20u);
  EXPECT_EQ(table[0].velocity, 5);
  EXPECT_NEAR(table[0].force, 49.9, 1e-9);
  EXPECT_EQ(table.back().velocity, 0);
  EXPECT_EQ(table.back().force, 0.0);
}

// On "Cutter", Add inserts the point, sorts, writes the whole table in tenths and then the draw
// speed, and asks whether to save in the cutter's memory.
TEST_F(DynamicWindow, AddOnCutterSendsTheSortedTable) {
  struct Case {
    const char* velocity;
    const char* power;
    std::string sent;
    QStringList shown;
  } cases[] = {
      {"30", "40", E + ".wdynamicforce;2;1;500;30;400;:", {"v = 1 F = 50.0", "v = 30 F = 40.0"}},
      {"10", "48", E + ".wdynamicforce;3;1;500;10;480;30;450;:",
       {"v = 1 F = 50.0", "v = 10 F = 48.0", "v = 30 F = 45.0"}},
      // Limited on entry: velocity to 1..100, force to 0..99.9.
      {"250", "150", E + ".wdynamicforce;3;1;500;30;450;100;999;:",
       {"v = 1 F = 50.0", "v = 30 F = 45.0", "v = 100 F = 99.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.velocity);
    // The cutter's table is reset for each case, because the previous case's Add changed it.
    cutter_->set_variable("dynamicforce", "2,1,500,30,450");
    dialogs_.shown.clear();
    TDynamicForm form;
    form.show();
    // The mark comes after show, so the first command checked is the table write, not the reads.
    const uint64_t mark = cutter_->received_count();
    form.Velocity->setText(c.velocity);
    form.Power->setText(c.power);
    form.AddButton->click();

    const std::vector<std::string> sent = commands_since(mark);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], c.sent);
    EXPECT_EQ(sent[1], E + ".wdownspeed;50:");
    EXPECT_EQ(dialogs_.texts(), QStringList{"Save in current setting in eerom on cutter?"});
    EXPECT_EQ(point_lines(form), c.shown);
    EXPECT_EQ(form.Material->currentIndex(), 0);
  }
}

TEST_F(DynamicWindow, SendMaterialStoresTheSettingUnderALongTimeOut) {
  // The fixture's link lets the device go first: a device in use is not opened a second time.
  host_.free_link();
  // set_link returns the link it installed, which is known to be a TimeoutNotingLink, so the cast
  // is sound.
  auto* link = static_cast<TimeoutNotingLink*>(host_.set_link(std::make_unique<TimeoutNotingLink>(&host_)));
  ASSERT_TRUE(link->is_open());
  cutter_->set_variable("dynamicforce", "0");
  TDynamicForm form;
  form.show();
  // Choosing a stored material marks it pending and loads its own draw speed, 10.
  form.Material->setCurrentIndex(1);  // Kapton
  EXPECT_TRUE(form.pending_send());
  EXPECT_EQ(form.DrawSpeed->text(), "10");
  form.DrawSpeed->setText("35");

  // "yes" answers the save question. The sequence is: write the table, write the draw speed, read
  // the current setting (3), store into it, then read the table and draw speed back to refresh
  // "Cutter".
  dialogs_.answers = {"yes"};
  const uint64_t mark = cutter_->received_count();
  form.SendPowerButton->click();

  const std::vector<std::string> expected{
      E + ".wdynamicforce;2;1;500;30;450;:", E + ".wdownspeed;35:", E + ".vsetting:", E + ".wsetting;3:",
      E + ".vdynamicforce:", E + ".vdownspeed:"};
  EXPECT_EQ(commands_since(mark), expected);
  EXPECT_EQ(cutter_->variable("dynamicforce"), "2,1,500,30,450");
  // Only the store into the cutter's memory waits up to 20 s.
  for (const auto& [command, timeout] : link->timeouts)
    EXPECT_EQ(timeout, std::chrono::milliseconds(command == E + ".wsetting;3:" ? 20000 : 2000)) << command;
  // After the store, the link's time-out is back to the normal 2 s.
  EXPECT_EQ(link->timeout(), std::chrono::milliseconds(2000));
  EXPECT_FALSE(form.pending_send());
  // Filled again: "Cutter" shows what it now holds.
  EXPECT_EQ(form.Material->currentIndex(), 0);
  EXPECT_EQ(point_lines(form), (QStringList{"v = 1 F = 50.0", "v = 30 F = 45.0"}));
  EXPECT_EQ(form.DrawSpeed->text(), "35");

  // Answered No, nothing is stored in the cutter's memory.
  form.Material->setCurrentIndex(2);
  // Answering "no" skips both reading and storing the setting; the table and draw speed may still
  // be sent.
  dialogs_.answers = {"no"};
  const uint64_t second = cutter_->received_count();
  form.SendPowerButton->click();
  for (const std::string& c : commands_since(second)) EXPECT_EQ(c.find("setting"), std::string::npos) << c;
}

// The typed draw speed must not end the command early or start a command of its own.
TEST_F(DynamicWindow, TypedDrawSpeedCannotSplitTheCommand) {
  TDynamicForm form;
  form.show();
  form.DrawSpeed->setText("60:\x1b.wsetting;1");
  const uint64_t mark = cutter_->received_count();
  form.SendPowerButton->click();
  const std::vector<std::string> sent = commands_since(mark);
  ASSERT_GE(sent.size(), 2u);
  // The ":", ESC and ";" typed in the box are dropped, leaving "60.wsetting1" inside the one
  // draw-speed command. sent[0] is the table write.
  EXPECT_EQ(sent[1], E + ".wdownspeed;60.wsetting1:");
  for (const std::string& c : sent) EXPECT_NE(c, E + ".wsetting;1:");
}

// A typed name not in the list becomes a new material, selected at the end. Its point is kept
// locally and marked pending, not sent.
TEST_F(DynamicWindow, TypedMaterialIsCreatedAndSurvivesARestart) {
  TDynamicForm form;
  form.show();
  const uint64_t mark = cutter_->received_count();
  form.Material->setEditText("Foil/Gold");
  form.DrawSpeed->setText("15");
  form.Velocity->setText("20");
  form.Power->setText("33.3");
  form.AddButton->click();

  EXPECT_EQ(material_names(form), (QStringList{"Cutter", "Kapton", "Window Tint", "Foil/Gold"}));
  EXPECT_EQ(form.Material->currentIndex(), 3);
  EXPECT_EQ(point_lines(form), QStringList{"v = 20 F = 33.3"});
  EXPECT_EQ(form.DrawSpeed->text(), "15");
  EXPECT_TRUE(form.pending_send());
  // Nothing was written to the cutter's table while the new material was edited.
  for (const std::string& c : commands_since(mark)) EXPECT_EQ(c.find("dynamicforce"), std::string::npos) << c;

  // Adding under an existing name edits that material rather than making a second one.
  form.Material->setCurrentIndex(0);
  // Typing an existing name selects that material (index 1) and adds the point there, so the count
  // stays at 4.
  form.Material->setEditText("Kapton");
  form.Velocity->setText("60");
  form.Power->setText("20");
  form.AddButton->click();
  EXPECT_EQ(form.Material->count(), 4);
  EXPECT_EQ(form.Material->currentIndex(), 1);
  EXPECT_EQ(point_lines(form), (QStringList{"v = 1 F = 50.0", "v = 30 F = 45.0", "v = 60 F = 20.0"}));

  // The move and the "no" to the send question let the close go through and save the position.
  form.move(123, 77);
  dialogs_.answers = {"no"};
  EXPECT_TRUE(form.close());
  EXPECT_EQ(dialogs_.texts().last(), "Send force to cutter?");

  // A fresh Toption loads what was saved. This shows that the position, the new material with its
  // point and draw speed, and Kapton's third point all persist.
  Toption restarted;
  EXPECT_EQ(restarted.dynamic_left, 123);
  EXPECT_EQ(restarted.dynamic_top, 77);
  const int foil = restarted.find_material("Foil/Gold");
  ASSERT_GE(foil, 0);
  expect_points(restarted.materials[size_t(foil)].points, {{20, 33.3}});
  EXPECT_EQ(restarted.material_draw_speed(size_t(foil)), 15);
  const int kapton = restarted.find_material("Kapton");
  ASSERT_GE(kapton, 0);
  EXPECT_EQ(restarted.materials[size_t(kapton)].points.size(), 3u);

  // The "/" in the name becomes "_" in the file name. The file holds the table write alone: 1
  // point, velocity 20, force 333 tenths.
  QFile profile(restarted.directory + "Foil_Gold.fp");
  ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
  EXPECT_EQ(profile.readAll().toStdString(), E + ".wdynamicforce;1;20;333;:");
}

// Closing with a pending material asks first whether to send it. Only "yes" writes the table, here
// the same values as the fixture's, to the cutter.
TEST_F(DynamicWindow, CloseAsksToSendAPendingMaterial) {
  struct Case {
    const char* answer;
    bool sent;
  } cases[] = {{"yes", true}, {"no", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    cutter_->set_variable("dynamicforce", "0");
    dialogs_.shown.clear();
    TDynamicForm form;
    form.show();
    form.Material->setCurrentIndex(2);  // Window Tint
    // The second answer covers the memory-save question that follows a send; with "no" first it is
    // left unused.
    dialogs_.answers = {c.answer, "no"};
    const uint64_t mark = cutter_->received_count();
    EXPECT_TRUE(form.close());
    ASSERT_FALSE(dialogs_.texts().isEmpty());
    EXPECT_EQ(dialogs_.texts().first(), "Send force to cutter?");
    const std::vector<std::string> sent = commands_since(mark);
    const bool table_sent =
        std::find(sent.begin(), sent.end(), E + ".wdynamicforce;2;1;500;30;450;:") != sent.end();
    EXPECT_EQ(table_sent, c.sent);
    EXPECT_EQ(cutter_->variable("dynamicforce"), c.sent ? "2,1,500,30,450" : "0");
  }

  // With "Cutter" on screen nothing is pending and no question is asked.
  dialogs_.shown.clear();
  // With "Cutter" selected nothing is pending, so close asks nothing.
  TDynamicForm form;
  form.show();
  EXPECT_TRUE(form.close());
  EXPECT_EQ(dialogs_.count("Send force to cutter?"), 0);
}

// Selecting a row and calling PointsClick loads that point into the boxes; Update and Delete then
// act on the selected row.
TEST_F(DynamicWindow, EditsThePointsOfAMaterial) {
  TDynamicForm form;
  form.show();
  form.Material->setCurrentIndex(1);  // Kapton: (1, 50.0), (30, 45.0)
  const uint64_t mark = cutter_->received_count();

  form.Points->setCurrentRow(1);
  form.PointsClick();
  // The force is shown with one decimal, as in the list.
  EXPECT_EQ(form.Power->text(), "45.0");
  EXPECT_EQ(form.Velocity->text(), "30");

  // Row 0, (1, 50.0), becomes (40, 12.5), which the sort then moves after (30, 45.0).
  form.Points->setCurrentRow(0);
  form.Velocity->setText("40");
  form.Power->setText("12.5");
  form.UpdateButton->click();
  // Sorted again after the edit.
  EXPECT_EQ(point_lines(form), (QStringList{"v = 30 F = 45.0", "v = 40 F = 12.5"}));

  // After the re-sort, row 0 is (30, 45.0).
  form.Points->setCurrentRow(0);
  form.DeleteButton->click();
  EXPECT_EQ(point_lines(form), QStringList{"v = 40 F = 12.5"});
  // Editing a stored material asks nothing and writes no table to the cutter.
  EXPECT_TRUE(dialogs_.shown.empty());
  for (const std::string& c : commands_since(mark)) EXPECT_EQ(c.find("dynamicforce"), std::string::npos) << c;

  // The graph follows: one point is extended flat to 1 and 100.
  const QList<QPointF> graph = form.force_series()->points();
  // One remaining point is drawn flat from 1 to 100.
  EXPECT_EQ(graph, (QList<QPointF>{{1, 12.5}, {40, 12.5}, {100, 12.5}}));
}

// Each refusal shows one message and leaves Kapton's two points untouched.
TEST_F(DynamicWindow, RefusesWhatItCannotDo) {
  TDynamicForm form;
  form.show();
  form.Material->setCurrentIndex(1);
  struct Case {
    const char* what;
    int row;
    const char* velocity;
    // A pointer to a member selects which of the form's buttons each case clicks.
    QPushButton* TDynamicForm::*button;
    const char* message;
  } cases[] = {
      {"add, no number", 0, "ten", &TDynamicForm::AddButton, "The velocity box does not contain a valid value"},
      {"add, fraction", 0, "10.5", &TDynamicForm::AddButton, "The velocity box does not contain a valid value"},
      {"update, no number", 0, "", &TDynamicForm::UpdateButton, "The velocity box does not contain a valid value"},
      {"delete, no point", -1, "10", &TDynamicForm::DeleteButton, "Select a point to delete"},
      {"update, no point", -1, "10", &TDynamicForm::UpdateButton, "Select a point to update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs_.shown.clear();
    // Row −1 clears the selection.
    form.Points->setCurrentRow(c.row);
    form.Velocity->setText(c.velocity);
    (form.*c.button)->click();
    EXPECT_EQ(dialogs_.texts(), QStringList{c.message});
    EXPECT_EQ(point_lines(form), (QStringList{"v = 1 F = 50.0", "v = 30 F = 45.0"}));
  }

  // A line still highlighted for Kapton names no point of a material just typed.
  dialogs_.shown.clear();
  // The highlighted row belonged to Kapton. After a new name is typed, that name becomes a new
  // empty material at the end, so there is nothing to delete and Kapton keeps both points.
  form.Points->setCurrentRow(1);
  form.Material->setEditText("Fresh");
  form.DeleteButton->click();
  EXPECT_EQ(dialogs_.texts(), QStringList{"Select a point to delete"});
  EXPECT_EQ(form.materials().back().name, "Fresh");
  EXPECT_TRUE(form.materials().back().points.empty());
  EXPECT_EQ(form.materials()[1].points.size(), 2u);
}

TEST_F(DynamicWindow, MovesTheCurve) {
  struct Case {
    QString answer;
    TVelocityTable expected;
  } cases[] = {
      {"-10", {{1, 40.0}, {30, 35.0}}},
      {"\x18", {{1, 55.0}, {30, 50.0}}},  // cancelled: the default 5
      {"60", {{1, 110.0}, {30, 105.0}}},  // no limit on the way up
  };
  // Each case starts from a new form with Kapton selected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    dialogs_.shown.clear();
    TDynamicForm form;
    form.show();
    form.Material->setCurrentIndex(1);
    dialogs_.answers = {c.answer};
    form.MoveForceUpDown->trigger();
    ASSERT_FALSE(dialogs_.shown.empty());
    EXPECT_EQ(dialogs_.shown[0].caption, "Enter an amount to move graph up or down");
    EXPECT_EQ(dialogs_.shown[0].text, "Amount to move Graph Up");
    expect_points(form.materials()[1].points, c.expected);
  }

  // On "Cutter" the moved curve goes to the cutter, forces in tenths limited to 999.
  TDynamicForm form;
  form.show();
  dialogs_.answers = {"60", "no"};
  const uint64_t mark = cutter_->received_count();
  form.MoveForceUpDown->trigger();
  const std::vector<std::string> sent = commands_since(mark);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], E + ".wdynamicforce;2;1;999;30;999;:");
}

// This runs the whole program against the built-in simulator. Blocking the main timer's signals
// leaves only the steps shown here to act.
TEST(DynamicWindowInProgram, MenuItemShowsTheWindowOnTheCutter) {
  ScriptedDialogs answers;
  set_dialogs(&answers);
  sim::start_builtin_serial();
  sim::builtin_model()->set_variable("dynamicforce", "1,20,300");
  AppWindowsOptions options;
  options.run_port = "sim";
  AppWindows windows(options);
  TMainFrm& main = *windows.main();
  main.Timer->blockSignals(true);
  main.FormActivate();

  // The window exists but stays hidden until its menu item is triggered. Showing it then reads the
  // cutter's one point, 20 and 300 tenths.
  auto* form = qobject_cast<TDynamicForm*>(windows.window("TDynamicForm"));
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->isVisible());
  main.item("DynamicPowerAdjustMenu")->trigger();
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(form->Points->count(), 1);
  EXPECT_EQ(form->Points->item(0)->text(), "v = 20 F = 30.0");
  // The main form and the window share one link.
  EXPECT_EQ(main.link(), ensure_link());
}

// Renders the window and looks for a strongly red pixel as evidence that the force line was drawn.
TEST_F(DynamicWindow, Picture) {
  TDynamicForm form;
  form.resize(820, 460);
  form.show();
  const QImage picture = form.grab().toImage();
  ASSERT_FALSE(picture.isNull());
  EXPECT_GE(picture.height(), form.Chart->minimumHeight());
  // The red force line is drawn.
  bool red = false;
  for (int y = 0; y < picture.height() && !red; ++y)
    for (int x = 0; x < picture.width() && !red; ++x) {
      const QColor c = picture.pixelColor(x, y);
      red = c.red() > 200 && c.green() < 60 && c.blue() < 60;
    }
  EXPECT_TRUE(red);
  // The picture is saved only when the environment variable names a path.
  if (const char* path = std::getenv("ZEL_DYNAMIC_PICTURE")) picture.save(QString::fromLocal8Bit(path));
}

}  // namespace
}  // namespace zel
