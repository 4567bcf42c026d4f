// The simulated cutter's side of the mark and calibration tools: the wait that answers an empty
// line at rest, the position output, jogging, and the mark scan over its printed rectangle.
#include <gtest/gtest.h>

#include "sim/cutter_model.h"

using zel::sim::CutterModel;

namespace {
const std::string E = "\x1b";
}

TEST(SimMarks, WaitAnswersZeroAfterMovesAndAnEmptyLineAtRest) {
  CutterModel m;
  EXPECT_EQ(m.feed_joined("wa;\r"), "\r\n");
  EXPECT_EQ(m.feed_joined("pa0,0;wa;\r"), "0\r\n") << "a move to where it stands is still a move";
  EXPECT_EQ(m.feed_joined("wa;\r"), "\r\n");
  EXPECT_EQ(m.feed_joined(E + ".wjogx;1:\r"), "1\r\n");
  EXPECT_EQ(m.feed_joined("wa;\r"), "0\r\n");
}

TEST(SimMarks, PositionFollowsTheJogAndIsReportedByOc) {
  CutterModel m;
  m.feed(E + ".wjog;1:\r");
  m.feed(E + ".wjogx;1:\r" + E + ".wjogx;1:\r" + E + ".wjogy;-1:\r");
  EXPECT_EQ(m.feed_joined(E + ".vposition:\r"), "2,-1\r\n");
  EXPECT_EQ(m.feed_joined("pg0;oc\r"), "2,-1,0\r\n");
  EXPECT_EQ(m.feed_joined("ap0pg0pd;pr6096,0;oc\r"), "6098,-1,1\r\n");
}

TEST(SimMarks, ScanReportsTheTargetsAndLeavesTheKnifeAtTheOrigin) {
  CutterModel m;
  m.set_variable("position", "1000,2000");
  m.feed(E + ".wsensorsize;0;0:\r");
  EXPECT_EQ(m.feed_joined("bj1;;fo3048,6096;\r"), "") << "the scan itself says nothing";
  EXPECT_EQ(m.feed_joined(E + ".vfooutput:\r"), "1017,1979,1017,8083,4077,1979\r\n");
  EXPECT_EQ(m.position(), (std::pair<long, long>{1017, 1979}));
  EXPECT_EQ(m.mark_corner(), (std::pair<long, long>{1143, 1903}));

  // A sensor size already set is taken off the edges: the rectangle reads at its true size.
  m.set_variable("position", "1000,2000");
  m.feed(E + ".wsensorsize;6;4:\r");
  m.feed("bj1;;fo3048,6096;\r");
  EXPECT_EQ(m.feed_joined(E + ".vfooutput:\r"), "1023,1983,1023,8079,4071,1983\r\n");

  auto sheet = m.mark_sheet();
  sheet.printed = false;
  m.set_mark_sheet(sheet);
  m.feed("bj1;;fo3048,6096;\r");
  EXPECT_EQ(m.feed_joined(E + ".vfooutput:\r"), "0\r\n");
  sheet.fixed_reply = "1,2,3,4,5";
  m.set_mark_sheet(sheet);
  m.feed("bj1;;fo3048,6096;\r");
  EXPECT_EQ(m.feed_joined(E + ".vfooutput:\r"), "1,2,3,4,5\r\n");
}
