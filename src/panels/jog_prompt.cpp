/*
 * Builds a prompt that shows an instruction beside a four-arrow jog pad and the current X, Y
 * position, and returns when the operator dismisses it. Each arrow button calls jog_click, which
 * sends one jog through access_ and then re-reads the position into the read-only boxes. ask sets
 * the text, reads the position once, sizes the window to fit, and then runs it through modal_step
 * when one is set, or through exec otherwise. The position boxes take no focus, so keyboard focus
 * stays on the arrows and OK.
 */
#include "panels/jog_prompt.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/option.h"
#include "base/units.h"

namespace zel {

TJogPromptDlg::TJogPromptDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("TJogPromptDlg");
  setWindowTitle("Move the carriage");
  Message = new QLabel(this);
  Message->setObjectName("Message");
  Message->setWordWrap(false);
  Message->setTextInteractionFlags(Qt::TextSelectableByMouse);

  // Each button is wired to its own axis and sign, so a single click handler, jog_click, serves
  // all four arrows.
  auto arrow = [this](const char* name, Qt::ArrowType type, const QString& hint, JogAxis axis, int direction) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setArrowType(type);
    b->setToolTip(hint);
    b->setMinimumSize(40, 40);
    // A step is one device unit: holding the button walks the carriage along.
    b->setAutoRepeat(true);
    // Repeats start 400 ms after the press and then come every 50 ms. Each repeat is a separate
    // clicked signal, so each one is a full jog_click with its own position read.
    b->setAutoRepeatDelay(400);
    b->setAutoRepeatInterval(50);
    connect(b, &QToolButton::clicked, this, [this, axis, direction] { jog_click(axis, direction); });
    return b;
  };
  // Up and Down move X (the media) and Left and Right move Y (the carriage). The positive
  // direction is Up for X and Left for Y.
  UpButton = arrow("UpButton", Qt::UpArrow, "Move the media in +X", JogAxis::x, 1);
  DownButton = arrow("DownButton", Qt::DownArrow, "Move the media in -X", JogAxis::x, -1);
  LeftButton = arrow("LeftButton", Qt::LeftArrow, "Move the carriage in +Y", JogAxis::y, 1);
  RightButton = arrow("RightButton", Qt::RightArrow, "Move the carriage in -Y", JogAxis::y, -1);
  auto* pad = new QGridLayout;
  // Places the arrows in a cross on a 3x3 grid, with the centre and the corners left empty.
  pad->addWidget(UpButton, 0, 1);
  pad->addWidget(LeftButton, 1, 0);
  pad->addWidget(RightButton, 1, 2);
  pad->addWidget(DownButton, 2, 1);

  auto read_only = [this](const char* name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    e->setToolTip("Current position relative to power up.");
    e->setMaximumWidth(90);
    return e;
  };
  PositionXInch = read_only("PositionXInch");
  PositionYInch = read_only("PositionYInch");
  // Starts with the label for false, and refresh_position replaces it with the label for the
  // current units setting.
  PositionUnitLabel = new QLabel(length_unit_label(false), this);
  PositionUnitLabel->setObjectName("PositionUnitLabel");
  auto* position = new QHBoxLayout;
  position->addWidget(new QLabel("Position (X, Y)", this));
  position->addWidget(PositionXInch);
  position->addWidget(PositionYInch);
  position->addWidget(PositionUnitLabel);
  position->addStretch();

  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  // Being the default button, OK is pressed by Enter, so the operator can accept without the
  // mouse.
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);

  auto* body = new QHBoxLayout;
  body->addLayout(pad);
  body->addSpacing(12);
  auto* right = new QVBoxLayout;
  right->addWidget(Message);
  right->addStretch();
  right->addLayout(position);
  body->addLayout(right, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body);
  layout->addLayout(buttons);
}

void TJogPromptDlg::refresh_position() {
  const PositionReading p = access_.read_position();
  // The unit label is updated before the has_comma check, so it follows the units setting even
  // when the reading is rejected.
  PositionUnitLabel->setText(length_unit_label(metric_units()));
  // A reading without has_comma leaves both boxes showing their previous text.
  if (!p.has_comma) return;
  PositionXInch->setText(QString::fromStdString(p.x_text));
  PositionYInch->setText(QString::fromStdString(p.y_text));
}

void TJogPromptDlg::jog_click(JogAxis axis, int direction) {
  jog(access_, axis, direction);
  refresh_position();
}

void TJogPromptDlg::ask(const QString& text) {
  QString shown = text;
  // Each CRLF pair becomes a single newline before the text goes into the label.
  shown.replace("\r\n", "\n");
  Message->setText(shown);
  refresh_position();
  // Called after the text and position are set. Because word wrap is off, the window widens to fit
  // the longest line of the message.
  adjustSize();
  // The int that modal_step or exec returns is discarded, so ask returns the same way whether the
  // prompt was accepted or closed.
  if (modal_step)
    modal_step(*this);
  else
    exec();
}

}  // namespace zel
