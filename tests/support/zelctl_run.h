#pragma once
// Runs the real zelctl program, as a script would, and keeps what it said and how it ended.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <string>

#include "temp_home.h"

namespace zel::test {

struct ZelctlOutcome {
  int code = -1;  // the exit status; -1 when it crashed or was killed
  std::string out, err;
};

// `input` goes to its standard input, which is then closed; `prepare` may change how the
// process starts (its environment, its user).
inline ZelctlOutcome zelctl(const QStringList& args, const QByteArray& input = {},
                            const std::function<void(QProcess&)>& prepare = {}) {
  QProcess p;
  if (prepare) prepare(p);
  p.start(program_path("zelctl"), args);
  EXPECT_TRUE(p.waitForStarted(5000));
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(30000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
          p.readAllStandardError().toStdString()};
}

}  // namespace zel::test
