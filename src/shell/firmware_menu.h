#pragma once

namespace zel {

class TMainFrm;

// Gives the main window's "&Upload Firmware" item its handler: the upload with the status bar,
// the terminal view, the main transmit progress window, the message that keeps the terminal
// running while the cutter reprograms, and the log switches from their menu items.
void attach_firmware_menu(TMainFrm& main);

}  // namespace zel
