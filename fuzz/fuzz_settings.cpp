// Settings and calibration INI files as the load and the restore read them: the file from disk,
// its sections and keys, every value the load would send (or refuse), and the numbers the
// calibration restore takes. A text the program writes out must read back the same.
#include "base/utils.h"
#include "fuzz_support.h"
#include "panels/catalogue.h"
#include "panels/settings_files.h"

namespace {

void read_like_the_load(const zel::IniText& ini) {
  auto section = [&](const std::string& name, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      const auto value = ini.value(name, key);
      if (!value || value->empty()) continue;
      if (const auto why = zel::unsendable_reason(*value)) {
        FUZZ_CHECK(!why->empty());
        continue;
      }
      // What may be sent can neither end nor split the command.
      FUZZ_CHECK(value->find_first_of(":;\r\n") == std::string::npos);
      const std::string command = zel::write_command(key, *value);
      FUZZ_CHECK(command.find(*value) != std::string::npos);
    }
  };
  section("Common", zel::common_keys());
  section("LineSensor", zel::line_sensor_keys());
  for (int n = 1; n <= zel::stored_setting_count; ++n) section("Setting" + std::to_string(n), zel::setting_keys());

  for (const auto& [sec, key] : std::initializer_list<std::pair<const char*, const char*>>{
           {"common", "xval"}, {"common", "yval"}, {"line sensor", "sensor size"}, {"line sensor", "y sensor size"},
           {"line sensor", "sensor offset x"}, {"line sensor", "sensor offset y"}}) {
    const auto v = ini.value(sec, key);
    const auto n = v ? zel::whole_number(*v) : std::nullopt;
    if (n) {
      if (const zel::VariableSpec* spec = zel::find_variable("sensorsize")) (void)zel::limited(*spec, *n);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = zel::read_whole_file(fuzz::write_temp_file(bytes, "settings.ini"));
  FUZZ_CHECK(text == bytes);
  const zel::IniText ini = zel::IniText::parse(text);
  read_like_the_load(ini);

  // The save writes the cutter's replies (lines without CR or LF) under the file's keys; the
  // load must read back each value, without the blanks around it.
  zel::IniText saved;
  std::vector<std::pair<std::string, std::string>> written;
  size_t k = 0;
  for (std::string_view rest = bytes; !rest.empty() && k < zel::common_keys().size(); ++k) {
    const size_t end = rest.find_first_of("\r\n");
    const std::string reply(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    saved.set("Common", zel::common_keys()[k], reply);
    written.emplace_back(zel::common_keys()[k], reply);
  }
  const zel::IniText loaded = zel::IniText::parse(saved.text());
  for (const auto& [key, reply] : written) {
    const auto value = loaded.value("Common", key);
    FUZZ_CHECK(value.has_value());
    const size_t b = reply.find_first_not_of(" \t"), e = reply.find_last_not_of(" \t");
    FUZZ_CHECK(*value == (b == std::string::npos ? std::string() : reply.substr(b, e - b + 1)));
  }
  return 0;
}
