#pragma once
// "Spare Output Diagnostic": drives the cutter's multiplexed spare output port bit by bit and
// reads back its multiplexed spare inputs.
#include <QWidget>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zel {

struct SpareBox {
  const char* name;
  const char* caption;
  unsigned bit;
  const char* mirror = nullptr;  // the other name of the same output line
};
// The output boxes in window order (mirrors included) and the input boxes.
const std::vector<SpareBox>& spare_output_boxes();
const std::vector<SpareBox>& spare_input_boxes();
extern const char* const illegal_mux_text;  // "illegal setting of input muxes. Clearing InputMux2."

class TSpareForm : public QWidget {
  Q_OBJECT
 public:
  explicit TSpareForm(QWidget* parent = nullptr);

  QGroupBox* OutputsGroup = nullptr;
  QGroupBox* InputsGroup = nullptr;
  QLineEdit* OutputEB = nullptr;
  QLineEdit* InputEB = nullptr;
  QPushButton* DoIOButton = nullptr;
  QCheckBox* DisableCB = nullptr;
  QPlainTextEdit* Memo = nullptr;

  // A check box of either group by its name ("MuxAmpCB", "ReedSwitchCB").
  QCheckBox* box(const char* name) const;
  unsigned output_word() const { return output_word_; }

  // Recomputes the output word and which boxes mean something for it.
  void UpdateSpareOutputs();
  void DoIOButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void output_clicked(const SpareBox& b, bool checked);
  unsigned word_from_boxes() const;

  unsigned output_word_ = 0;
  bool updating_ = false;
};

}  // namespace zel
