// Shared main of every test executable: an offscreen QApplication, scripted dialogs by
// default, and a fresh temporary HOME with its XDG folders for every single test, so no
// test ever reads or writes the user's own settings or log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "panels/catalogue.h"
#include "platform/dialogs.h"
#include "sim/builtin.h"

namespace zel::test {
extern QString g_temp_home;
}

namespace {

class TempHomeListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/zeltest-XXXXXX");
    const QString home = dir_->path();
    zel::test::g_temp_home = home;
    set("HOME", home);
    for (const char* sub : {"config", "data", "cache", "state", "runtime"}) QDir(home).mkpath(sub);
    set("XDG_CONFIG_HOME", home + "/config");
    set("XDG_DATA_HOME", home + "/data");
    set("XDG_CACHE_HOME", home + "/cache");
    set("XDG_STATE_HOME", home + "/state");
    set("XDG_RUNTIME_DIR", home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    zel::set_dialogs(nullptr);
    dir_.reset();
  }

 private:
  static void set(const char* name, const QString& value) { ::setenv(name, value.toLocal8Bit().constData(), 1); }
  std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  zel::sim::register_builtin_port();
  zel::install_profile_command();
  QApplication::setOrganizationName("Harlo Quenby Systems");
  QApplication::setApplicationName("Zel Vuduvo Dodud");
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempHomeListener);
  return RUN_ALL_TESTS();
}
