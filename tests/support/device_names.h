#pragma once
// Stable device names and device holders in tests: an injected by-id folder whose links the
// test makes and moves as the system does when an adapter comes and goes, and the name under
// which the system lists this process.
#include <QDir>
#include <QFile>
#include <QString>
#include <fstream>
#include <string>

#include "temp_home.h"

namespace zel::test {

class ByIdFolder {
 public:
  ByIdFolder() {
    QDir().mkpath(dir_);
    qputenv("ZEL_SERIAL_BY_ID_DIR", dir_.toUtf8());
  }
  ~ByIdFolder() { qunsetenv("ZEL_SERIAL_BY_ID_DIR"); }
  ByIdFolder(const ByIdFolder&) = delete;
  ByIdFolder& operator=(const ByIdFolder&) = delete;

  const QString& dir() const { return dir_; }
  // Makes (or moves) the link `name` to point at `target`; returns the link's path.
  std::string point(const QString& name, const std::string& target) const {
    const QString path = dir_ + "/" + name;
    QFile::remove(path);
    if (!QFile::link(QString::fromStdString(target), path)) return {};
    return path.toStdString();
  }

 private:
  QString dir_ = temp_home() + "/by-id";
};

// This process's command name, as /proc shows it to others.
inline std::string this_program_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace zel::test
