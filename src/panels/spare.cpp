/*
 * Builds the Spare Output Diagnostic window from two tables of check boxes and keeps the boxes,
 * the output word and the input display in step. Each output toggle copies its state to the mirror
 * box (the other name of the same bit) and calls UpdateSpareOutputs. That recomputes the word from
 * one box per bit and enables only the boxes that the current multiplexer selection gives a
 * meaning. Do I/O sends the word, parses the reply into an input byte and checks each input box
 * whose bit is set.
 */
#include "panels/spare.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <initializer_list>

#include "link/link_host.h"
#include "panels/diagnostics_commands.h"
#include "platform/dialogs.h"

namespace zel {

const std::vector<SpareBox>& spare_output_boxes() {
  // Mirrored pairs name each other and share one bit, so one line shows under both of its
  // meanings; 0x400, 0x800, 0x1000 and 0x2000 each appear twice.
  static const std::vector<SpareBox> table = {
      {"TakeUpMotorCB", "Takeup Motor (0x100)", 0x0100},
      {"SupplyMotorCB", "Supply Motor (0x200)", 0x0200},
      {"ResetSensorCB", "Reset Sensor (0x400)", 0x0400, "DynamicFlagCB"},
      {"DynamicFlagCB", "Dynamic Flag (0x400)", 0x0400, "ResetSensorCB"},
      {"Rev2WebAmpCB", "Rev2WebAmp (0x800)", 0x0800, "DynamicIDCB"},
      {"DynamicIDCB", "Dynamic ID (0x800)", 0x0800, "Rev2WebAmpCB"},
      {"InputMux1CB", "InputMux1 (0x1000)", 0x1000, "DynamicSmartCB"},
      {"DynamicSmartCB", "DynamicSmart (0x1000)", 0x1000, "InputMux1CB"},
      {"InputMux2CB", "InputMux2 (0x2000)", 0x2000, "DynamicLedCB"},
      {"DynamicLedCB", "DynamicLed (0x2000)", 0x2000, "InputMux2CB"},
      {"DynamicSelCB", "DynamiSel (0x4000)", 0x4000},
      {"MuxAmpCB", "MuxAmp (0x8000)", 0x8000},
  };
  return table;
}

const std::vector<SpareBox>& spare_input_boxes() {
  // The input bits repeat in groups (0x10, 0x08, 0x80, 0x04); which group a bit means depends on
  // the multiplexer outputs, and UpdateSpareOutputs enables only the group that applies.
  static const std::vector<SpareBox> table = {
      {"SupplyTopSensorCB", "SupplyTopSensor (0x10)", 0x10},
      {"SupplyMiddleSensorCB", "SupplyMiddleSensor (8) ", 0x08},
      {"SupplyBottomSensorCB", "SupplyBottomSensor (0x80)", 0x80},
      {"Rev2StatusCB", "Rev2Status (4)", 0x04},
      {"TakeupFillSensorCB", "TakeupFillSensor (0x10)", 0x10},
      {"LineSensorCB", "LineSensor (8)", 0x08},
      {"TakeupLoopSensorCB", "TakeupLoop/TaOnSensor (0x80)", 0x80},
      {"ReedSwitchCB", "ReedSwitch (4)", 0x04},
      {"XOverTempCB", "XOverTemp (0x10)", 0x10},
      {"XOverCurrentCB", "XOverCurrent (8)", 0x08},
      {"YOverTempCB", "YOverTemp (0x80)", 0x80},
      {"YOverCurrentCB", "YOverCurrent (4)", 0x04},
      {"DynamPresentCB", "Dynam Present (0x10)", 0x10},
  };
  return table;
}

const char* const illegal_mux_text = "illegal setting of input muxes. Clearing InputMux2.";

namespace {

// The boxes whose bits make the output word (one name of each line).
const char* const word_boxes[] = {"TakeUpMotorCB", "SupplyMotorCB", "ResetSensorCB", "Rev2WebAmpCB",
                                  "InputMux1CB",   "InputMux2CB",   "DynamicSelCB",  "MuxAmpCB"};
// Enabled only while "Disable Auto Enable based on values" is checked, or by the rules below.
const char* const auto_enabled_outputs[] = {"TakeUpMotorCB", "SupplyMotorCB", "ResetSensorCB",  "DynamicFlagCB",
                                            "InputMux1CB",   "DynamicSmartCB", "InputMux2CB", "DynamicLedCB"};

QString memo_text() {
  QStringList lines = {"Spare Input 0   0x10", "Spare Input 1   0x08", "Spare Input 2   0x80 (pause)",
                       "Spare Input 3   0x04 (Reed Switch)", ""};
  // Adds the lines for bits 8 to 15: bit 12 gives "Spare Out 12  0x1000", and the field width of 2
  // right-aligns single digits, as in "Spare Out  8  0x0100".
  for (int bit = 8; bit <= 15; ++bit)
    lines << QString("Spare Out %1  0x%2").arg(bit, 2).arg(1u << bit, 4, 16, QChar('0'));
  return lines.join("\n");
}

}  // namespace

TSpareForm::TSpareForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("SpareForm");
  setWindowTitle("Spare Output Diagnostic");

  OutputsGroup = new QGroupBox(" Multiplexed Outputs ", this);
  OutputsGroup->setObjectName("OutputsGroup");
  auto* outputs = new QVBoxLayout(OutputsGroup);
  for (const SpareBox& b : spare_output_boxes()) {
    auto* cb = new QCheckBox(b.caption, OutputsGroup);
    cb->setObjectName(b.name);
    outputs->addWidget(cb);
  }
  InputsGroup = new QGroupBox(" Multiplexed Inputs ", this);
  InputsGroup->setObjectName("InputsGroup");
  auto* inputs = new QVBoxLayout(InputsGroup);
  for (const SpareBox& b : spare_input_boxes()) {
    auto* cb = new QCheckBox(b.caption, InputsGroup);
    cb->setObjectName(b.name);
    // Display only: the input word sets them.
    cb->setAttribute(Qt::WA_TransparentForMouseEvents);
    cb->setFocusPolicy(Qt::NoFocus);
    inputs->addWidget(cb);
  }

  OutputEB = new QLineEdit(this);
  OutputEB->setObjectName("OutputEB");
  OutputEB->setReadOnly(true);
  InputEB = new QLineEdit(this);
  InputEB->setObjectName("InputEB");
  InputEB->setReadOnly(true);
  DoIOButton = new QPushButton("Do I/O", this);
  DoIOButton->setObjectName("DoIOButton");
  DisableCB = new QCheckBox("Disable Auto Enable based on values", this);
  DisableCB->setObjectName("DisableCB");
  Memo = new QPlainTextEdit(memo_text(), this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);

  auto* values = new QGridLayout;
  values->addWidget(new QLabel("Output Value", this), 0, 0);
  values->addWidget(OutputEB, 0, 1);
  values->addWidget(new QLabel("Input Status", this), 1, 0);
  values->addWidget(InputEB, 1, 1);
  auto* side = new QVBoxLayout;
  side->addLayout(values);
  side->addWidget(DoIOButton);
  side->addWidget(DisableCB);
  side->addWidget(Memo, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(OutputsGroup);
  layout->addWidget(InputsGroup);
  layout->addLayout(side, 1);

  // Checked before the toggled connections below exist, so no handler runs; the UpdateSpareOutputs
  // call at the end then shows the starting word 8000.
  box("MuxAmpCB")->setChecked(true);
  for (const SpareBox& b : spare_output_boxes()) {
    // The lambda keeps a reference to the table entry, which lives in the function-static table
    // for the rest of the program.
    connect(box(b.name), &QCheckBox::toggled, this, [this, &b](bool on) { output_clicked(b, on); });
  }
  connect(DisableCB, &QCheckBox::toggled, this, [this] { UpdateSpareOutputs(); });
  connect(DoIOButton, &QPushButton::clicked, this, [this] { DoIOButtonClick(); });
  UpdateSpareOutputs();
}

// findChild searches every descendant, so one lookup covers both group boxes; every name in the
// two tables is different.
QCheckBox* TSpareForm::box(const char* name) const { return findChild<QCheckBox*>(QLatin1String(name)); }

void TSpareForm::output_clicked(const SpareBox& b, bool checked) {
  if (b.mirror) {
    QCheckBox* partner = box(b.mirror);
    // With the partner's signals blocked its toggle does not call output_clicked again, so one
    // click gives one recompute.
    const QSignalBlocker quiet(partner);
    partner->setChecked(checked);
  }
  UpdateSpareOutputs();
}

unsigned TSpareForm::word_from_boxes() const {
  // ORs in the bit of each checked box named in word_boxes, enabled or not; the mirror names are
  // skipped because output_clicked keeps them equal to their partners. TakeUpMotorCB and MuxAmpCB
  // checked give 0x0100 | 0x8000 = 0x8100.
  unsigned word = 0;
  for (const SpareBox& b : spare_output_boxes())
    for (const char* name : word_boxes)
      if (QLatin1String(name) == QLatin1String(b.name) && box(b.name)->isChecked()) word |= b.bit;
  return word;
}

void TSpareForm::UpdateSpareOutputs() {
  // Clearing a box below counts as its click; its own recompute would only repeat this one.
  if (updating_) return;
  updating_ = true;
  auto on = [this](const char* name) { return box(name)->isChecked(); };
  auto enable = [this](std::initializer_list<const char*> names, bool enabled = true) {
    for (const char* n : names) box(n)->setEnabled(enabled);
  };
  auto show_word = [this] {
    output_word_ = word_from_boxes();
    // Four upper-case hex digits, zero padded: 0x8100 shows as 8100.
    OutputEB->setText(QString("%1").arg(output_word_, 4, 16, QChar('0')).toUpper());
  };

  show_word();
  // Starts with every input box disabled and the auto-enabled outputs following DisableCB; the
  // rules below only enable, so a box they skip keeps this state. Disabling leaves a box's check,
  // and so its bit in the word, as it was.
  for (const SpareBox& b : spare_input_boxes()) box(b.name)->setEnabled(false);
  for (const char* n : auto_enabled_outputs) box(n)->setEnabled(DisableCB->isChecked());

  if (!on("MuxAmpCB")) {
    enable({"XOverTempCB", "XOverCurrentCB", "YOverTempCB", "YOverCurrentCB"});
  } else {
    // With MuxAmp set, the Dynamic Flag, Smart and Led boxes become usable only while DynamicIDCB
    // is off.
    const bool dynamic_id = on("DynamicIDCB");
    if (!dynamic_id) enable({"DynamicFlagCB", "DynamicSmartCB", "DynamicLedCB"});
    if (!on("DynamicSelCB")) {
      enable({"DynamPresentCB"});
    } else {
      enable({"TakeUpMotorCB", "SupplyMotorCB", "ResetSensorCB", "InputMux1CB", "InputMux2CB"});
      // Both muxes on at once is refused: InputMux2CB and its mirror DynamicLedCB are cleared with
      // signals blocked and the word recomputed, so F000 (MuxAmp, DynamicSel and both muxes) drops
      // to D000.
      if (on("InputMux1CB") && on("InputMux2CB")) {
        dialogs().message(illegal_mux_text);
        for (const char* n : {"InputMux2CB", "DynamicLedCB"}) {
          const QSignalBlocker quiet(box(n));
          box(n)->setChecked(false);
        }
        show_word();
      }
      // InputMux1 selects the supply sensors, otherwise InputMux2 the take-up sensors; the top or
      // fill sensor box also needs DynamicIDCB.
      if (on("InputMux1CB")) {
        if (dynamic_id) enable({"SupplyTopSensorCB"});
        enable({"SupplyMiddleSensorCB", "SupplyBottomSensorCB", "Rev2StatusCB"});
      } else if (on("InputMux2CB")) {
        if (dynamic_id) enable({"TakeupFillSensorCB"});
        enable({"TakeupLoopSensorCB", "LineSensorCB", "ReedSwitchCB"});
      }
    }
  }
  updating_ = false;
}

void TSpareForm::DoIOButtonClick() {
  TPortOut* link = ensure_link();
  DiagReply r;
  // With no link the reply stays default-constructed and is parsed like any other.
  if (link) r = diag_exchange(*link, spare_out_command(output_word_), spare_reply_limit);
  const auto input = spare_input_word(r.text);
  // A reply that holds no number shows no input rather than a made-up one.
  InputEB->setText(input ? QString("%1").arg(*input, 2, 16, QChar('0')).toUpper() : QString());
  // Each input box with the bit is checked, enabled or not: an input of 0x10 checks
  // SupplyTopSensorCB, TakeupFillSensorCB, XOverTempCB and DynamPresentCB together, and the
  // enabled ones are the ones that apply.
  for (const SpareBox& b : spare_input_boxes()) box(b.name)->setChecked(input && (*input & b.bit));
}

void TSpareForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Recomputes on every show, so the enabled states match the boxes' checks.
  UpdateSpareOutputs();
}

}  // namespace zel
