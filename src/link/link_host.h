#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zel {

class TPortOut;

// A transmit progress window made for one long send (the desktop program supplies it).
class SendProgress {
 public:
  virtual ~SendProgress() = default;
  virtual void set_progress(double fraction) = 0;
};

// What the link needs from whoever owns it: the one link, the cancel and closing flags that
// every wait tests, the terminal's lines and lock, and the hooks into the owner's windows.
// The desktop program's main window owns one; zelctl and tests make their own. The most
// recently made host is the current one (link_host()).
class TLinkHost {
 public:
  TLinkHost();
  ~TLinkHost();
  TLinkHost(const TLinkHost&) = delete;
  TLinkHost& operator=(const TLinkHost&) = delete;

  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> closing{false};
  bool cancelling() const { return cancel_requested || closing; }

  // The port the default opening uses; empty means the stored "Port".
  std::string port_name;

  // show_line(text, stamp): the terminal line and log; becomes each link's log_callback.
  // Unset, lines go to the log file.
  std::function<void(const std::string& text, bool stamp)> show_line;
  // The owner's "&Open Com Port"; unset, open_link() runs.
  std::function<void()> open_com_port;
  // Called (from the link's thread) when character-log entries wait; the owner drains them
  // on its own thread (take_char_log).
  std::function<void()> char_log_ready;
  // Makes the progress window of a long send, or returns nothing when there is no main
  // transmit progress window.
  std::function<std::unique_ptr<SendProgress>()> open_send_progress;

  std::vector<std::string> screen_lines;
  std::recursive_mutex screen_lock;

  TPortOut* link() const { return link_.get(); }
  // Installs `link` as the one link (freeing the old one) and hands it the screen and log hook.
  TPortOut* set_link(std::unique_ptr<TPortOut> link);
  // Frees the link. One that is still inside an exchange further up the stack is freed once
  // that exchange has returned.
  void free_link();
  // Opens a link on `port_name` (or the stored "Port") with the stored line settings:
  // "&Open Com Port" without windows. Returns the link, which may have failed to open
  // (see its is_open()).
  TPortOut* open_link(std::optional<int> baud = std::nullopt);
  // Frees the links that were put aside while in use, once they no longer are.
  void sweep_retired();

 private:
  std::unique_ptr<TPortOut> link_;
  std::vector<std::unique_ptr<TPortOut>> retired_;
};

// The current host: the most recently made one still alive, or one made on first use.
TLinkHost& link_host();

// zelctl's opening of its one link: the desktop program's log file, the given port (or the
// stored "Port") with the stored line settings and an optional baud. A port that does not open
// is reported on `err` ("Unable to open " + port) and gives nothing.
TPortOut* open_command_line_link(TLinkHost& host, const std::string& port_name, std::optional<int> baud,
                                 std::ostream& err);

// Make sure the current host has a link, opening one as "&Open Com Port" does.
TPortOut* ensure_link();
// ensure_link, set a 2 s time-out, clear the error counters; a link that is not open reports
// error_flag and error_count 1. Panels call it before a series of exchanges.
TPortOut* get_link();

}  // namespace zel
