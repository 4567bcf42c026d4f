/*
 * Builds exception reports holding a place, a message, the recorded call chains with named
 * addresses and a throw location. A report goes to a registered window handler, which runs on its
 * receiver's thread; without one it goes line by line to a log callback, by default log_output.
 * g_lock guards the callback, the receiver and the handler; each is copied under the lock and used
 * after it is released. While a TExceptionReporting exists, its terminate handler logs an
 * unhandled exception, then calls the previous handler and aborts.
 */
#include "base/exception_reporting.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <mutex>

#include "platform/call_chain.h"
#include "base/log_output.h"

namespace zel {

namespace {

std::mutex g_lock;
ReportLogCallback g_log_callback;
// QPointer makes a destroyed receiver read as null, so reports then fall back to the log.
QPointer<QObject> g_receiver;
ReportWindowHandler g_window_handler;

void default_log(const std::string& text, int flag) { log_output().write(text, flag != 0, true); }

// Two hex digits per byte of a pointer: 16 on a 64-bit build.
constexpr int kAddressDigits = int(2 * sizeof(void*));

// Each frame becomes one CRLF-ended line: the frame address, the return address, then whatever
// name the namer gives the return address.
void append_chain(std::string& out, const CallChain& chain, const AddressNamer& namer) {
  for (int i = 0; i < chain.count; ++i) {
    const CallFrame& f = chain.frames[i];
    out += hex_text(f.frame, kAddressDigits) + " " + hex_text(f.ret, kAddressDigits) + namer(f.ret) + "\r\n";
  }
}

std::terminate_handler g_previous_terminate = nullptr;

// The current exception is rethrown only to read what(); an exception not derived from
// std::exception keeps "unknown exception". abort() is reached only if the previous handler
// returns.
[[noreturn]] void terminate_report() {
  std::string what = "unknown exception";
  if (std::exception_ptr p = std::current_exception()) {
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
  }
  // The program is about to end: no window will get to show it, so the lines go out now.
  try {
    send_report_to_log(build_exception_report("ExceptHandler", "Unhandled exception " + what, nullptr, 0));
  } catch (...) {
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

ExceptionReport build_exception_report(const std::string& place, const std::string& message,
                                       const std::exception* e, int mode) {
  CallChainBusy busy;
  ExceptionReport r;
  r.when = QDateTime::currentDateTime();
  r.mode = mode;
  r.place_text = "Exception in routine " + place;
  r.message = message;
  if (e) {
    r.has_exception = true;
    r.exception_message = e->what();
  }
  const AddressNamer namer;
  const CallChains chains = take_call_chains();
  if (chains.last.count > 0) {
    r.backtrace_text = "Last backtrace recorded \r\n";
    append_chain(r.backtrace_text, chains.last, namer);
  }
  if (chains.previous.count > 0) {
    r.backtrace_text += "\r\nPrevious backtrace recorded \r\n";
    append_chain(r.backtrace_text, chains.previous, namer);
  }
  // Only an exception being handled (or passed in) has a throw address worth naming.
  if (chains.throw_address != 0 && (e || std::current_exception()))
    r.location_text = " at " + hex_text(chains.throw_address, kAddressDigits) + namer(chains.throw_address);
  return r;
}

void set_report_log_callback(ReportLogCallback callback) {
  std::lock_guard lock(g_lock);
  g_log_callback = std::move(callback);
}

void send_report_to_log(const ExceptionReport& r) {
  ReportLogCallback cb;
  {
    std::lock_guard lock(g_lock);
    cb = g_log_callback;
  }
  // Without a registered callback, default_log is used. The place and message are sent with flag
  // 1; the location, exception text and backtrace are sent with flag 0, and only when they are not
  // empty.
  if (!cb) cb = default_log;
  cb(r.place_text, 1);
  if (!r.message.empty()) cb(r.message, 1);
  for (const std::string* t : {&r.location_text, &r.exception_message, &r.backtrace_text})
    if (!t->empty()) cb(*t, 0);
}

void set_report_window(QObject* receiver, ReportWindowHandler handler) {
  std::lock_guard lock(g_lock);
  g_receiver = receiver;
  // A null receiver clears the handler too, so report_exception falls back to the log.
  g_window_handler = receiver ? std::move(handler) : ReportWindowHandler{};
}

void report_exception(const std::string& place, const std::string& message, const std::exception* e, int mode) {
  try {
    ExceptionReport report = build_exception_report(place, message, e, mode);
    QPointer<QObject> receiver;
    ReportWindowHandler handler;
    {
      std::lock_guard lock(g_lock);
      receiver = g_receiver;
      handler = g_window_handler;
    }
    QObject* target = receiver.data();
    if (!target || !handler) {
      send_report_to_log(report);
      return;
    }
    // On the receiver's thread the handler runs at once. From any other thread a copy of the
    // report is queued, and exceptions from the handler are swallowed there too.
    if (QThread::currentThread() == target->thread()) {
      handler(report);
      return;
    }
    // The window's controls belong to its thread; the report waits there in the event queue.
    QMetaObject::invokeMethod(
        target,
        [handler = std::move(handler), report = std::move(report)] {
          try {
            handler(report);
          } catch (...) {
          }
        },
        Qt::QueuedConnection);
  } catch (...) {
    // A report must never become a second failure.
  }
}

TExceptionReporting::TExceptionReporting() {
  // The previous handler is kept in the member for the destructor and in the global for
  // terminate_report, which has no object to read.
  previous_ = std::set_terminate(terminate_report);
  g_previous_terminate = previous_;
}

TExceptionReporting::~TExceptionReporting() {
  std::set_terminate(previous_);
  g_previous_terminate = nullptr;
}

void TExceptionReporting::AppException(const std::exception& e) {
  // Reports through report_exception with only what() as the message; the exception object itself
  // is not passed, so the report has no exception message field.
  report_exception("TExceptionReporting.AppException", e.what());
}

}  // namespace zel
