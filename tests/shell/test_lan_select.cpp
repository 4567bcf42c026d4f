/*
 * Tests the LAN selection form against discovery responders on loopback addresses. The form lists
 * each piece of discovered equipment as its address and reply, and Refresh discovers again.
 * choose_port runs the form modally and returns "Lan" plus the selected address, or no value. A
 * TLanDiscovery is built from options(port) before the form, and the form reads its equipment
 * list.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "shell/lan_select.h"
#include "sim/lan_server.h"
#include "lan_fixture.h"

using zel::TLanSelectForm;
using zel::TLanDiscovery;
using zel::sim::DiscoveryResponder;

namespace {


// Local port 0 leaves the choice of port to the system, and discovery is sent to three loopback
// addresses that responders may occupy.
zel::LanDiscoveryOptions options(uint16_t port) {
  zel::LanDiscoveryOptions o;
  o.local_port = 0;
  o.remote_port = port;
  o.broadcast_addresses = std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  return o;
}

QStringList lines(const QComboBox* cb) {
  QStringList l;
  for (int i = 0; i < cb->count(); ++i) l << cb->itemText(i);
  return l;
}

QStringList expected_lines(const TLanDiscovery& lan) {
  QStringList l;
  // Each line is the address, three spaces, and the reply.
  for (const auto& e : lan.equipment) l << QString::fromStdString(e.address + "   " + e.reply);
  return l;
}

}  // namespace

TEST(LanSelect, ControlsAndTexts) {
  // Port 1 has no responder here; only the form's controls are checked.
  TLanDiscovery lan(options(1));
  TLanSelectForm form(lan);
  EXPECT_EQ(form.windowTitle(), "Lan Select");
  EXPECT_EQ(form.findChild<QLabel*>("Label")->text(), "Select Equipment on Lan");
  struct Row {
    const char* name;
    const char* text;
    const char* hint;
  } rows[] = {
      {"LanCB", nullptr, "List of ethernet ports found"},
      {"RefreshButton", "Refresh", "refresh equipment list"},
      {"OKButton", "OK", "Change lan port to port selected in selector at left"},
      {"CancelButton", "Cancel", "Don't change selected lan port."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto* w = form.findChild<QWidget*>(r.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->toolTip(), r.hint);
    // Only rows with a text are buttons, so the cast is made just for them.
    if (r.text) {
      EXPECT_EQ(static_cast<QPushButton*>(w)->text(), r.text);
    }
  }
}

// Shown: one line per cutter in discovery order, the first selected; Refresh finds a cutter
// that came up since.
TEST(LanSelect, ListsCuttersAndRefreshes) {
  DiscoveryResponder one("127.0.0.2", 0, "PELT cutter one");
  // The second responder uses the first one's port, so a single remote port reaches both.
  DiscoveryResponder two("127.0.0.3", one.port(), "PELT cutter two");
  TLanDiscovery lan(options(one.port()));
  // Building the discovery object has already run discovery, finding both responders.
  ASSERT_EQ(lan.equipment.size(), 2u);
  TLanSelectForm form(lan);
  form.show();
  EXPECT_EQ(lines(form.LanCB), expected_lines(lan));
  EXPECT_TRUE(lines(form.LanCB).contains("127.0.0.2   PELT cutter one"));
  EXPECT_EQ(form.LanCB->currentIndex(), 0);

  DiscoveryResponder three("127.0.0.4", one.port(), "PELT cutter three");
  // The selection is moved to the second line first; after Refresh it is back on the first line.
  form.LanCB->setCurrentIndex(1);
  form.RefreshButton->click();
  ASSERT_EQ(form.LanCB->count(), 3);
  EXPECT_EQ(lines(form.LanCB), expected_lines(lan));
  EXPECT_TRUE(lines(form.LanCB).contains("127.0.0.4   PELT cutter three"));
  EXPECT_EQ(form.LanCB->currentIndex(), 0);
  EXPECT_TRUE(form.RefreshButton->isEnabled());
}

// The modal form: OK gives "Lan" + the selected address; Cancel, or OK on an empty list, gives
// nothing, so the caller keeps its port.
TEST(LanSelect, ChoosePort) {
  DiscoveryResponder one("127.0.0.2", 0, "PELT cutter one");
  DiscoveryResponder two("127.0.0.3", one.port(), "PELT cutter two");
  TLanDiscovery lan(options(one.port()));
  TLanSelectForm form(lan);
  auto run = [&](int line, bool ok) {
    // The shot is queued before choose_port starts its modal loop and runs inside it; line and ok
    // are copied, so each call clicks its own choice.
    QTimer::singleShot(0, &form, [&, line, ok] {
      ASSERT_TRUE(form.isVisible());
      if (line >= 0) form.LanCB->setCurrentIndex(line);
      (ok ? form.OKButton : form.CancelButton)->click();
    });
    return form.choose_port();
  };
  EXPECT_EQ(run(1, true), "Lan" + lan.equipment[1].address);
  EXPECT_EQ(run(0, true), "Lan" + lan.equipment[0].address);
  EXPECT_EQ(run(1, false), std::nullopt);

  // An empty list with OK still gives no value; line -1 leaves the selection untouched.
  lan.equipment.clear();
  EXPECT_EQ(run(-1, true), std::nullopt);
}
