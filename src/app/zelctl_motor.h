#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zel::ctl {

// zelctl's servo commands, the words from the command word on:
//   motor-plot FILE        the four recorded blocks of motor positions, written as the plot export
//   collect-motor FILE     the position stream into FILE until Ctrl-C, the counters on stderr
//   gains AXIS             the gains and periods of AXIS (x, y or 0..7), one line each
//   gains AXIS SET V...    sends 50 gains, 19 periods or both (69 values), then reads them back
// Exit status 0 done, 1 nothing came back (or the cutter went away during a collection), 2 usage
// error or a port that cannot be opened.
bool is_motor_command(const std::string& word);
int motor_command(const std::string& port, std::optional<int> baud, const std::vector<std::string>& words,
                  std::ostream& out, std::ostream& err);

}  // namespace zel::ctl
