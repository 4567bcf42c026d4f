#pragma once
// The settings-file object: copies the cutter's settings to an INI file and back, and saves and
// restores its calibration. Values travel in their wire form, so a file does not depend on the
// Units setting. Every file is written whole or not at all (see write_file_atomically).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/file_operation.h"

namespace zel {

class TVariableAccess;

// An INI text: "[section]" lines and "key=value" lines below them. Section and key names match
// without regard to case; blanks around names and values are not part of them; the first of
// two equal sections or keys counts. Written with CR LF line ends, a blank line between sections.
class IniText {
 public:
  static IniText parse(std::string_view text);

  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  bool has_section(std::string_view section) const;
  // Adds the section when missing and the key at its end (or replaces its value).
  void set(std::string_view section, std::string_view key, std::string_view value);
  std::string text() const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const Section* find(std::string_view section) const;
  std::vector<Section> sections_;
};

// The keys of a settings file, in the order they are written and read.
const std::vector<std::string>& common_keys();       // section "Common"
const std::vector<std::string>& line_sensor_keys();  // section "LineSensor"
const std::vector<std::string>& setting_keys();      // sections "Setting1" … "Setting6"
inline constexpr int stored_setting_count = 6;

// A name to save under: ".ini" appended unless its last four characters already are ".ini" in
// any mix of case.
std::string settings_file_name(const std::string& name);

// Why a value from a file must not be sent (a control character, ":" or ";" would end or split
// the command on the wire); nothing when it may.
std::optional<std::string> unsendable_reason(std::string_view value);

// The four operations. Each makes sure of a link first, reports progress, stops at the next safe
// point when the progress asks it to, and hands back what happened; none shows a message itself.
class Tsaveset {
 public:
  static constexpr const char* kSaveCaption = "Save Settings Progress";
  static constexpr const char* kLoadCaption = "Load Settings Progress";
  static constexpr const char* kUnableToReadConstants = "unable to read calibration constants";
  static constexpr const char* kChangeTooLarge = "calibration change > 20%";

  explicit Tsaveset(TVariableAccess& access) : access_(access) {}

  // Reads "Common", "LineSensor" and, loading each stored setting in turn, the six "Setting"
  // sections, in seven progress steps. The cutter is put back on the stored setting it was
  // using before (left on setting 6 only when that could not be read). The link's time-out is
  // left at 1 s. A key the cutter did not answer is left out and named in `problems`.
  OperationResult save_settings(const std::string& path, OperationProgress& progress);
  // Writes every non-empty value of the file and stores each "Setting" section as its setting,
  // also when the section is missing (the setting then gets the values now current). A value that
  // cannot be sent, or a write the cutter never answered, is named in `problems`; the load goes
  // on. The link's time-out is left at 20 s.
  OperationResult load_settings(const std::string& path, OperationProgress& progress);
  // The x and y calibration constants and the line sensor's size and offsets. Nothing is written
  // when one of them cannot be read.
  OperationResult save_calibration(const std::string& path, OperationProgress* progress = nullptr);
  // The line sensor values when the file holds all four, then the constants unless the change is
  // above 20 % (kChangeTooLarge) or the cutter's own cannot be read (kUnableToReadConstants).
  OperationResult restore_calibration(const std::string& path, OperationProgress* progress = nullptr);

 private:
  TVariableAccess& access_;
};

}  // namespace zel
