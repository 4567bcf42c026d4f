#pragma once
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "link/lan_discovery.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace zel {

// "Lan Select": the cutters that answered discovery, one to pick as the LAN port.
class TLanSelectForm : public QDialog {
  Q_OBJECT
 public:
  explicit TLanSelectForm(TLanDiscovery& lan, QWidget* parent = nullptr);

  QLabel* Label = nullptr;
  QComboBox* LanCB = nullptr;
  QPushButton* RefreshButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

  // Refills LanCB from the discovery list: address, three spaces, the cutter's answer.
  void FormShow();
  // Runs a new discovery, then refills.
  void RefreshButtonClick();

  // The cutter of the selected line, if any.
  std::optional<TLanCutter> selected() const;

  // Shows the form modally; on OK with a cutter selected, the port name "Lan" + its address.
  std::optional<std::string> choose_port();

  // The modal step, replaceable so tests can drive the shown form; by default exec().
  std::function<int(TLanSelectForm&)> modal_step;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TLanDiscovery& lan_;
};

}  // namespace zel
