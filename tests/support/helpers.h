#pragma once
// Small helpers every kind of test uses: waiting on a condition with the message loop running,
// and reading what the program wrote to its log or to a file.
#include <QFile>
#include <QString>
#include <chrono>
#include <functional>
#include <string>

#include "base/log_output.h"
#include "platform/deadline.h"
#include "platform/event_pump.h"

namespace zel::test {

// Lets the message loop run until `done` holds or `limit` passes; returns done(). The limit is
// only how long a failing test waits: a passing one goes on the moment the condition holds.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const Deadline deadline(limit);
  while (!done()) {
    if (deadline.expired()) return false;
    pump_events_for(deadline.slice(std::chrono::milliseconds(10)));
  }
  return true;
}

// The whole file, "<missing>" when it cannot be read.
inline std::string read_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

// What the program's log file holds so far ("" before it exists).
inline std::string log_text() {
  QFile f(QString::fromStdString(log_output().path()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

}  // namespace zel::test
