// "&Upload Firmware" on the real main window against the simulated cutter: the image arrives,
// the transmit progress window comes and goes, and the finish message stays up, with the
// terminal showing the cutter's text, until OK is pressed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QTimer>
#include <memory>

#include "shell/no_wait.h"
#include "link/port_out.h"
#include "platform/dialogs.h"
#include "app/app_windows.h"
#include "shell/firmware_menu.h"
#include "panels/firmware_upload.h"
#include "shell/main_form.h"
#include "base/option.h"
#include "shell/progress.h"
#include "sim/cutter_model.h"
#include "sim_cutter.h"
#include "temp_home.h"

using namespace std::chrono_literals;

TEST(FirmwareMenu, UploadsAndKeepsTheTerminalRunningUnderTheFinishMessage) {
  zel::test::SimCutter cutter;
  const auto& model = cutter.model;
  // The scripted dialogs are installed before the windows are built, and the firmware menu is
  // attached before its item is triggered.
  zel::ScriptedDialogs dialogs;
  zel::set_dialogs(&dialogs);
  zel::AppWindowsOptions options;
  options.run_port = cutter.path();
  auto windows = std::make_unique<zel::AppWindows>(options);
  zel::TMainFrm* main = windows->main();
  zel::attach_firmware_menu(*main);
  auto* progress = qobject_cast<zel::TProgressFrm*>(windows->window("TProgressFrm"));
  ASSERT_NE(progress, nullptr);

  std::string image;
  // One record line is repeated until the image reaches at least 3000 bytes, and then the final
  // line is added.
  for (int i = 0; image.size() < 3000; ++i) image += ":10010000214601360121470136007EFE09D2190140\r\n";
  image += ":00000001FF\r\n";
  const QString path = zel::test::temp_home() + "/zel.hex";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image.data(), static_cast<qint64>(image.size()));
  }
  // The single answer is the file chosen at the open prompt.
  dialogs.answers = {path};
  main->EnableCharacterLogMenu->setChecked(true);
  main->EnableDebugLogMenu->setChecked(false);

  // Presses OK once the cutter's text is on the terminal behind the box.
  QString box_text;
  bool text_behind = false;
  bool progress_seen = false;
  QTimer operator_hand;
  // This runs every 20 ms while trigger blocks. It notes whether progress was ever visible, and it
  // presses OK once the done text is behind the box, or after 250 ticks (about 5 s).
  QObject::connect(&operator_hand, &QTimer::timeout, [&] {
    progress_seen = progress_seen || progress->isVisible();
    QMessageBox* box = zel::no_wait().current_box();
    if (!box) return;
    box_text = box->text();
    {
      std::lock_guard g(main->host.screen_lock);
      for (const auto& l : main->host.screen_lines)
        if (l.find(zel::FirmwareUpload::kReprogramDone) != std::string::npos) text_behind = true;
    }
    if (text_behind || box->property("waited").toInt() > 250) box->button(QMessageBox::Ok)->click();
    // The tick count is kept as a property on the box itself, so it starts at zero for each box.
    box->setProperty("waited", box->property("waited").toInt() + 1);
  });
  operator_hand.start(20);
  main->UploadFirmwareMenu->trigger();
  operator_hand.stop();

  EXPECT_EQ(box_text, zel::FirmwareUpload::kFinishText);
  EXPECT_TRUE(text_behind);
  EXPECT_TRUE(progress_seen);
  EXPECT_FALSE(progress->isVisible());
  const std::string got = model->firmware_image();
  // The model may hold bytes past the image, so only the prefix is compared.
  ASSERT_GE(got.size(), image.size());
  EXPECT_EQ(got.substr(0, image.size()), image);
  // The chosen path is kept in the program settings as firmware_directory.
  EXPECT_EQ(zel::program_settings().firmware_directory, path);
  ASSERT_NE(main->link(), nullptr);
  EXPECT_EQ(main->link()->baud(), 9600);
  EXPECT_TRUE(main->link()->char_log());
  EXPECT_FALSE(main->link()->debug_log());
  EXPECT_TRUE(main->link()->terminal_mode());

  // The windows are destroyed before the dialogs are uninstalled, so nothing reaches the scripted
  // object after this.
  windows.reset();
  zel::set_dialogs(nullptr);
}
