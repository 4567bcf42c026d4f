#include "base/option.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/log_output.h"
#include "base/screen_position.h"
#include "base/utils.h"
#include "platform/dialogs.h"

namespace zel {

namespace {

const QString kOrganisation = QStringLiteral("Harlo Quenby Systems");
const QString kApplication = QStringLiteral("Zel Vuduvo Dodud");
const QString kMaterialsGroup = QStringLiteral("Materials");
// What the program stored as "Directory" when it ran on its first platform.
const QString kOldDirectoryDefault = QStringLiteral("c:\\Program Files\\Harlo Quenby\\ZelVuduvo\\");
constexpr int kDefaultDrawSpeed = 10;

double clamp_force(double force) { return std::clamp(force, 0.0, max_material_force); }

// A value that is missing or does not read as a whole number gives the default alone.
int read_int(const QSettings& store, const QString& name, int fallback) {
  const QVariant v = store.value(name);
  if (!v.isValid() || v.typeId() == QMetaType::QStringList) return fallback;
  bool ok = false;
  const int n = v.toInt(&ok);
  return ok ? n : fallback;
}

bool read_switch(const QSettings& store, const QString& name, bool fallback) {
  const QVariant v = store.value(name);
  if (!v.isValid() || v.typeId() == QMetaType::QStringList) return fallback;
  bool ok = false;
  const int n = v.toInt(&ok);
  if (ok) return n != 0;
  const QString text = v.toString().trimmed().toLower();
  if (text == u"true") return true;
  if (text == u"false") return false;
  return fallback;
}

// Missing (or a list, which a comma in a hand-edited value produces) gives nothing.
std::optional<QString> read_text(const QSettings& store, const QString& name) {
  const QVariant v = store.value(name);
  if (!v.isValid() || !v.canConvert<QString>() || v.typeId() == QMetaType::QStringList) return std::nullopt;
  return v.toString();
}

// Material names become keys of the store, where "/" and "\" would open subgroups; they are
// escaped reversibly so any name survives a save and a load.
QString material_key(const QString& name) {
  QString key;
  key.reserve(name.size());
  for (const QChar c : name) {
    if (c == u'%') key += QStringLiteral("%25");
    else if (c == u'/') key += QStringLiteral("%2F");
    else if (c == u'\\') key += QStringLiteral("%5C");
    else key += c;
  }
  return key;
}

QString material_name(const QString& key) {
  QString name;
  name.reserve(key.size());
  for (qsizetype i = 0; i < key.size(); ++i) {
    const QStringView rest = QStringView(key).mid(i, 3);
    if (rest.compare(u"%25", Qt::CaseInsensitive) == 0) name += u'%';
    else if (rest.compare(u"%2F", Qt::CaseInsensitive) == 0) name += u'/';
    else if (rest.compare(u"%5C", Qt::CaseInsensitive) == 0) name += u'\\';
    else {
      name += key[i];
      continue;
    }
    i += 2;
  }
  return name;
}

const QString& with_slash(QString& folder) {
  if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
  return folder;
}

// A window coordinate: far beyond any screen it is no position at all, and the sum of two of
// them (a rectangle's edge) must not overflow.
int read_coordinate(const QSettings& store, const QString& name, int fallback) {
  constexpr int kFar = 1 << 24;
  const int n = read_int(store, name, fallback);
  return n < -kFar || n > kFar ? fallback : n;
}

QRect read_rect_from(const QSettings& store, const QString& prefix, const QRect& defaults,
                     std::optional<QSize> screen) {
  const QRect rect(read_coordinate(store, prefix + QStringLiteral("Left"), defaults.left()),
                   read_coordinate(store, prefix + QStringLiteral("Top"), defaults.top()),
                   read_coordinate(store, prefix + QStringLiteral("Width"), defaults.width()),
                   read_coordinate(store, prefix + QStringLiteral("Height"), defaults.height()));
  // Without a screen (zelctl) the stored rectangle is kept as it is rather than squeezed to nothing.
  return screen ? clamp_rect(rect, *screen) : rect;
}

void write_rect_to(QSettings& store, const QString& prefix, const QRect& rect) {
  store.setValue(prefix + QStringLiteral("Left"), rect.left());
  store.setValue(prefix + QStringLiteral("Top"), rect.top());
  store.setValue(prefix + QStringLiteral("Width"), rect.width());
  store.setValue(prefix + QStringLiteral("Height"), rect.height());
}

[[gnu::noinline]] void empty_call() { asm volatile(""); }

// The store reports no reason of its own; the usual ones are named.
QString store_failure() {
  return Toption::settings_file() + QStringLiteral(": cannot be written (disk full or folder not writable?)");
}

// A save the operator believes done but that did not reach the disk loses settings silently:
// every failed file is logged and shown in one message. True when there was none.
bool reported(const QStringList& failures) {
  if (failures.isEmpty()) return true;
  for (const QString& f : failures) log_output().write("Settings not saved: " + f.toStdString(), true, true);
  dialogs().message(QStringLiteral("The settings could not be saved:\r\n") + failures.join(QStringLiteral("\r\n")),
                    QStringLiteral("Settings"), Dialogs::Kind::Error);
  return false;
}

}  // namespace

namespace {
ProfileCommand g_profile_command = nullptr;
}  // namespace

void set_profile_command(ProfileCommand command) { g_profile_command = command; }

QString material_value_text(int draw_speed, const TVelocityTable& points) {
  QString text = QString::number(draw_speed) + u':';
  for (const TVelocityPower& p : points) {
    text += QString::number(p.velocity) + u',';
    text += QString::fromStdString(format_fixed(1, clamp_force(p.force))) + u',';
  }
  return text;
}

TMaterialValue parse_material_value(const QString& text) {
  TMaterialValue value;
  QString table = text;
  const qsizetype colon = text.indexOf(u':');
  bool ok = false;
  const int draw_speed = text.left(colon < 0 ? text.size() : colon).toInt(&ok);
  if (ok) {
    value.draw_speed = draw_speed;
    if (colon < 0) {
      table.clear();
    } else {
      const qsizetype second = text.indexOf(u':', colon + 1);
      table = text.mid(colon + 1, second < 0 ? -1 : second - colon - 1);
    }
  }
  const std::string fields = table.toStdString();
  for (int k = 1; k <= max_material_points; ++k) {
    const std::string velocity_text = field(fields, ',', 2 * k - 1);
    const std::string force_text = field(fields, ',', 2 * k);
    if (velocity_text.empty() || force_text.empty()) break;
    TVelocityPower point;
    point.velocity = QString::fromStdString(velocity_text).toInt();  // 0 when it does not convert
    point.force = clamp_force(parse_number(force_text));
    value.points.push_back(point);
  }
  return value;
}

QString profile_file_name(const QString& material_name) {
  QString name = material_name;
  for (QChar& c : name) {
    if (QStringView(u"\\/:*?<>|").contains(c)) c = u'_';
  }
  return name + QStringLiteral(".fp");
}

Toption::Toption() {
  for (int n = 1; n <= com_port_count; ++n) com_devices_[n - 1] = QStringLiteral("/dev/ttyUSB%1").arg(n - 1);
  load();
}

QString Toption::settings_file() {
  // The same file QSettings(IniFormat, UserScope, organisation, application) uses, but
  // found afresh each time: QSettings remembers the config folder of its first use, and
  // tests give every case its own HOME.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + kOrganisation + u'/' +
         kApplication + QStringLiteral(".ini");
}

QString Toption::programs_folder() {
  // Where the program once kept its folders beside the installed program, a per-user
  // install keeps its data under the XDG data home: writable without privileges, and the
  // place desktop tools look for an application's files.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString Toption::default_directory() {
  return programs_folder() + u'/' + kOrganisation + u'/' + kApplication + u'/';
}

QString Toption::profile_file_path(const QString& material_name) const {
  return directory + profile_file_name(material_name);
}

void Toption::load() {
  QSettings store(settings_file(), QSettings::IniFormat);

  advanced = read_switch(store, "Advanced", false);
  baud = read_int(store, "Baud", 9600);
  character_log = read_switch(store, "Character Log", false);
  data_bits = read_int(store, "Data Bits", 8);
  if (data_bits != 8) data_bits = 8;
  directory = read_text(store, "Directory").value_or(QString());
  dynamic_left = read_int(store, "Dynamic Left", 40);
  dynamic_top = read_int(store, "Dynamic Top", 40);
  firmware_directory = read_text(store, "Firmware Directory").value_or(QString());
  font_size = read_int(store, "Font Size", 10);
  hpgl_directory = read_text(store, "Hpgl Directory").value_or(QString());
  const std::optional<QSize> screen = available_screen_size();
  job_rect = read_rect_from(store, "Job ", QRect(0, 0, 503, 329), screen);
  jog_distance = read_int(store, "Jog Distance", 100);
  joy_rect = read_rect_from(store, "Joy ", QRect(0, 0, 308, 160), screen);
  jog_slew = read_switch(store, "Jog Slew", false);
  joy_slew = read_int(store, "Joy Slew", 24);
  local_echo = read_switch(store, "Local Echo", false);
  log = read_switch(store, "Log", false);
  one_ms = read_int(store, "OneMS", 0);
  main_rect = read_rect_from(store, "", QRect(0, 0, 640, 480), screen);
  // Codes outside the known ones, negative ones included, would reach the serial line.
  parity = read_int(store, "Parity", 0);
  if (parity < 0 || parity > 2) parity = 0;
  port = read_text(store, "Port").value_or(QStringLiteral("com1"));
  stop_bits = read_int(store, "Stop Bits", 0);
  if (stop_bits < 0 || stop_bits > 2) stop_bits = 0;
  units = read_int(store, "Units", 0);
  if (units < 0 || units > 1) units = 0;
  for (int n = 1; n <= com_port_count; ++n) {
    const QString fallback = QStringLiteral("/dev/ttyUSB%1").arg(n - 1);
    const QString path = read_text(store, QStringLiteral("Com%1 Device").arg(n)).value_or(fallback);
    com_devices_[n - 1] = path.isEmpty() ? fallback : path;
  }

  if (directory.isEmpty() || directory == kOldDirectoryDefault) directory = default_directory();
  with_slash(directory);
  if (directory == default_directory()) QDir().mkpath(directory);
  if (firmware_directory.isEmpty()) firmware_directory = default_directory() + QStringLiteral("firmware/");
  if (hpgl_directory.isEmpty()) hpgl_directory = default_directory() + QStringLiteral("sample/");

  if (one_ms == 0) one_ms = measure_one_ms();

  load_materials(store);
  add_builtin_materials();
}

void Toption::load_materials(QSettings& store) {
  materials.clear();
  draw_speeds.assign(1, kDefaultDrawSpeed);
  store.beginGroup(kMaterialsGroup);
  for (const QString& key : store.childKeys()) {
    const QVariant v = store.value(key);
    // An unquoted value with commas comes back split; the commas are the format's own.
    const QString text = v.typeId() == QMetaType::QStringList ? v.toStringList().join(u',') : v.toString();
    TMaterialValue value = parse_material_value(text);
    materials.push_back({material_name(key), std::move(value.points)});
    draw_speeds.push_back(value.draw_speed);
  }
  store.endGroup();
}

void Toption::add_builtin_materials() {
  for (const QString& name : {QStringLiteral("Kapton"), QStringLiteral("Window Tint")}) {
    if (find_material(name) >= 0) continue;
    set_material_draw_speed(materials.size(), kDefaultDrawSpeed);
    materials.push_back({name, {{1, 50.0}, {30, 45.0}}});
  }
}

bool Toption::save() {
  QSettings store(settings_file(), QSettings::IniFormat);

  store.setValue("Advanced", advanced ? 1 : 0);
  store.setValue("Baud", baud);
  store.setValue("Character Log", character_log ? 1 : 0);
  store.setValue("Data Bits", data_bits);
  store.setValue("Directory", directory);
  store.setValue("Dynamic Left", dynamic_left);
  store.setValue("Dynamic Top", dynamic_top);
  store.setValue("Firmware Directory", firmware_directory);
  store.setValue("Font Size", font_size);
  store.setValue("Hpgl Directory", hpgl_directory);
  store.setValue("Jog Distance", jog_distance);
  store.setValue("Jog Slew", jog_slew ? 1 : 0);
  store.setValue("Joy Slew", joy_slew);
  store.setValue("Local Echo", local_echo ? 1 : 0);
  store.setValue("Log", log ? 1 : 0);
  store.setValue("OneMS", one_ms);
  store.setValue("Parity", parity);
  store.setValue("Port", port);
  store.setValue("Stop Bits", stop_bits);
  store.setValue("Units", units);
  for (int n = 1; n <= com_port_count; ++n) store.setValue(QStringLiteral("Com%1 Device").arg(n), com_devices_[n - 1]);
  write_rect_to(store, "Job ", job_rect);
  write_rect_to(store, "Joy ", joy_rect);
  write_rect_to(store, "", main_rect);

  QStringList failures;
  save_materials(store, failures);
  store.sync();
  if (store.status() != QSettings::NoError) failures.prepend(store_failure());
  return reported(failures);
}

void Toption::save_materials(QSettings& store, QStringList& failures) {
  store.remove(kMaterialsGroup);
  store.beginGroup(kMaterialsGroup);
  if (!directory.isEmpty()) QDir().mkpath(directory);
  for (size_t i = 0; i < materials.size(); ++i) {
    const TMaterial& m = materials[i];
    const QString path = profile_file_path(m.name);
    const std::string command = g_profile_command ? g_profile_command(m.points) : std::string();
    std::string reason;
    if (command.empty())
      failures << path + QStringLiteral(": no profile command");
    else if (!write_file_atomically(path.toStdString(), command, &reason))
      failures << path + ": " + QString::fromLocal8Bit(reason.c_str());
    // The store cannot hold an empty key.
    if (!m.points.empty() && !m.name.isEmpty())
      store.setValue(material_key(m.name), material_value_text(material_draw_speed(i), m.points));
  }
  store.endGroup();
}

QRect Toption::read_rect(const QString& prefix, const QRect& defaults) const {
  return read_rect(prefix, defaults, available_screen_size());
}

QRect Toption::read_rect(const QString& prefix, const QRect& defaults, std::optional<QSize> screen) const {
  QSettings store(settings_file(), QSettings::IniFormat);
  return read_rect_from(store, prefix, defaults, screen);
}

bool Toption::write_rect(const QString& prefix, const QRect& rect) {
  QSettings store(settings_file(), QSettings::IniFormat);
  write_rect_to(store, prefix, rect);
  store.sync();
  return reported(store.status() == QSettings::NoError ? QStringList() : QStringList{store_failure()});
}

QString Toption::com_device(int n) const {
  if (n < 1 || n > com_port_count) return {};
  return com_devices_[n - 1];
}

void Toption::set_com_device(int n, const QString& path) {
  if (n < 1 || n > com_port_count) return;
  com_devices_[n - 1] = path;
}

int Toption::material_draw_speed(size_t i) const {
  return i + 1 < draw_speeds.size() ? draw_speeds[i + 1] : kDefaultDrawSpeed;
}

void Toption::set_material_draw_speed(size_t i, int speed) {
  if (draw_speeds.empty()) draw_speeds.push_back(kDefaultDrawSpeed);
  if (draw_speeds.size() < i + 2) draw_speeds.resize(i + 2, kDefaultDrawSpeed);
  draw_speeds[i + 1] = speed;
}

int Toption::find_material(const QString& name) const {
  for (size_t i = 0; i < materials.size(); ++i)
    if (materials[i].name == name) return int(i);
  return -1;
}

Toption& program_settings() {
  static Toption settings;
  return settings;
}

int measure_one_ms() {
  // The steady clock resolves far below a millisecond, so a few tens of milliseconds give
  // the rate as well as a whole second of coarse ticks did, without holding up start-up.
  using clock = std::chrono::steady_clock;
  constexpr auto kSpan = std::chrono::milliseconds(25);
  constexpr long long kChunk = 5000;
  const auto start = clock::now();
  long long calls = 0;
  std::chrono::duration<double, std::milli> elapsed{};
  do {
    for (long long i = 0; i < kChunk; ++i) empty_call();
    calls += kChunk;
    elapsed = clock::now() - start;
  } while (elapsed < kSpan);
  const double per_ms = std::floor(double(calls) / elapsed.count());
  return int(std::clamp(per_ms, 1.0, double(std::numeric_limits<int>::max())));
}

}  // namespace zel
