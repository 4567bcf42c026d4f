#pragma once
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

// A private home for a benchmark run, so the link's log lines and settings never land in the
// user's own. Keep the returned folder alive for the whole run.
inline void use_private_home(const QTemporaryDir& home) {
  for (const char* sub : {"config", "data", "cache", "state"}) QDir(home.path()).mkpath(sub);
  ::setenv("HOME", qPrintable(home.path()), 1);
  ::setenv("XDG_CONFIG_HOME", qPrintable(home.path() + "/config"), 1);
  ::setenv("XDG_DATA_HOME", qPrintable(home.path() + "/data"), 1);
  ::setenv("XDG_CACHE_HOME", qPrintable(home.path() + "/cache"), 1);
  ::setenv("XDG_STATE_HOME", qPrintable(home.path() + "/state"), 1);
}
