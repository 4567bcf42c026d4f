// "&Manual" in the Help menu: the local manual shown through the desktop's browser, found
// beside the program or in the installed doc folder, and a plain message when it is missing.
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QUrl>

#include "test_main_form_fixture.h"

namespace zel::test {
namespace {

class ManualMenuTest : public MainWindowTest {
 protected:
  // Starts the windows with the browser replaced: it records each address and answers `shows`.
  void start_recording(bool shows = true) {
    start();
    main().manual.open = [this, shows](const QUrl& url) {
      opened.push_back(url);
      return shows;
    };
  }
  QString make_manual(const QString& folder) {
    QDir().mkpath(tmp.filePath(folder));
    const QString path = tmp.filePath(folder + "/manual.html");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body>manual</body></html>\n");
    return path;
  }

  QTemporaryDir tmp;
  std::vector<QUrl> opened;
};

TEST_F(ManualMenuTest, ShowsTheFirstManualThatExistsAsAFileAddress) {
  start_recording();
  ASSERT_EQ(main().ManualMenu, main().item("ManualMenu"));
  EXPECT_EQ(main().ManualMenu->text(), "&Manual");
  EXPECT_TRUE(main().menu("HelpMenu")->actions().contains(main().ManualMenu));

  const QString first = make_manual("bin");
  const QString second = make_manual("share");
  main().manual.places = [&] { return QStringList{tmp.filePath("missing/manual.html"), first, second}; };
  main().ManualMenu->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(first));
  EXPECT_TRUE(opened[0].isLocalFile());
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.texts().join(" | ").toStdString();
}

TEST_F(ManualMenuTest, SaysWhereItLookedWhenTheManualIsMissingAndWhenNoBrowserStarts) {
  start_recording(false);
  const QStringList places{tmp.filePath("bin/manual.html"), tmp.filePath("share/doc/manual.html")};
  main().manual.places = [&] { return places; };
  main().ManualMenu->trigger();
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Warning);
  EXPECT_TRUE(dialogs.shown[0].text.contains("not installed")) << dialogs.shown[0].text.toStdString();
  for (const QString& p : places) EXPECT_TRUE(dialogs.shown[0].text.contains(p)) << p.toStdString();

  // The file is there but nothing could show it: the operator is told where it is.
  const QString manual = make_manual("share/doc");
  main().ManualMenu->trigger();
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_TRUE(dialogs.shown[1].text.contains(manual)) << dialogs.shown[1].text.toStdString();
}

TEST_F(ManualMenuTest, FindsTheBuiltManualBesideTheProgramAndTheInstalledOneUnderShareDoc) {
  const std::pair<QString, QStringList> layouts[] = {
      {"/usr/bin", {"/usr/bin/manual.html", "/usr/share/doc/zel-vuduvo-dodud/manual.html"}},
      {"/opt/zel/bin/", {"/opt/zel/bin/manual.html", "/opt/zel/share/doc/zel-vuduvo-dodud/manual.html"}},
  };
  for (const auto& [dir, expected] : layouts) EXPECT_EQ(manual_places(dir), expected) << dir.toStdString();

  // The build copies the manual next to the programs (and these tests): the real lookup finds it.
  start_recording();
  main().ManualMenu->trigger();
  const QString built = QDir(QCoreApplication::applicationDirPath()).filePath("manual.html");
  ASSERT_EQ(opened.size(), 1u) << dialogs.texts().join(" | ").toStdString();
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(built));
  EXPECT_NE(read_text_file(built.toStdString()).find("zelctl"), std::string::npos);
}

}  // namespace
}  // namespace zel::test
