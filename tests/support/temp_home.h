#pragma once
#include <QString>

namespace zel::test {

// The temporary HOME of the running test (created fresh for every test by the test main,
// with XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR below it).
QString temp_home();

// Path of the built programs (zelsim, zelctl, zel-vuduvo-dodud) next to the test executables.
QString program_path(const QString& name);

}  // namespace zel::test
