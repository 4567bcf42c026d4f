#pragma once
// A panel's cutter settings as a table. Each row binds one catalogue variable to one control
// with the conversion between the cutter's value and what the control shows; one loop reads
// every row into its control and keeps what it showed, one loop writes the rows whose control
// changed. A panel declares its rows and calls the loops; the wire commands, reply limits and
// value forms all come from the catalogue.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace zel {

class TVariableAccess;

// A captioned group of radio buttons with an item index (-1: none chosen).
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);
  int item_index() const;
  void set_item_index(int index);
  int count() const;
  QRadioButton* button(int index) const;

 signals:
  // The item index changed, by a click or by set_item_index.
  void changed(int index);

 private:
  QButtonGroup* group_;
};

// What a bound control shows, as text: a QLineEdit its text, a TRadioGroup the caption of its
// chosen item ("" with none), a QCheckBox "On" or "Off". These are the display texts of the
// catalogue's value forms (a choice shows its item caption, an on/off variable "On" or "Off"),
// so a group whose items are the catalogue's needs no conversion of its own.
QString control_value(const QWidget* control);

// A panel's OK and Cancel buttons, right-aligned in the row returned: OK (its tip `ok_tip`) is
// the default and accepts the dialog, Cancel ("Do not save any changes.") rejects it.
QHBoxLayout* add_ok_cancel(QDialog* dialog, const QString& ok_tip, QPushButton*& ok, QPushButton*& cancel);
// Shows `value`: a group chooses the item with that caption (blanks and case aside; none when
// no item has it), a check box is checked for "On".
void set_control_value(QWidget* control, const QString& value);

struct TSettingRow {
  // When the row goes to the cutter.
  enum class Write {
    never,          // shown only
    when_changed,   // the control no longer shows the value last read or written
    when_modified,  // the edit box's modified mark is set (typed, or normalised)
  };
  // What the row keeps as its last known value after a write.
  enum class After {
    shown,      // what the control shows
    reply,      // the cutter's reply, converted; the control shows it (when there is a reply)
    read_back,  // the variable read again; the control shows it
    sent,       // the wire value sent, converted back; the control keeps what was typed
  };

  // The catalogue variable. Empty only for a row with its own `read` and `write`.
  std::string variable{};
  QWidget* control = nullptr;
  // The other box of an x/y pair written as one: the row counts as changed when either box no
  // longer shows its last value, and both keep what they show after a read or write.
  QWidget* second = nullptr;
  // Rows are written in ascending order, equal orders in table order; reading follows the table.
  int write_order = 0;
  Write when = Write::when_changed;
  After after = After::shown;

  // Display conversion; unset, the variable's catalogue form in the units of the moment.
  // `to_wire` gives nothing for a value that is not to be sent (having said why, if need be).
  std::function<QString(const std::string& reply)> shown{};
  std::function<std::optional<std::string>(const QString& value)> to_wire{};

  // In place of the variable's exchange and conversion: the value to show (nothing: the
  // function filled the controls itself), and the write of a changed value.
  std::function<std::optional<QString>()> read{};
  std::function<void(const QString& value)> write{};

  // Runs after the row was read into its control, e.g. the enabling rule that follows it.
  std::function<void()> rule{};
};

class TSettingTable {
 public:
  using Write = TSettingRow::Write;
  using After = TSettingRow::After;

  explicit TSettingTable(TVariableAccess& access) : access_(access) {}

  void add(TSettingRow row);
  const std::vector<TSettingRow>& rows() const { return rows_; }
  // The row of a control; nullptr when it has none.
  const TSettingRow* row(const QWidget* control) const;

  // Every row in table order: exchange, convert, show, keep the value shown, apply the rule.
  void read_all();
  // Every writable row whose control changed, in write order. A group with no item chosen
  // sends nothing, nor does a value that would end or split the command on the wire (a control
  // character, ":" or ";"): that one is reported and its row keeps counting as changed.
  void write_changed();

  // One row, read now, or written now whether changed or not.
  void read(const QWidget* control);
  void write(const QWidget* control);
  bool changed(const QWidget* control) const;

  // The value the row's control showed when last read or written ("" before).
  QString last_value(const QWidget* control) const;

 private:
  int index_of(const QWidget* control) const;
  void read_row(size_t i);
  void write_row(size_t i);
  bool row_changed(size_t i) const;
  QString shown(const TSettingRow& r, const std::string& reply) const;

  TVariableAccess& access_;
  std::vector<TSettingRow> rows_;
  std::vector<QString> last_;  // by row
  std::vector<QString> last_second_;
};

}  // namespace zel

namespace zel {

// Before a panel reads: the link made sure of (opened when there is none, its error flag then
// telling whether that worked), its error count cleared and its time-out set to 2 s.
void prepare_panel_link();
// After reading: true when there is no link or an exchange failed.
bool panel_read_failed();
inline const char* const panel_read_error_text =
    "An error occurred reading parameters from cutter.\rClick cancel, Correct communication problem, bring up menu "
    "again";

}  // namespace zel
