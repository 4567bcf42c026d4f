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

  // What makes `image` unfit to send, or "" when it is a whole Intel HEX file: every line a
  // record (":", count, address, type, data, checksum, all in hexadecimal) whose length
  // matches its count and whose bytes sum to 0 modulo 256, of a known type, at least one data
  // record, and an end record with nothing but blank lines after it. A file that fails is never
  // sent: once the loader command has gone out, the cutter waits in its loader until it gets a
  // program it can flash.
  static std::string image_fault(const std::string& image);
  // The operator's message for a refused file.
  static QString refused_text(const QString& path, const std::string& fault);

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


}  // namespace zel
