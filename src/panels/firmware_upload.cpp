#include "panels/firmware_upload.h"
#include "base/utils.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "link/link_host.h"
#include "link/port_out.h"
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

struct UploadingScope {
  UploadingScope() { g_uploading = true; }
  ~UploadingScope() { g_uploading = false; }
};

// The operator's side of zelctl's upload: texts on a terminal, the Retry/Cancel answer typed
// (or Retry throughout with --yes). Every other question keeps the scripted safe answer.
class ConsoleDialogs : public ScriptedDialogs {
 public:
  ConsoleDialogs(bool yes, std::istream& in, std::ostream& err) : yes_(yes), in_(in), err_(err) {}

  static std::string console_text(const QString& text) {
    QString t = text;
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    return t.toStdString();
  }
  void message(const QString& text, const QString& caption, Kind kind) override {
    ScriptedDialogs::message(text, caption, kind);
    err_ << console_text(text) << std::endl;
  }
  bool retry_cancel(const QString& text, const QString& caption) override {
    shown.push_back({Kind::RetryCancel, caption, text});
    err_ << console_text(text) << std::endl;
    if (yes_) {
      err_ << "Retry" << std::endl;
      return true;
    }
    for (;;) {
      err_ << "Retry or Cancel? [r/c] " << std::flush;
      std::string line;
      // No terminal to ask: the safe answer.
      if (!std::getline(in_, line)) return false;
      if (!line.empty() && (line[0] == 'r' || line[0] == 'R')) return true;
      if (!line.empty() && (line[0] == 'c' || line[0] == 'C')) return false;
    }
  }

 private:
  bool yes_;
  std::istream& in_;
  std::ostream& err_;
};

}  // namespace

const QString FirmwareUpload::kFinishText = QStringLiteral(
    "Do not Click OK until after message\r\"Reprogram of flash complete.  Now running powerup "
    "diagnostics.\"\ris displayed on the screen behind this one");

FirmwareUpload::FirmwareUpload(TLinkHost& host, Dialogs& dialogs) : host_(host), dialogs_(dialogs) {}

std::string FirmwareUpload::read_image(const std::string& path) { return read_whole_file(path); }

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
  settings.firmware_directory = path;
  std::string image;
  try {
    image = read_image(path.toStdString());
  } catch (const std::exception& e) {
    // As the application's own guard would report it: nothing has been sent.
    report_exception("ApplicationEventsException", "Global Exception", &e);
    return;
  }
  upload(image);
}

LinkResult FirmwareUpload::upload(const std::string& image) {
  // A second upload from inside the first one's waits is refused as cancelled.
  if (g_uploading) return LinkResult::failure(Outcome::Cancelled);
  UploadingScope uploading;
  tries_ = 0;
  result_ = LinkResult::failure(Outcome::NotOpen);
  TPortOut* link = host_.link() ? host_.link() : make_sure_of_link();
  const bool char_log_before = link && link->char_log();
  const bool debug_log_before = link && link->debug_log();
  try {
    if (link) {
      link->set_timeout(kShortTimeout);
      link->send_string(kLoaderCommand);
      // Changing the speed reopens the port, and opening discards output the line has not
      // carried yet: let the command's last byte leave first (10 bits a byte, CR included).
      const int bytes = static_cast<int>(std::strlen(kLoaderCommand)) + 1;
      const auto wire = std::chrono::milliseconds(bytes * 10 * 1000 / std::max(link->baud(), 1) + 1);
      const Deadline carried(wire);
      while (!carried.expired()) pump_events_for(carried.slice(std::chrono::milliseconds(5)));
      link->set_baud(kLoaderBaud);
    }
    int attempt = 1;
    for (;;) {
      // The operator may have picked another port, or closed the program, meanwhile.
      link = host_.link();
      if (host_.closing || !link) {
        if (tries_ == 0) result_ = LinkResult::failure(host_.closing ? Outcome::Cancelled : Outcome::NotOpen);
        break;
      }
      link->flush_input();
      link->flush_input();
      link->set_terminal_mode(false);
      link->set_char_log(false);
      link->set_debug_log(false);
      link->set_timeout(kTransferTimeout);
      tries_ = attempt;
      result_ = send_block_file(*link, image, kCaption, transfer);
      if (result_.ok()) break;
      if (!dialogs_.retry_cancel(failure_text(attempt, result_))) break;
      if (status_text) status_text("failed on try " + QString::number(attempt));
      if (++attempt > kMaxTries) break;
    }
  } catch (...) {
    finish(char_log_before, debug_log_before);
    throw;
  }
  finish(char_log_before, debug_log_before);
  return result_;
}

void FirmwareUpload::finish(bool char_log_before, bool debug_log_before) {
  if (show_terminal) show_terminal();
  if (TPortOut* link = host_.link()) {
    link->set_terminal_mode(true);
    link->set_timeout(kReprogramTimeout);
  }
  if (finish_message) finish_message(kFinishText);
  else dialogs_.message(kFinishText);
  if (TPortOut* link = host_.link()) {
    link->set_timeout(kShortTimeout);
    link->set_baud(kNormalBaud);
    link->set_char_log(char_log_item ? char_log_item() : char_log_before);
    link->set_debug_log(debug_log_item ? debug_log_item() : debug_log_before);
    link->set_timeout(kShortTimeout);
  }
}

int firmware_command(const std::string& port_name, std::optional<int> baud, const std::vector<std::string>& words,
                     std::istream& in, std::ostream& out, std::ostream& err) {
  std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  const bool yes = std::erase(rest, std::string("--yes")) > 0;
  if (words.empty() || words[0] != "firmware" || rest.size() != 1) {
    err << "zelctl: usage: firmware FILE.hex [--yes]" << std::endl;
    return 2;
  }
  std::string image;
  try {
    image = FirmwareUpload::read_image(rest[0]);
  } catch (const std::exception& e) {
    err << "zelctl: " << e.what() << std::endl;
    return 2;
  }

  TLinkHost host;
  TPortOut* link = open_command_line_link(host, port_name, baud, err);
  if (!link) return 2;
  // The cutter's text is read here and printed, not kept in screen lines.
  link->set_screen(nullptr, nullptr);

  ConsoleDialogs dialogs(yes, in, err);
  FirmwareUpload fw(host, dialogs);
  fw.status_text = [&err](const QString& text) { err << text.toStdString() << std::endl; };
  fw.finish_message = [&](const QString& text) {
    err << ConsoleDialogs::console_text(text) << std::endl;
    TPortOut* l = host.link();
    // Only a cutter that took its new program has anything to say.
    if (!l || !fw.result().ok()) return;
    std::string said;
    const Deadline limit(FirmwareUpload::kReprogramTimeout);
    while (!limit.expired() && !host.cancelling()) {
      const int b = l->read_byte();
      if (b < 0) {
        if (said.find(FirmwareUpload::kReprogramDone) != std::string::npos) break;
        l->ensure_open();
        l->wait_input(limit.slice(std::chrono::milliseconds(50)));
        pump_events();
        continue;
      }
      out.put(static_cast<char>(b));
      out.flush();
      said.push_back(static_cast<char>(b));
    }
  };
  err << "Transmit firmware to zel: " << rest[0] << " (" << image.size() << " bytes) on " << link->port_name() << std::endl;
  const LinkResult result = fw.upload(image);
  if (result.ok()) {
    err << "Firmware loaded in " << fw.tries() << (fw.tries() == 1 ? " try" : " tries") << std::endl;
    return 0;
  }
  err << "Firmware not loaded: " << block_result_text(result) << std::endl;
  return 1;
}

}  // namespace zel
