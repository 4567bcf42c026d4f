/*
 * A modal dialog listing the cutters found by LAN discovery. Each time it is shown it refills the
 * combo box from lan_.equipment, and each item's data holds the bare address. Refresh runs a new
 * discovery and refills. choose_port runs the modal step, maps the selected address back to its
 * discovery entry and returns "Lan" + address. A cancel, no selection, or an address no longer in
 * the list gives nullopt.
 */
#include "shell/lan_select.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel {

TLanSelectForm::TLanSelectForm(TLanDiscovery& lan, QWidget* parent) : QDialog(parent), lan_(lan) {
  setObjectName("LanSelectForm");
  setWindowTitle("Lan Select");
  setModal(true);

  Label = new QLabel("Select Equipment on Lan", this);
  Label->setObjectName("Label");
  LanCB = new QComboBox(this);
  LanCB->setObjectName("LanCB");
  LanCB->setToolTip("List of ethernet ports found");
  LanCB->setMinimumWidth(320);
  RefreshButton = new QPushButton("Refresh", this);
  RefreshButton->setObjectName("RefreshButton");
  RefreshButton->setToolTip("refresh equipment list");
  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setToolTip("Change lan port to port selected in selector at left");
  OKButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setToolTip("Don't change selected lan port.");

  auto* row = new QHBoxLayout;
  row->addWidget(LanCB, 1);
  row->addWidget(RefreshButton);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  auto* main = new QVBoxLayout(this);
  main->addWidget(Label);
  main->addLayout(row);
  main->addLayout(buttons);

  connect(RefreshButton, &QPushButton::clicked, this, [this] { RefreshButtonClick(); });
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TLanSelectForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TLanSelectForm::FormShow() {
  LanCB->clear();
  for (const auto& e : lan_.equipment) {
    // The shown text joins the address, three spaces and the reply, read as Latin-1 with its
    // explicit length. The item data keeps the address alone, so selected() can match it.
    LanCB->addItem(QString::fromStdString(e.address) + "   " + QString::fromLatin1(e.reply.data(), static_cast<int>(e.reply.size())),
                   QString::fromStdString(e.address));
  }
  // The first cutter is preselected so OK works without a pick. An empty list leaves the index at
  // -1.
  if (LanCB->count() > 0) LanCB->setCurrentIndex(0);
}

void TLanSelectForm::RefreshButtonClick() {
  // Discovery keeps the message loop running; a second click meanwhile must not start another.
  RefreshButton->setEnabled(false);
  OKButton->setEnabled(false);
  lan_.discover();
  RefreshButton->setEnabled(true);
  OKButton->setEnabled(true);
  // The refill resets the selection to the first entry.
  FormShow();
}

std::optional<TLanCutter> TLanSelectForm::selected() const {
  const int i = LanCB->currentIndex();
  // -1 means the list is empty.
  if (i < 0) return std::nullopt;
  const std::string address = LanCB->itemData(i).toString().toStdString();
  // The address is looked up in the current list, so a refresh that lost the cutter gives nullopt.
  for (const auto& e : lan_.equipment)
    if (e.address == address) return e;
  return std::nullopt;
}

std::optional<std::string> TLanSelectForm::choose_port() {
  // modal_step, when set, replaces exec() and must return a QDialog result code.
  const int result = modal_step ? modal_step(*this) : exec();
  if (result != QDialog::Accepted) return std::nullopt;
  if (auto e = selected()) return "Lan" + e->address;
  return std::nullopt;
}

}  // namespace zel
