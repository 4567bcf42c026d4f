#include "base/log_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/path_permissions.h"

namespace zel {

namespace {

constexpr const char* kStampFormat = "dd.HH:mm:ss.zzz";
constexpr const char* kDefaultName = "zel-vuduvo-dodud";
// A file this short cannot hold a whole header; it is written over from the start.
constexpr off_t kHeaderMinimum = 22;
constexpr off_t kDateOffset = 13;

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

off_t file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Never through a symbolic link: one planted where the log goes (the folder may be shared)
// would have every line appended to, and the mode of, whatever file it points at.
int open_file(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string expand_environment(const std::string& text) {
  // One pass from left to right: a value that itself contains %NAME% is not expanded
  // again, so a variable that refers to itself cannot loop for ever.
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    const size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, pos, open - pos);
    const char* value = std::getenv(text.substr(open + 1, close - open - 1).c_str());
    if (value) out += value;
    pos = close + 1;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

void create_folder_path(const std::string& path) {
  for (size_t p = path.find('/'); p != std::string::npos; p = path.find('/', p + 1)) {
    if (p > 0) ::mkdir(path.substr(0, p).c_str(), 0777);
  }
}

std::string default_log_folder() {
  std::string data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
  if (data.empty()) data = expand_environment("%HOME%/.local/share");
  return data + "/" + kDefaultName + "/";
}

TLogOutput::TLogOutput(const std::string& folder, const std::string& name) : name_(name) {
  set_folder(folder);
}

void TLogOutput::set_folder(const std::string& folder) {
  std::lock_guard guard(lock_);
  folder_ = expand_environment(folder);
  if (folder_.empty()) folder_ = "./";
  if (folder_.back() != '/') folder_ += '/';
  recompute_path();
}

void TLogOutput::set_name(const std::string& name) {
  std::lock_guard guard(lock_);
  name_ = name;
  recompute_path();
}

void TLogOutput::set_extension(const std::string& extension) {
  std::lock_guard guard(lock_);
  extension_ = extension;
  recompute_path();
}

void TLogOutput::recompute_path() {
  std::string path = folder_ + name_ + "." + extension_;
  // A new location is a file this run has not opened: its first line must create or
  // open it afresh rather than be lost trying to append to a file that is not there.
  if (path != path_) opened_ = false;
  path_ = std::move(path);
}

std::string TLogOutput::old_file(int n) const { return folder_ + name_ + std::to_string(n) + "." + extension_; }

void TLogOutput::write(const std::string& text, bool stamp, bool line_end) {
  try {
    std::lock_guard guard(lock_);
    write_locked(text, stamp, line_end);
  } catch (...) {
    // A log line is never worth failing the caller for.
  }
}

void TLogOutput::write_locked(std::string text, bool stamp, bool line_end) {
  const QDateTime now = clock();
  if (stamp) {
    const bool has_day_stamp = text.size() > 2 && text[0] >= '0' && text[0] <= '3' && text[2] == '.';
    if (!has_day_stamp) text = now.toString(kStampFormat).toStdString() + ":" + text;
  }
  if (line_end) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    text += "\r\n";
  }
  if (text.find('\r') == std::string::npos) {
    pending_ += text;
    if (pending_.size() <= max_pending) return;
    text = "\r\n";
  }
  text = pending_ + text;
  pending_.clear();

  const std::string header = "File Created " + now.date().toString(kLogDateFormat).toStdString() + "\r\n";
  Fd fd;
  bool is_new = false;
  bool ok = false;
  if (opened_) {
    fd.reset(open_file(path_, O_RDWR));
    if (!fd.ok()) {
      opened_ = false;
      create_folder_path(path_);
      return;
    }
    if (file_size(fd.get()) > max_size) rotate_pending_ = true;
    ok = ::lseek(fd.get(), 0, SEEK_END) >= 0;
  } else if (::access(path_.c_str(), F_OK) == 0) {
    fd.reset(open_file(path_, O_RDONLY));
    if (fd.ok()) {
      const off_t size = file_size(fd.get());
      if (size > kHeaderMinimum) {
        char date[10];
        const ssize_t n = ::pread(fd.get(), date, sizeof date, kDateOffset);
        std::string date_text(date, n > 0 ? static_cast<size_t>(n) : 0);
        if (const size_t cr = date_text.find('\r'); cr != std::string::npos) date_text.resize(cr);
        const QDate d = QDate::fromString(QString::fromLatin1(date_text.c_str()), kLogDateFormat);
        if (d.isValid()) {
          created_ = d.startOfDay();
          if (created_.msecsTo(now) > static_cast<qint64>(max_age_days) * 86400000) rotate_pending_ = true;
        } else {
          rotate_pending_ = true;
          created_ = now;
        }
        fd.reset(open_file(path_, O_RDWR));
        if (fd.ok()) {
          if (file_size(fd.get()) > max_size) rotate_pending_ = true;
          ok = ::lseek(fd.get(), 0, SEEK_END) >= 0;
        }
      } else {
        created_ = now;
        // Truncated too, so no tail of the old bytes can follow a shorter header.
        fd.reset(open_file(path_, O_WRONLY | O_TRUNC));
        ok = fd.ok() && write_all(fd.get(), header);
      }
      if (ok) ok = write_all(fd.get(), "File Opened\r\n");
      if (ok) opened_ = true;
    }
  } else {
    created_ = now;
    fd.reset(open_file(path_, O_WRONLY | O_CREAT | O_EXCL, 0666));
    is_new = fd.ok();
    ok = fd.ok() && write_all(fd.get(), header + "File Opened\r\n");
    if (ok) opened_ = true;
  }
  if (ok) ok = write_all(fd.get(), text);
  if (!ok) create_folder_path(path_);
  // The grant goes to the file just created, through its descriptor: by path it could reach
  // another file put in its place meanwhile.
  if (is_new && !securing_) {
    securing_ = true;
    SetFileSecurityNull(fd.get(), path_, true);
    securing_ = false;
  }
  fd.reset();

  if (rotate_pending_) rotate();
}

void TLogOutput::rotate() {
  std::remove(old_file(keep_count).c_str());
  for (int n = keep_count - 1; n >= 1; --n) std::rename(old_file(n).c_str(), old_file(n + 1).c_str());
  std::rename(path_.c_str(), old_file(1).c_str());
  opened_ = false;
  rotate_pending_ = false;
}

namespace {

struct Location {
  std::string folder, name;
  bool given = false;
};

Location& location() {
  static Location loc;
  return loc;
}

std::unique_ptr<TLogOutput>& instance() {
  static std::unique_ptr<TLogOutput> log;
  return log;
}

std::mutex& instance_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

TLogOutput& log_output() {
  std::lock_guard guard(instance_lock());
  auto& log = instance();
  if (!log) {
    Location& loc = location();
    if (!loc.given) {
      loc.folder = default_log_folder();
      loc.name = kDefaultName;
      create_folder_path(loc.folder);
    }
    log = std::make_unique<TLogOutput>(loc.folder, loc.name);
  }
  return *log;
}

void set_log_location(const std::string& folder, const std::string& name) {
  TLogOutput* existing = nullptr;
  {
    std::lock_guard guard(instance_lock());
    location() = Location{folder, name, true};
    existing = instance().get();
  }
  // Lines written before the location was known stay where they are; later ones follow it.
  if (existing) {
    existing->set_folder(folder);
    existing->set_name(name);
  }
}

}  // namespace zel
