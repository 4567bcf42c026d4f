/*
 * Checks the program's pictures, the splash form, the About dialog and the build text. The JPEG
 * resources decode at fixed sizes and are not blank. The splash shows its decoded picture, stays
 * on top without a frame, centres on a given window or on the primary screen, and hides by itself
 * after each showing. The About dialog writes the build text into its version label whenever it is
 * activated. build_text ends in the compiler date turned into year-month-day.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <chrono>
#include <functional>

#include "platform/event_pump.h"
#include "shell/about_dlg.h"
#include "base/build_info.h"
#include "shell/splash.h"
#include "helpers.h"

using zel::test::pump_until;

namespace {

using namespace std::chrono_literals;

// A plain window at fixed geometry for the dialogs to centre on. The constructor pumps events
// until it is visible, so its frame geometry is settled before any centring is compared.
struct MainStandIn {
  QWidget window;
  MainStandIn() {
    window.setGeometry(120, 80, 800, 600);
    window.show();
    pump_until([&] { return window.isVisible(); });
  }
};

// Each resource must read as JPEG at its listed size; on a decode failure the reader's error
// string is printed.
TEST(ProgramPictures, EveryPictureDecodesFromItsJpegResource) {
  zel::init_pictures();
  const struct {
    const char* path;
    QSize size;
  } pictures[] = {
      {":/splash.jpg", {560, 340}},
      {":/cal_to_print.jpg", {640, 420}},
      {":/tuning_equation.jpg", {840, 410}},
  };
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.path);
    QImageReader reader(p.path);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), p.size);
    // A drawing, not a blank: the corner and the middle differ.
    EXPECT_NE(image.pixel(2, 2), image.pixel(image.width() / 2, image.height() * 3 / 4));
  }
  // The icon is a PNG and is only checked for loading.
  EXPECT_FALSE(QPixmap(":/zel-vuduvo-dodud-256.png").isNull());
}

TEST(SplashForm, ShowsTheDecodedJpegPicture) {
  zel::TSplashForm splash;
  EXPECT_EQ(splash.picture_format(), QByteArray("jpeg"));
  ASSERT_FALSE(splash.picture().isNull());
  EXPECT_EQ(splash.picture().size(), QSize(560, 340));
  const QPixmap shown = splash.Image1->pixmap();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), splash.picture().size());
  // One pixel inside the 560 by 340 picture must match the decoded picture, so the label shows the
  // same image, not a changed copy.
  EXPECT_EQ(shown.toImage().pixel(280, 60), splash.picture().pixel(280, 60));
}

TEST(SplashForm, CentresOnTheWindowStaysOnTopAndClosesItself) {
  MainStandIn main;
  zel::TSplashForm splash(&main.window);
  EXPECT_TRUE(splash.isWindow());
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);

  // Shown twice: the window is created once and reused, and each showing ends by itself.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    splash.show_centred(&main.window);
    ASSERT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.frameGeometry().center(), main.window.frameGeometry().center());
    // pump_until runs events until the splash has hidden. A false result means it stayed on
    // screen.
    EXPECT_TRUE(pump_until([&] { return !splash.isVisible(); })) << "splash still shown";
  }
}

TEST(SplashForm, WithoutAWindowItCentresOnTheScreen) {
  zel::TSplashForm splash;
  // With no window given, the splash centres on the primary screen's available area. It is closed
  // here rather than left to hide by itself.
  splash.show_centred(nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(splash.frameGeometry().center(), screen.center());
  splash.close();
}

TEST(AboutForm, SetsTheBuildTextOnEveryActivation) {
  MainStandIn main;
  zel::TAboutFrm about(&main.window);
  EXPECT_EQ(about.windowTitle(), QString("About Zel Vuduvo Dodud"));
  EXPECT_FALSE(about.ProgramIcon->pixmap().isNull());
  const QString build = QString::fromStdString(zel::build_text());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The label is set to "stale" each round, so only an activation of the About window can bring
    // the build text back.
    about.Version->setText("stale");
    if (round == 1) {
      // Back to the main window, then to the About window again.
      main.window.activateWindow();
      ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &main.window; }));
      // While the main window is active the label keeps "stale", showing the text is written on
      // activation and not at some other time.
      EXPECT_EQ(about.Version->text(), QString("stale"));
      about.activateWindow();
    } else {
      about.show_centred(&main.window);
      EXPECT_EQ(about.frameGeometry().center(), main.window.frameGeometry().center());
    }
    EXPECT_TRUE(pump_until([&] { return about.Version->text() == build; }))
        << about.Version->text().toStdString();
  }
  about.OKButton->click();
  EXPECT_FALSE(about.isVisible());
  // OK closes the dialog with the Accepted result.
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(BuildInfo, BuildTextNamesVersionBuildAndDate) {
  const std::string text = zel::build_text();
  // rfind with a start of 0 only matches at the front, so this tests that the text begins with
  // "version", the version and ", build ".
  EXPECT_EQ(text.rfind(std::string("version ") + ZEL_VERSION + ", build ", 0), 0u) << text;
  // The date is whatever follows the last ", " and must be ten characters, the length of a
  // year-month-day date.
  const std::string date = text.substr(text.rfind(", ") + 2);
  EXPECT_EQ(date.size(), 10u) << text;
  EXPECT_EQ(zel::iso_build_date(__DATE__), date);
}

TEST(BuildInfo, CompilerDateBecomesIsoDate) {
  // The input has the form __DATE__ gives, day padded with a space, so "Mar  4 2025" becomes
  // "2025-03-04". An unknown month, a single space, a non-digit day or an empty string comes back
  // unchanged.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Mar  4 2025", "2025-03-04"}, {"Dec 31 1999", "1999-12-31"}, {"Jan 10 2030", "2030-01-10"},
      // Anything else is shown as it came.
      {"Foo 12 2025", "Foo 12 2025"}, {"Mar 4 2025", "Mar 4 2025"}, {"", ""}, {"Mar 4x 2025", "Mar 4x 2025"},
  };
  for (const auto& c : cases) EXPECT_EQ(zel::iso_build_date(c.in), c.out) << c.in;
}

}  // namespace
