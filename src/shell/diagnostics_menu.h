#pragma once
#include <chrono>

namespace zel {

class TMainFrm;

// The sensor loop's reply time-out at most: a diagnostic may have left one of minutes, and
// "Close and Stop" must end the loop within a pass.
inline constexpr std::chrono::milliseconds sensor_loop_timeout{2000};
// A pass of the sensor loop lasts at least this long, so a link that answers nothing at once
// (no port, a printer port) does not spin the loop.
inline constexpr std::chrono::milliseconds sensor_loop_pass{100};

// Binds the "&Diagnostics" and "Label Interconnect" items that start the cutter's built-in
// tests, the direct interconnect commands, the sensor loop, the calibration constants and the
// calibration square, and hooks the memory dump window to the transmit progress window and
// the terminal mode. The windows must exist already.
void attach_diagnostics_menu(TMainFrm& main);

}  // namespace zel
