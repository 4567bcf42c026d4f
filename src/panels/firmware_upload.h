#pragma once
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "link/block_transfer.h"

namespace zel {

class Dialogs;
class TLinkHost;
class TPortOut;

// "&Upload Firmware": puts the cutter into its loader at 38400 baud, sends a firmware image
// with the checked block transfer, explains a failed attempt and offers up to ten in all, then
// keeps the terminal running while the cutter reprograms itself and returns the link to 9600
// baud with its log switches restored, however the upload ends. Independent of any window:
// the desktop program and zelctl give it their own hooks.
class FirmwareUpload {
 public:
  static constexpr const char* kLoaderCommand = "\x1b.cload38400;1:";
  static constexpr int kLoaderBaud = 38400;
  static constexpr int kNormalBaud = 9600;
  static constexpr int kMaxTries = 10;
  static constexpr const char* kCaption = "Transmit firmware to zel";
  static constexpr std::chrono::milliseconds kShortTimeout{5000};
  static constexpr std::chrono::milliseconds kTransferTimeout{30000};
  static constexpr std::chrono::milliseconds kReprogramTimeout{180000};
  // The message kept open while the cutter reprograms (lone CRs, as the box shows them).
  static const QString kFinishText;
  // What the cutter says once its new program runs.
  static constexpr const char* kReprogramDone = "Reprogram of flash complete.  Now running powerup diagnostics.";

  FirmwareUpload(TLinkHost& host, Dialogs& dialogs);

  // The menu item: log line, link, the file from the operator (remembered in "Firmware
  // Directory"), then upload(). A file that cannot be read goes to the exception report
  // before anything is sent.
  void UploadFirmwareMenuClick();

  // Sends `image` through the loader; returns the last transfer's result (Ok when the cutter
  // took it). The link ends at 9600 baud with its log switches restored on every way out,
  // exceptions included.
  LinkResult upload(const std::string& image);

  // The whole file, unchanged; throws std::runtime_error with the system's reason.
  static std::string read_image(const std::string& path);

  // "Firmware load try N failed. Reason ..." with the recovery steps.
  static QString failure_text(int try_number, const LinkResult& result);
  // The open dialog's starting name: the last file, or "*.hex" in its folder.
  static QString open_dialog_name(const QString& last_file);

  // Attempts made by the last upload, and the result of its latest transfer (known to the
  // finish message too).
  int tries() const { return tries_; }
  const LinkResult& result() const { return result_; }

  // ----- hooks (each may stay unset) --------------------------------------------------------
  // The status bar text.
  std::function<void(const QString&)> status_text;
  // Brings the terminal view to the front before the finish message.
  std::function<void()> show_terminal;
  // The finish message: returns when the operator has pressed OK, keeping the message loop
  // (and so the terminal) running meanwhile. Unset, the dialogs show it.
  std::function<void(const QString&)> finish_message;
  // The "Enable Character Log" and "Enable Debug Log" items; unset, the link's switches go
  // back to what they were before the upload.
  std::function<bool()> char_log_item;
  std::function<bool()> debug_log_item;
  // Progress window and device list refresh for the transfer.
  BlockTransferHooks transfer;

 private:
  TPortOut* make_sure_of_link();
  void finish(bool char_log_before, bool debug_log_before);

  TLinkHost& host_;
  Dialogs& dialogs_;
  int tries_ = 0;
  LinkResult result_ = LinkResult::failure(Outcome::NotOpen);
};

// zelctl's "firmware FILE.hex [--yes]" (`words` from "firmware" on): the upload on `port` (empty:
// the stored "Port") at `baud` for the loader command (none: the stored "Baud"). A failed try
// is explained on `err` and the Retry/Cancel question read from `in`, or answered Retry with
// --yes. The cutter's text goes to `out` while it reprograms. Exit status: 0 loaded,
// 1 not loaded, 2 usage error, a port that cannot be opened or a file that cannot be read.
int firmware_command(const std::string& port, std::optional<int> baud, const std::vector<std::string>& words,
                     std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace zel
