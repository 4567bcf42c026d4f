/*
 * Checks an Intel HEX firmware image before anything goes to the cutter, then drives the upload.
 * The menu click picks and reads the file, image_fault refuses an unfit one, and upload sends the
 * loader command, waits for it to leave the wire, switches to the loader baud and repeats the
 * block transfer until it succeeds, the operator cancels, or the tries run out. finish runs on
 * every way out of upload, exceptions included, and restores terminal mode, timeout, baud and log
 * switches around the finish message. A file-scope flag, held by a scope guard while upload runs,
 * makes both the menu click and a nested upload return without starting a second transfer.
 */
#include "panels/firmware_upload.h"
#include "base/utils.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "platform/dialogs.h"
#include "platform/event_pump.h"
#include "platform/deadline.h"
#include "base/exception_reporting.h"
#include "base/log_output.h"
#include "base/option.h"

namespace zel {

namespace {

// A click on the item from inside a running upload's waits would start a second transfer in
// the middle of the first one's blocks.
bool g_uploading = false;

// Clears the flag in its destructor, so an exception thrown out of upload cannot leave uploads
// blocked for good.
struct UploadingScope {
  UploadingScope() { g_uploading = true; }
  ~UploadingScope() { g_uploading = false; }
};

}  // namespace

const QString FirmwareUpload::kFinishText = QStringLiteral(
    "Do not Click OK until after message\r\"Reprogram of flash complete.  Now running powerup "
    "diagnostics.\"\ris displayed on the screen behind this one");

FirmwareUpload::FirmwareUpload(TLinkHost& host, Dialogs& dialogs) : host_(host), dialogs_(dialogs) {}

std::string FirmwareUpload::read_image(const std::string& path) { return read_whole_file(path); }

namespace {

// Takes either letter case; -1 lets the caller reject the line.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Only the low byte is shown, in uppercase: 26 gives "1A".
std::string hex_byte_text(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

// The fault of one record line (without its line end), or "".
std::string record_fault(std::string_view line, int& type) {
  if (line.empty() || line[0] != ':') return "does not start with \":\"";
  const std::string_view digits = line.substr(1);
  // Ten digits is the least a record can have: count, two address bytes, type and checksum, with
  // no data. For example, ":00000001FF" is exactly that long and passes every check below.
  if (digits.size() < 10) return "is too short for a record";
  if (digits.size() % 2 != 0) return "has an odd number of hexadecimal digits";
  std::vector<unsigned> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_digit(digits[i]), low = hex_digit(digits[i + 1]);
    if (high < 0 || low < 0) return "holds a character that is not a hexadecimal digit";
    bytes.push_back(static_cast<unsigned>(high * 16 + low));
  }
  // The bytes are count, address high, address low, type, data, checksum, so a record of `count`
  // data bytes is count + 5 bytes long.
  const unsigned count = bytes[0];
  if (bytes.size() != count + 5)
    return "is " + std::to_string(bytes.size()) + " bytes long, its count asks for " + std::to_string(count + 5);
  unsigned sum = 0;
  for (unsigned b : bytes) sum += b;
  if (sum % 256 != 0) {
    // The checksum that would make the sum 0 modulo 256. If the other bytes sum to 510, then 510 %
    // 256 = 254 and 256 − 254 = 2. The outer % 256 turns 256 into 0 when they already sum to a
    // multiple of 256.
    const unsigned wanted = (256 - (sum - bytes.back()) % 256) % 256;
    return "has the checksum " + hex_byte_text(bytes.back()) + ", its bytes need " + hex_byte_text(wanted);
  }
  type = static_cast<int>(bytes[3]);
  // The data record, the end record, and the address records with their fixed lengths.
  static constexpr int kLength[] = {-1, 0, 2, 4, 2, 4};
  // Checked before indexing kLength, which has six entries. A type is one byte, so it is never
  // negative. Type 0 (data) has -1 and may hold any count.
  if (type > 5) return "has the unknown record type " + hex_byte_text(static_cast<unsigned>(type));
  if (kLength[type] >= 0 && count != static_cast<unsigned>(kLength[type]))
    return "is a record of type " + hex_byte_text(static_cast<unsigned>(type)) + " with " + std::to_string(count) +
           " data bytes instead of " + std::to_string(kLength[type]);
  return {};
}

}  // namespace

std::string FirmwareUpload::image_fault(const std::string& image) {
  bool any_record = false, data = false, ended = false;
  int number = 0;
  // Every '\n'-separated line counts toward `number`, blank ones included, so "line N" matches an
  // editor's numbering. A last line without a line end runs to the end of the image.
  for (size_t start = 0; start < image.size();) {
    size_t end = image.find('\n', start);
    if (end == std::string::npos) end = image.size();
    std::string_view line(image.data() + start, end - start);
    start = end + 1;
    ++number;
    // CR LF or LF line ends, trailing blanks, and the end-of-file mark of old editors.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' || line.back() == '\x1a'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number);
    // `ended` says only whether the latest record was the end record, so any record after it,
    // blank lines aside, refuses the file.
    if (ended) return where + " follows the end record";
    int type = -1;
    if (std::string fault = record_fault(line, type); !fault.empty()) return where + " " + fault;
    any_record = true;
    data = data || type == 0;
    ended = type == 1;
  }
  if (!any_record) return "the file holds no records";
  if (!data) return "the file holds no data records";
  if (!ended) return "the end record (\":00000001FF\") is missing";
  return {};
}

QString FirmwareUpload::refused_text(const QString& path, const std::string& fault) {
  return path + " is not a firmware file the cutter can take: " + QString::fromStdString(fault) +
         ". Nothing was sent to the cutter.";
}

QString FirmwareUpload::failure_text(int try_number, const LinkResult& result) {
  return "Firmware load try " + QString::number(try_number) + " failed. Reason " +
         QString::fromLatin1(block_result_text(result)) + "\r\n" + "1) Power off zel." + "\r\n" +
         "2) Wait 3 seconds." + "\r\n" + "3) Hold Load button on front panel for 5 seconds while turning on power." +
         "\r\n" + "Click on Retry to try load firmware again and cancel to abort firmware upload.";
}

QString FirmwareUpload::open_dialog_name(const QString& last_file) {
  if (QFileInfo(last_file).fileName().isEmpty()) return last_file + "*.hex";
  return last_file;
}

// Uses the host's open_com_port hook when it is set, otherwise open_link. Returns null when no
// link could be had.
TPortOut* FirmwareUpload::make_sure_of_link() {
  host_.sweep_retired();
  if (!host_.link()) {
    if (host_.open_com_port) host_.open_com_port();
    else host_.open_link();
  }
  return host_.link();
}

void FirmwareUpload::UploadFirmwareMenuClick() {
  log_output().write("Upload Firmware Menu Click", true, true);
  if (g_uploading) return;
  make_sure_of_link();

  Toption& settings = program_settings();
  const QString path = dialogs_.open_file("Open", open_dialog_name(settings.firmware_directory),
                                          "Firmware files (*.hex);;All files (*)");
  if (path.isEmpty()) return;
  // The path is remembered before reading, so it is kept even when the file turns out unreadable
  // or unfit.
  settings.firmware_directory = path;
  std::string image;
  try {
    image = read_image(path.toStdString());
  } catch (const std::exception& e) {
    // As the application's own guard would report it: nothing has been sent.
    report_exception("ApplicationEventsException", "Global Exception", &e);
    return;
  }
  if (const std::string fault = image_fault(image); !fault.empty()) {
    log_output().write("firmware file refused: " + path.toStdString() + ": " + fault, true, true);
    dialogs_.message(refused_text(path, fault), kCaption, Dialogs::Kind::Error);
    return;
  }
  upload(image);
}

LinkResult FirmwareUpload::upload(const std::string& image) {
  // A second upload from inside the first one's waits is refused as cancelled.
  if (g_uploading) return LinkResult::failure(Outcome::Cancelled);
  UploadingScope uploading;
  // Reset so tries() and result() describe this call. NotOpen stands when no link is ever found.
  tries_ = 0;
  result_ = LinkResult::failure(Outcome::NotOpen);
  TPortOut* link = host_.link() ? host_.link() : make_sure_of_link();
  // Read before the loop switches the logs off, so finish can put them back.
  const bool char_log_before = link && link->char_log();
  const bool debug_log_before = link && link->debug_log();
  try {
    if (link) {
      link->set_timeout(kShortTimeout);
      const std::string loader = firmware_loader_command();
      link->send_string(loader);
      // Changing the speed reopens the port, and opening discards output the line has not
      // carried yet: let the command's last byte leave first (10 bits a byte, CR included).
      const int bytes = static_cast<int>(loader.size()) + 1;
      // At 9600 baud, a 9-character command plus CR is 10 bytes: 10·10·1000/9600 = 10 ms, plus 1
      // to cover the truncated remainder. max(…, 1) keeps a zero baud from dividing by zero.
      const auto wire = std::chrono::milliseconds(bytes * 10 * 1000 / std::max(link->baud(), 1) + 1);
      // Events keep being handled while the command drains.
      for (const Deadline sent(wire); !sent.expired();) pump_events_until(sent);
      link->set_baud(kLoaderBaud);
    }
    int attempt = 1;
    for (;;) {
      // The operator may have picked another port, or closed the program, meanwhile.
      link = host_.link();
      if (host_.closing || !link) {
        // After a try has run, result_ keeps that try's failure instead of being overwritten.
        if (tries_ == 0) result_ = LinkResult::failure(host_.closing ? Outcome::Cancelled : Outcome::NotOpen);
        break;
      }
      link->flush_input();
      link->flush_input();
      // Switched off for the transfer. finish sets terminal mode and the logs back.
      link->set_terminal_mode(false);
      link->set_char_log(false);
      link->set_debug_log(false);
      link->set_timeout(kTransferTimeout);
      tries_ = attempt;
      result_ = send_block_file(*link, image, kCaption, transfer);
      if (result_.ok()) break;
      if (!dialogs_.retry_cancel(failure_text(attempt, result_))) break;
      if (status_text) status_text("failed on try " + QString::number(attempt));
      // Cancel in the dialog keeps the failed result. Retry after try 10 makes attempt 11 and
      // stops, so at most kMaxTries transfers run.
      if (++attempt > kMaxTries) break;
    }
  } catch (...) {
    // The link is restored before the exception leaves, as on a normal return.
    finish(char_log_before, debug_log_before);
    throw;
  }
  finish(char_log_before, debug_log_before);
  return result_;
}

void FirmwareUpload::finish(bool char_log_before, bool debug_log_before) {
  // Runs even when no try was made. The message is shown whatever the outcome.
  if (show_terminal) show_terminal();
  if (TPortOut* link = host_.link()) {
    link->set_terminal_mode(true);
    // The long timeout covers the time the cutter spends reprogramming while the message box stays
    // open and terminal mode shows its output.
    link->set_timeout(kReprogramTimeout);
  }
  if (finish_message) finish_message(kFinishText);
  else dialogs_.message(kFinishText);
  if (TPortOut* link = host_.link()) {
    link->set_timeout(kShortTimeout);
    link->set_baud(kNormalBaud);
    // The menu items win when their hooks are set. Otherwise the switches go back to their values
    // from before the upload.
    link->set_char_log(char_log_item ? char_log_item() : char_log_before);
    link->set_debug_log(debug_log_item ? debug_log_item() : debug_log_before);
    link->set_timeout(kShortTimeout);
  }
}

}  // namespace zel
