#pragma once
#include <QDateTime>
#include <functional>
#include <mutex>
#include <string>

namespace zel {

// The program's one log file: whole lines appended with time stamps, the file opened and
// closed for every line so it is always complete on disk, headed by its creation date and
// rotated by size and age into numbered old files.
class TLogOutput {
 public:
  TLogOutput(const std::string& folder, const std::string& name);

  // Appends `text`. `stamp` prefixes "dd.hh:mm:ss.zzz:"; `line_end` makes it a complete
  // line. Text without a CR is held until a later write supplies one (or until more than
  // `max_pending` bytes wait, which are then written as one line). Never throws.
  void write(const std::string& text, bool stamp = true, bool line_end = true);

  void set_folder(const std::string& folder);
  void set_name(const std::string& name);
  void set_extension(const std::string& extension);

  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  const std::string& extension() const { return extension_; }
  const std::string& path() const { return path_; }

  qint64 max_size = 3145728;
  // Text held without a CR goes out as a line of its own once it grows past this: a stream
  // that never ends its line (a cutter talking without CR) must not grow the memory held.
  size_t max_pending = 65536;
  int keep_count = 15;
  int max_age_days = 7;

  // Local time used for stamps, the header date and the age check; tests replace it.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

  // Path of old file n (1 = newest): folder + name + n + "." + extension.
  std::string old_file(int n) const;
  bool opened() const { return opened_; }
  const QDateTime& created() const { return created_; }
  const std::string& pending_text() const { return pending_; }

 private:
  void recompute_path();
  void rotate();
  void write_locked(std::string text, bool stamp, bool line_end);

  std::string folder_, name_, extension_ = "log", path_;
  bool opened_ = false;
  bool rotate_pending_ = false;
  QDateTime created_;
  std::string pending_;
  bool securing_ = false;
  // The reader thread logs received bytes in terminal mode, so writes can come from two
  // threads; recursive because opening up a new file may itself log a failure.
  std::recursive_mutex lock_;
};

// Format of the header date: fixed, so that the 10 characters after "File Created " always
// read back whatever the user's locale.
inline constexpr const char* kLogDateFormat = "dd/MM/yyyy";

// Replaces every %NAME% by the environment variable NAME (empty when undefined).
std::string expand_environment(const std::string& text);
// Creates every directory along `path` up to its last "/" (errors ignored).
void create_folder_path(const std::string& path);
// The start-up default folder: the user's data folder + "zel-vuduvo-dodud/".
std::string default_log_folder();

// The single log, created on first use at the location last given to set_log_location
// (or the start-up default: the user's data folder and the program's name).
TLogOutput& log_output();
void set_log_location(const std::string& folder, const std::string& name);

}  // namespace zel
