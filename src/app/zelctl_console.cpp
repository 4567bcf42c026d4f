/*
 * Implements the pieces every zelctl command shares: Console's failure and JSON output, the
 * conversion of cutter text into console text and JSON values, a SIGINT handler that only sets a
 * flag, the progress line redrawn in place on the error stream, and opening a link whose failure
 * is reported in the console's form. InterruptScope installs the handler on construction and puts
 * the previous one back on destruction. ProgressLine redraws by starting each write with a
 * carriage return and padding with blanks over characters left from a longer line.
 */
#include "app/zelctl_console.h"

#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "link/port_out.h"

namespace zel::ctl {

namespace {

// The only state the handler touches; each InterruptScope clears it when it begins.
volatile sig_atomic_t g_interrupted = 0;
extern "C" void on_interrupt(int) { g_interrupted = 1; }

std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// ----- output form ---------------------------------------------------------------------------------

void Console::json_line(const QJsonObject& object) const {
  // The compact form keeps the object on one line, and the flush lets a pipe reader see each
  // object as soon as it is written.
  out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n' << std::flush;
}

int Console::fail(int code, const std::string& message, QJsonObject extra) const {
  if (json) {
    // QJsonObject::insert replaces any "error" key already in `extra`.
    extra.insert("error", QString::fromStdString(message));
    json_line(extra);
  } else {
    err << "zelctl: " << message << '\n' << std::flush;
  }
  return code;
}

int Console::interrupted(QJsonObject extra) const { return fail(ExitInterrupted, "interrupted", std::move(extra)); }

std::string console_text(std::string text) {
  // CR LF is handled first so the pair becomes one newline, not two; any CR left after that
  // becomes a newline too, so "a\r\nb\rc" becomes "a\nb\nc".
  for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\n");
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

QJsonValue json_value(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  const size_t e = text.find_last_not_of(" \t");
  if (b != std::string::npos) {
    const std::string t = text.substr(b, e - b + 1);
    char* end = nullptr;
    // Whole numbers first, so a cell or a count keeps every digit.
    const long long whole = std::strtoll(t.c_str(), &end, 10);
    // Taken as a whole number only when strtoll used up the whole trimmed text: " 42 " gives 42,
    // while "4.5" stops at the '.' and goes on to the real parse.
    if (*end == '\0' && t.find_first_of("0123456789") != std::string::npos) return static_cast<qint64>(whole);
    const double real = std::strtod(t.c_str(), &end);
    // The character check keeps strtod's other accepted forms, such as "inf", "nan" or hex floats,
    // as text.
    const bool plain = t.find_first_not_of("+-.0123456789eE") == std::string::npos;
    if (*end == '\0' && plain && std::isfinite(real)) return real;
  }
  // Blank or non-numeric text is returned as given, blanks included.
  return QString::fromStdString(text);
}

// ----- Ctrl-C ----------------------------------------------------------------------------------------

InterruptScope::InterruptScope() {
  g_interrupted = 0;
  // With sa_flags left zero there is no SA_RESTART, so a blocking call interrupted by Ctrl-C
  // returns early instead of resuming.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previous_);
}

InterruptScope::~InterruptScope() { ::sigaction(SIGINT, &previous_, nullptr); }

bool InterruptScope::interrupted() { return g_interrupted != 0; }

// ----- progress line --------------------------------------------------------------------------------

void ProgressLine::begin(const std::string& caption) {
  // Finishes any line still shown, so the new operation starts on a fresh line.
  end();
  line_.clear();
  caption_ = caption;
  pace_.restart();
  shown_ = true;
  set(0);
}

void ProgressLine::set(double fraction) {
  if (!shown_ || !terminal_) return;
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(fraction >= 0)) fraction = 0;
  fraction = std::min(fraction, 1.0);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%5.1f%%", fraction * 100);
  const auto left = pace_.time_left(fraction);
  std::string text = caption_ + "  " + percent + (left ? "  " + time_left_text(*left) : std::string());
  // Blanks over what a longer line before left on the terminal.
  const size_t width = text.size();
  // A new line of 25 characters after one of 30 gets 5 blanks, hiding the old tail.
  if (width < line_.size()) text.append(line_.size() - width, ' ');
  err_ << '\r' << text << std::flush;
  // The unpadded text is kept, so the next padding is measured against what is actually visible.
  line_ = text.substr(0, width);
}

void ProgressLine::end() {
  if (!shown_) return;
  shown_ = false;
  if (terminal_) err_ << '\n' << std::flush;
}

void ConsoleBlockProgress::set_caption(const std::string& caption) { line_.set_caption(caption); }

void ConsoleBlockProgress::set_progress(double fraction) {
  base_ = fraction;
  line_.set(fraction);
}

std::unique_ptr<SendProgress> ConsoleBlockProgress::send_progress() {
  struct Within : SendProgress {
    ConsoleBlockProgress& p;
    explicit Within(ConsoleBlockProgress& owner) : p(owner) {}
    // Progress within a part is scaled by parts_ and added to the last fraction reported: with 4
    // parts and a base of 0.25, half a part shows 0.375.
    void set_progress(double fraction) override { p.line_.set(p.base_ + fraction / p.parts_); }
  };
  return std::make_unique<Within>(*this);
}

// ----- the link ------------------------------------------------------------------------------------

TPortOut* open_console_link(TLinkHost& host, const std::string& port, std::optional<int> baud, const Console& console) {
  // In text form the opener writes its own message to the error stream.
  if (!console.json) return open_command_line_link(host, port, baud, console.err);
  std::ostringstream why;
  // In JSON form the opener's message is captured, stripped of trailing line ends and printed as
  // one error object that names the port.
  TPortOut* link = open_command_line_link(host, port, baud, why);
  if (!link) console.fail(2, without_trailing_newlines(why.str()), {{"port", QString::fromStdString(port)}});
  return link;
}

}  // namespace zel::ctl
