/*
 * Builds the About dialog: a 96-pixel icon, an enlarged bold product name, selectable build text,
 * a description, the rights notice and an OK button that accepts. show_centred records the window
 * to centre on and brings the dialog to the front. The show event that follows, when it comes from
 * the program, centres the dialog over that window, or over the parent when none was given. Each
 * activation reads the build text again into the Version label.
 */
#include "shell/about_dlg.h"

#include <QEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/build_info.h"
#include "shell/splash.h"

namespace zel {

TAboutFrm::TAboutFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutFrm");
  setWindowTitle("About Zel Vuduvo Dodud");

  init_pictures();
  ProgramIcon = new QLabel(this);
  ProgramIcon->setObjectName("ProgramIcon");
  const QPixmap icon(":/zel-vuduvo-dodud-256.png");
  // A missing resource gives a null pixmap, and the label then stays empty. Otherwise the picture
  // is scaled into 96x96 with its aspect ratio kept, so a 256x256 image becomes 96x96.
  if (!icon.isNull()) ProgramIcon->setPixmap(icon.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));

  ProductName = new QLabel("Zel Vuduvo Dodud", this);
  ProductName->setObjectName("ProductName");
  QFont big = ProductName->font();
  // The size is 1.6 times the label's default, so 9 pt becomes 14.4 pt.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  ProductName->setFont(big);

  Version = new QLabel(QString::fromStdString(build_text()), this);
  Version->setObjectName("Version");
  Version->setTextInteractionFlags(Qt::TextSelectableByMouse);

  Copyright = new QLabel("Copyright \u00a9 Harlo Quenby Systems. All rights reserved.", this);
  Copyright->setObjectName("Copyright");

  Comments = new QLabel(
      "Operates a drag-knife vinyl cutter over a serial port, the LAN or a printer port:\n"
      "settings, jobs, firmware, diagnostics, calibration and servo tuning.",
      this);
  Comments->setObjectName("Comments");
  Comments->setWordWrap(true);

  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(ProductName);
  texts->addWidget(Version);
  texts->addSpacing(8);
  texts->addWidget(Comments);
  texts->addWidget(Copyright);
  auto* top = new QHBoxLayout;
  top->addWidget(ProgramIcon, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  // The width is fixed, so the word-wrapped description gets its height from the 460 px width.
  setFixedWidth(460);
}

void TAboutFrm::show_centred(QWidget* over) {
  centre_on_ = over;
  show();
  raise();
  activateWindow();
}

void TAboutFrm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only show events the program itself causes move the dialog. Spontaneous ones, from the window
  // system, leave its position alone.
  if (!e->spontaneous()) centre_window_on(this, centre_on_ ? centre_on_ : parentWidget());
}

bool TAboutFrm::event(QEvent* e) {
  // FormActivate runs before the base class handles the event, and the event still goes on to
  // QDialog.
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(e);
}

void TAboutFrm::FormActivate() { Version->setText(QString::fromStdString(build_text())); }

}  // namespace zel
