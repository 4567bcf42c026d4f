#include "temp_home.h"

#include <QCoreApplication>
#include <QDir>

namespace zel::test {

QString g_temp_home;  // set by the test main's listener

QString temp_home() { return g_temp_home; }

QString program_path(const QString& name) {
  // Tests live in the build folder beside the programs.
  return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

}  // namespace zel::test
