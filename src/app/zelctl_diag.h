#pragma once
// zelctl's diagnostic commands: diag, sensors, constants, dump-mem and spare-io.
#include <iosfwd>
#include <string>

#include "app/zelctl_commands.h"

namespace zel::ctl {

// Whether `word` names one of the commands below.
bool is_diag_command(const std::string& word);

// Runs the command in `options.words` over a link opened on `options.port`:
//   diag N [--yes]            starts diagnostic N and prints what the cutter says until it has
//                             been quiet for the reply time-out; --yes answers the question of
//                             Default Calibration (08), else it is asked on `in`
//   sensors [--watch]         the eight interconnect sensor readings; --watch reads them again
//                             and again, printing them whenever they change, until Ctrl-C or the
//                             cutter goes away; a reading missed in any pass is a failure
//   constants                 the x and y calibration constants and the encoder counts per inch
//   dump-mem ADDRESS WORDS FILE  the memory dump into FILE (ADDRESS in hex as the window reads it)
//   spare-io WORD             writes the spare output word (decimal or 0x hex), prints the input word in hex
// Exit status: 0 done; 1 the cutter did not answer, a dump ended early, or diag was answered No;
// 2 usage error, a file that cannot be written or a port that cannot be opened; 130 Ctrl-C.
// With --json, sensors prints one object a pass ({"sensors": {VARIABLE: reading, ...}}; a stream
// with --watch), constants {"x", "y", "x_counts_per_inch", "y_counts_per_inch"} and dump-mem its
// result. Ctrl-C stops a dump (FILE left as it was) with status 130; it is the end of a watch.
struct Console;
int diag_command(const Options& options, const Console& console);

}  // namespace zel::ctl
