#include "shell/splash.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

// Q_INIT_RESOURCE declares a global function, so it cannot be used inside the namespace.
static void register_resources() { Q_INIT_RESOURCE(resources); }

namespace zel {

void init_pictures() {
  static const bool registered = (register_resources(), true);
  (void)registered;
}

void centre_window_on(QWidget* window, QWidget* over) {
  QRect area;
  if (over && over->isVisible()) {
    area = over->frameGeometry();
  } else {
    QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    area = screen->availableGeometry();
  }
  QRect frame = window->frameGeometry();
  frame.moveCenter(area.center());
  window->move(frame.topLeft());
}

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("SplashForm");
  // A title of its own, so scripts looking for the main window by its caption never take the splash.
  setWindowTitle("Splash - Zel Vuduvo Dodud");

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Image1);

  init_pictures();
  load_picture();
  Image1->setPixmap(QPixmap::fromImage(picture_));
  setFixedSize(picture_.size());

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  Timer1->setInterval(display_time);
  connect(Timer1, &QTimer::timeout, this, &TSplashForm::Timer1Timer);
}

void TSplashForm::load_picture() {
  QImageReader reader(QString::fromLatin1(picture_path));
  // The reader names the format it detects only before it reads.
  const QByteArray format = reader.format();
  picture_ = reader.read();
  if (!picture_.isNull()) {
    picture_format_ = format;
    return;
  }
  // Without a working image reader the splash still names the program rather than showing
  // an empty frame.
  picture_format_.clear();
  picture_ = QImage(560, 340, QImage::Format_RGB32);
  picture_.fill(QColor(0x1d, 0x5a, 0x8a));
  QPainter painter(&picture_);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPointSize(28);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(picture_.rect(), Qt::AlignCenter, "Zel Vuduvo Dodud");
}

void TSplashForm::show_centred(QWidget* over) {
  centre_window_on(this, over);
  show();
  raise();
  Timer1->start();
}

void TSplashForm::Timer1Timer() { close(); }

void TSplashForm::mousePressEvent(QMouseEvent*) {
  Timer1->stop();
  close();
}

}  // namespace zel
