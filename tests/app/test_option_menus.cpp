// The "Settings", "Options" and "Line Sensor Menu" items of the desktop program: each opens its
// panel against the simulated cutter, and the Options panel's menu level shows at once in the
// main window and the other panels.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "base/option.h"
#include "panels/line_menu.h"
#include "panels/option_form.h"
#include "panels/setup_form.h"
#include "sim/cutter_model.h"
#include "sim/pty_server.h"
#include "../shell/test_main_form_fixture.h"

namespace {

class OptionMenus : public zel::test::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // Turned off before start(), so every panel is built with the normal menus.
    zel::program_settings().advanced = false;
    zel::AppWindowsOptions options;
    options.run_port = server.slave_path();
    server.start();
    start(options);
  }
  std::string first_since(uint64_t mark) const {
    const auto r = model->received_since(mark);
    // Gives an empty string when the cutter received nothing after `mark`.
    return r.empty() ? std::string() : r.front().raw;
  }
  template <class T>
  T* window(const char* name) {
    // qobject_cast gives null when the named window is missing or is not a T, which the test's
    // ASSERT catches.
    return qobject_cast<T*>(windows->window(name));
  }
  std::shared_ptr<zel::sim::CutterModel> model = std::make_shared<zel::sim::CutterModel>();
  zel::sim::PtyServer server{model};
};

template <class F>
void cancel_when_modal(F* f) {
  // Replaces the form's modal step. The zero-delay timer is queued before exec(), so it fires
  // inside the modal loop and clicks Cancel, ending the dialog without blocking the test.
  f->modal_step = [](F& w) {
    QTimer::singleShot(0, &w, [&w] { w.CancelButton->click(); });
    return w.exec();
  };
}

}  // namespace

TEST_F(OptionMenus, EachItemOpensItsPanelAndMenusShowAtOnce) {
  auto* setup = window<zel::TSetupForm>("TSetupForm");
  auto* options = window<zel::TOptionForm>("TOptionForm");
  auto* line = window<zel::TLineMenuFrm>("TLineMenuFrm");
  ASSERT_TRUE(setup && options && line);
  cancel_when_modal(setup);
  cancel_when_modal(line);

  const std::pair<QAction*, const char*> items[] = {
      {main().SettingsMenu, "\x1b.vsetting"}, {main().LineSensorMenu1, "\x1b.vscansensorxoffset"}};
  // Each item must open its panel, and the first command the cutter receives must be the one
  // listed with that item.
  for (const auto& [item, first] : items) {
    const uint64_t mark = model->received_count();
    item->trigger();
    EXPECT_EQ(first_since(mark), first) << item->text().toStdString();
  }

  // Normal menus hide the advanced controls of the panels too.
  EXPECT_FALSE(setup->DynamicForce->isVisibleTo(setup));
  EXPECT_FALSE(line->ScanDirection->isVisibleTo(line));
  EXPECT_FALSE(main().DynamicPowerAdjustMenu->isVisible());

  bool advanced_while_open = false;
  // Switches to menu level 1 while Options is still open. The main window and the Setup panel are
  // checked before Cancel is clicked, which shows the change applies at once rather than only when
  // the dialog closes.
  options->modal_step = [&](zel::TOptionForm& w) {
    QTimer::singleShot(0, &w, [&] {
      w.Menus->set_item_index(1);
      advanced_while_open = main().DynamicPowerAdjustMenu->isVisible() && setup->DynamicForce->isVisibleTo(setup);
      w.CancelButton->click();
    });
    return w.exec();
  };
  const uint64_t mark = model->received_count();
  main().OptionsMenu->trigger();
  EXPECT_EQ(first_since(mark), "\x1b.voldoh");
  EXPECT_TRUE(advanced_while_open);
  // Even after Cancel, this Options control remains visible.
  EXPECT_TRUE(options->AutocadOHCommand->isVisibleTo(options));
}
