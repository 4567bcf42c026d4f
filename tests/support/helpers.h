#pragma once
// Small helpers every kind of test uses: waiting on a condition with the message loop running,
// and reading what the program wrote to its log or to a file.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QWidget>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "base/log_output.h"
#include "platform/deadline.h"
#include "platform/event_pump.h"

namespace zel::test {

// Lets the message loop run until `done` holds or `limit` passes; returns done(). The limit is
// only how long a failing test waits: a passing one goes on the moment the condition holds.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const Deadline deadline(limit);
  while (!done()) {
    if (deadline.expired()) return false;
    pump_events_for(deadline.slice(std::chrono::milliseconds(10)));
  }
  return true;
}

// The calling thread's id, for thread_blocked from another thread.
inline int this_thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

// Whether the thread `tid` of this process is asleep in the kernel (a lock, a condition, a full
// pipe), as a thread blocked inside a call shows while another one watches it.
inline bool thread_blocked(int tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "tid (name) S ...": the name may hold blanks and parentheses; the state follows the last ")".
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state == 'S' || state == 'D';
}

// Looks at `done` every millisecond until it holds or `limit` passes, without the message loop
// (for threads other than the window thread); returns done().
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const Deadline deadline(limit);
  while (!done()) {
    if (deadline.expired()) return false;
    std::this_thread::sleep_for(deadline.slice(std::chrono::milliseconds(1)));
  }
  return true;
}

// The whole file, "<missing>" when it cannot be read.
// A file's bytes; empty when it cannot be read.
inline std::string read_text_file(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

inline std::string read_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

// Makes (or replaces) a file holding `bytes`.
inline void write_file(const QString& path, const std::string& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// What the program's log file holds so far ("" before it exists).
// ZEL_PANEL_SHOTS=DIR keeps a picture of `w` as DIR/NAME.png, for a look at what a test drives.
inline void keep_picture(QWidget& w, const QString& name) {
  if (const QString dir = qEnvironmentVariable("ZEL_PANEL_SHOTS"); !dir.isEmpty()) w.grab().save(dir + "/" + name + ".png");
}

inline std::string log_text() {
  QFile f(QString::fromStdString(log_output().path()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

}  // namespace zel::test
