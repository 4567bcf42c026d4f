#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zel::ctl {

// zelctl's "calibrate XDRAWN XMEASURED YDRAWN YMEASURED [--yes]": the calibration from the four
// numbers on, as the calibration window's OK runs it: the percentages and the question (answered
// on the terminal, or Yes with --yes), then the calibrate command and the reset. Exit status 0
// sent, 1 not confirmed, 2 usage error or a port that cannot be opened.
int calibrate_command(const std::string& port, std::optional<int> baud, const std::vector<std::string>& words,
                      std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace zel::ctl
