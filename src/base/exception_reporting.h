#pragma once
#include <QDateTime>
#include <exception>
#include <functional>
#include <string>

class QObject;

namespace zel {

// The one entry for unexpected errors, callable from any thread: logs the report and hands it
// to the report window (on the window thread) when the desktop program has one. mode 0 means
// the window's own report mode.
void report_exception(const std::string& place, const std::string& message, const std::exception* e = nullptr,
                      int mode = 0);

// One report, its texts built on the thread that caught the exception (the call chains are
// kept per thread).
struct ExceptionReport {
  QDateTime when;
  int mode = 0;
  std::string place_text;         // "Exception in routine " + place
  std::string message;
  std::string location_text;      // " at " + throw address + routine, or ""
  bool has_exception = false;
  std::string exception_message;  // what() of the exception passed
  std::string backtrace_text;     // "Last backtrace recorded ..." or ""
};

ExceptionReport build_exception_report(const std::string& place, const std::string& message,
                                       const std::exception* e, int mode);

// Where report lines go: text and flag (1 for the headline lines, 0 for the detail lines).
// By default the log file, stamped for flag 1; the main window puts them on its terminal.
// An empty function restores the default.
using ReportLogCallback = std::function<void(const std::string& text, int flag)>;
void set_report_log_callback(ReportLogCallback callback);
// Hands the report's lines to the log callback, headline first.
void send_report_to_log(const ExceptionReport& report);

// The report window: `handler` runs on `receiver`'s thread for every report (and is then
// responsible for the log lines). nullptr removes it; reports then go to the log directly.
using ReportWindowHandler = std::function<void(const ExceptionReport&)>;
void set_report_window(QObject* receiver, ReportWindowHandler handler);

// Routes exceptions that nothing else caught to the report while it exists: the terminate
// handler of the C++ runtime is ours until it is destroyed.
class TExceptionReporting {
 public:
  TExceptionReporting();
  ~TExceptionReporting();
  TExceptionReporting(const TExceptionReporting&) = delete;
  TExceptionReporting& operator=(const TExceptionReporting&) = delete;

  // For the application's event-loop guard: an exception escaped an event handler.
  static void AppException(const std::exception& e);

 private:
  std::terminate_handler previous_;
};

}  // namespace zel
