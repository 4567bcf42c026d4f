#pragma once
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QSettings;

namespace zel {

// One point of a force-against-velocity table.
struct TVelocityPower {
  int velocity = 0;    // head velocity in percent, 1..100
  double force = 0.0;  // knife force in percent, 0..99.9 when entered
};
using TVelocityTable = std::vector<TVelocityPower>;

// A material of the dynamic force window: its name and its table.
struct TMaterial {
  QString name;
  TVelocityTable points;
};

// What a stored material value holds.
struct TMaterialValue {
  int draw_speed = 10;
  TVelocityTable points;
};

inline constexpr int max_material_points = 20;
inline constexpr double max_material_force = 99.9;

// A material's profile file holds the command that loads its table into the cutter. That
// command belongs to the device catalogue, a layer above this one, which hands its builder over
// at start (install_profile_command). Without one, saving reports the profiles as not written.
using ProfileCommand = std::string (*)(const TVelocityTable& points);
void set_profile_command(ProfileCommand command);

// "draw speed:v,f.f,v,f.f," with forces kept to 0..99.9.
QString material_value_text(int draw_speed, const TVelocityTable& points);
// Reads both the form above and the older one without "draw speed:" (draw speed 10);
// at most max_material_points points, stopping at the first incomplete pair.
TMaterialValue parse_material_value(const QString& text);

// The material name with \ / : * ? < > | replaced by "_", plus ".fp".
QString profile_file_name(const QString& material_name);

// The program's own settings, kept in the user's INI store between runs. Members are named
// after the stored value names ("Port" is `port`, "Data Bits" is `data_bits`, ...).
class Toption {
 public:
  // Loads at once; the process-wide object is program_settings(), a Toption made here is a
  // private copy of the store (tests, tools).
  Toption();

  void load();
  // Returns false when the store or a profile file could not be written.
  bool save();

  // prefix + "Left", "Top", "Width", "Height", each falling back to its default alone, then
  // clamped to `screen` (by default the primary screen's available area, when there is one).
  QRect read_rect(const QString& prefix, const QRect& defaults) const;
  QRect read_rect(const QString& prefix, const QRect& defaults, std::optional<QSize> screen) const;
  void write_rect(const QString& prefix, const QRect& rect);

  // Device path of port "comN", n = 1..8; empty for any other n.
  QString com_device(int n) const;
  void set_com_device(int n, const QString& path);

  bool metric() const { return units == 1; }

  // Materials kept by the program, and their draw speeds: entry 0 of draw_speeds is the
  // cutter's own, entry i + 1 belongs to materials[i].
  std::vector<TMaterial> materials;
  std::vector<int> draw_speeds{10};
  // Draw speed of materials[i]; 10 when the list has none for it.
  int material_draw_speed(size_t i) const;
  void set_material_draw_speed(size_t i, int speed);
  // Index of the material with exactly this name, or -1.
  int find_material(const QString& name) const;

  // The store's file: the user's config folder, "Harlo Quenby Systems/Zel Vuduvo Dodud.ini".
  static QString settings_file();
  // Base of the program's data folders (see option.cpp for the choice).
  static QString programs_folder();
  // Default "Directory": the program's own data folder, ending in "/".
  static QString default_directory();
  // The folder's profile file for a material.
  QString profile_file_path(const QString& material_name) const;

  bool advanced = false;
  int baud = 9600;
  bool character_log = false;
  int data_bits = 8;
  QString directory;  // always ends in "/"
  int dynamic_left = 40;
  int dynamic_top = 40;
  QString firmware_directory;  // full path of the last firmware file chosen
  int font_size = 10;
  QString hpgl_directory;  // full path of the last HPGL file chosen
  QRect job_rect{0, 0, 503, 329};
  int jog_distance = 100;
  QRect joy_rect{0, 0, 308, 160};
  bool jog_slew = false;
  int joy_slew = 24;
  bool local_echo = false;
  bool log = false;
  int one_ms = 0;  // busy-wait calls per millisecond, measured when the store has none
  QRect main_rect{0, 0, 640, 480};
  int parity = 0;     // 0 none, 1 odd, 2 even
  QString port = "com1";
  int stop_bits = 0;  // 0 one, 1 one and a half, 2 two
  int units = 0;      // 0 inches, 1 centimetres

  static constexpr int com_port_count = 8;

 private:
  void load_materials(QSettings& store);
  bool save_materials(QSettings& store);
  void add_builtin_materials();

  QString com_devices_[com_port_count];
};

// The single settings object, created and loaded on first use.
Toption& program_settings();

// Calls per millisecond of an empty call, measured over a few tens of milliseconds.
int measure_one_ms();

}  // namespace zel
