#pragma once
#include <QImage>
#include <QWidget>
#include <chrono>

class QLabel;
class QTimer;

namespace zel {

// The picture shown over the main window at start-up: frameless, above other windows,
// gone by itself after `display_time` (or at a click).
class TSplashForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds display_time{4000};
  static constexpr const char* picture_path = ":/splash.jpg";

  explicit TSplashForm(QWidget* parent = nullptr);

  // Shows the splash centred on `over` (on the screen when null) and starts its time again.
  void show_centred(QWidget* over);

  // The picture as decoded, and the reader's name for its format ("jpeg"); an empty format
  // means the picture could not be read and a drawn stand-in is shown instead.
  const QImage& picture() const { return picture_; }
  const QByteArray& picture_format() const { return picture_format_; }

  QLabel* Image1 = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void Timer1Timer();
  void load_picture();

  QImage picture_;
  QByteArray picture_format_;
};

// Registers the program's pictures (":/splash.jpg", ":/zel-vuduvo-dodud.png", ...). They are
// compiled into a static library, whose unreferenced parts the linker drops, so anything that
// opens one before a splash or About window exists calls this first. Safe to call again.
void init_pictures();

// Moves `window` so that its frame is centred on `over`, or on the available area of the
// screen `over` is on (the primary screen when `over` is null).
void centre_window_on(QWidget* window, QWidget* over);

}  // namespace zel
