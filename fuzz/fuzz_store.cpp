// The program's own settings store (an INI file the operator may edit) as the program loads it:
// switches, numbers, folders, the materials with their stored texts, and the window rectangles
// kept on a screen.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

#include "base/option.h"
#include "base/screen_position.h"
#include "fuzz_support.h"

namespace {

void check_on_screen(const QRect& r, const QSize& screen) {
  if (r.width() < 0 || r.height() < 0) return;
  FUZZ_CHECK(r.left() >= 0 && r.top() >= 0);
  FUZZ_CHECK(int64_t{r.left()} + r.width() <= int64_t{screen.width()} || r.width() == 0);
  FUZZ_CHECK(int64_t{r.top()} + r.height() <= int64_t{screen.height()} || r.height() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned run = 0;
  fuzz::private_home();
  const QString path = zel::Toption::settings_file();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // A store without the measured call rate measures it (25 ms): given first, an input may still
  // set it again.
  std::string text = "[General]\nOneMS=1000\n";
  text.append(reinterpret_cast<const char*>(data), size);
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
      std::abort();
  }
  // The store's reader keeps a file it has read until its size or time changes: every input
  // gets a time of its own.
  const timespec times[2] = {{static_cast<time_t>(++run), 0}, {static_cast<time_t>(run), 0}};
  if (::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), times, 0) != 0) std::abort();
  {
    zel::Toption o;
    FUZZ_CHECK(o.parity >= 0 && o.parity <= 2);
    FUZZ_CHECK(o.units == 0 || o.units == 1);
    FUZZ_CHECK(o.directory.endsWith(u'/'));
    FUZZ_CHECK(o.draw_speeds.size() == o.materials.size() + 1);
    for (const auto& m : o.materials) {
      FUZZ_CHECK(m.points.size() <= static_cast<size_t>(zel::max_material_points));
      (void)zel::profile_file_name(m.name);
    }
    for (const QSize screen : {QSize(1920, 1080), QSize(640, 480)}) {
      check_on_screen(o.read_rect(QString(), QRect(0, 0, 640, 480), screen), screen);
      check_on_screen(o.read_rect(QStringLiteral("Job "), QRect(0, 0, 503, 329), screen), screen);
      check_on_screen(o.read_rect(QStringLiteral("Joy "), QRect(0, 0, 308, 160), screen), screen);
    }
  }
  return 0;
}
