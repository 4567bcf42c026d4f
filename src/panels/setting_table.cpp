/*
 * Implements TRadioGroup, the text conversions between controls and values, and the row loops of
 * TSettingTable. read_row and write_row keep last_ (and last_second_ for the paired box) equal to
 * what each control shows, and row_changed compares against those, so "changed" always means
 * changed since that row's last read or write. add grows rows_, last_ and last_second_ together,
 * which keeps the three vectors indexed alike. prepare_panel_link and panel_read_failed bracket a
 * panel's reads on the shared link.
 */
#include "panels/setting_table.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "base/option.h"
#include "base/units.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/catalogue.h"
#include "panels/settings_files.h"
#include "platform/dialogs.h"

namespace zel {

// ----- TRadioGroup ---------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  auto* layout = new QVBoxLayout(this);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    // Each button's id is its position in items, so the item index, the button id and the list
    // position are one number.
    group_->addButton(b, i);
    layout->addWidget(b);
  }
  layout->addStretch();
  // idToggled fires for the button being unchecked as well; only the checked side emits, so one
  // click emits changed once, with the new index.
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) emit changed(id);
  });
}

// checkedId gives -1 while no button is checked, which is the "none chosen" index.
int TRadioGroup::item_index() const { return group_->checkedId(); }

int TRadioGroup::count() const { return static_cast<int>(group_->buttons().size()); }

QRadioButton* TRadioGroup::button(int index) const { return qobject_cast<QRadioButton*>(group_->button(index)); }

void TRadioGroup::set_item_index(int index) {
  // Choosing the item already chosen emits nothing. This also covers -1 while nothing is chosen,
  // which returns here without a signal.
  if (index == item_index()) return;
  if (QAbstractButton* b = group_->button(index)) {
    b->setChecked(true);
    return;
  }
  // No item: an exclusive group cannot uncheck its last button.
  group_->setExclusive(false);
  for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
  // Exclusivity is restored right away so later clicks again leave exactly one button checked; the
  // signal is sent by hand because no button was toggled on.
  group_->setExclusive(true);
  emit changed(-1);
}

// ----- controls as values ----------------------------------------------------------------------

QHBoxLayout* add_ok_cancel(QDialog* dialog, const QString& ok_tip, QPushButton*& ok, QPushButton*& cancel) {
  ok = new QPushButton("OK", dialog);
  ok->setObjectName("OKButton");
  ok->setToolTip(ok_tip);
  ok->setDefault(true);
  cancel = new QPushButton("Cancel", dialog);
  cancel->setObjectName("CancelButton");
  cancel->setToolTip("Do not save any changes.");
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return row;
}

QString control_value(const QWidget* control) {
  if (auto* e = qobject_cast<const QLineEdit*>(control)) return e->text();
  if (auto* g = qobject_cast<const TRadioGroup*>(control)) {
    const int i = g->item_index();
    // A non-negative checkedId always belongs to an existing button, so button(i) is not null
    // here.
    return i < 0 ? QString() : g->button(i)->text();
  }
  if (auto* c = qobject_cast<const QCheckBox*>(control)) return c->isChecked() ? "On" : "Off";
  return {};
}

void set_control_value(QWidget* control, const QString& value) {
  if (auto* e = qobject_cast<QLineEdit*>(control)) {
    e->setText(value);
    // A value put in by code clears the modified mark, so a when_modified row counts as changed
    // only after the user edits the box.
    e->setModified(false);
  } else if (auto* g = qobject_cast<TRadioGroup*>(control)) {
    int index = -1;
    // The first matching caption wins and ends the loop; " on " matches an item "On". With no
    // match, index stays -1 and the group is cleared.
    for (int i = 0; i < g->count() && index < 0; ++i)
      if (g->button(i)->text().trimmed().compare(value.trimmed(), Qt::CaseInsensitive) == 0) index = i;
    g->set_item_index(index);
  } else if (auto* c = qobject_cast<QCheckBox*>(control)) {
    // Any text other than "On" (blanks and case aside) unchecks the box.
    c->setChecked(value.trimmed().compare("On", Qt::CaseInsensitive) == 0);
  }
}

// ----- the table -------------------------------------------------------------------------------

namespace {

// A name the catalogue does not hold goes as a raw value, as the accessors treat it.
VariableSpec spec_of(const std::string& name) {
  // A catalogue variable is returned as a copy of its spec; any other name gets a spec holding
  // only the name.
  if (const VariableSpec* v = find_variable(name)) return *v;
  VariableSpec v;
  v.name = name;
  return v;
}

}  // namespace

void TSettingTable::add(TSettingRow row) {
  // All three vectors grow together, so a row's index is valid in each of them.
  rows_.push_back(std::move(row));
  last_.emplace_back();
  last_second_.emplace_back();
}

int TSettingTable::index_of(const QWidget* control) const {
  // A linear search; when a control is bound to two rows, the first row wins.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].control == control) return static_cast<int>(i);
  return -1;
}

const TSettingRow* TSettingTable::row(const QWidget* control) const {
  const int i = index_of(control);
  return i < 0 ? nullptr : &rows_[static_cast<size_t>(i)];
}

QString TSettingTable::last_value(const QWidget* control) const {
  const int i = index_of(control);
  return i < 0 ? QString() : last_[static_cast<size_t>(i)];
}

QString TSettingTable::shown(const TSettingRow& r, const std::string& reply) const {
  // A row's own display conversion takes precedence over the catalogue form.
  if (r.shown) return r.shown(reply);
  return QString::fromStdString(shown_text(spec_of(r.variable), reply, metric_units()));
}

void TSettingTable::read_row(size_t i) {
  const TSettingRow& r = rows_[i];
  if (r.read) {
    // When read gives nothing, the function has filled the controls itself; the last values below
    // are still taken from whatever the controls now show.
    if (const std::optional<QString> value = r.read()) set_control_value(r.control, *value);
  } else {
    set_control_value(r.control, shown(r, access_.read_wire(r.variable)));
  }
  // Taken after set_control_value, so last_ holds the text as the control shows it: a group with
  // no item matching the reply records "".
  last_[i] = control_value(r.control);
  if (r.second) last_second_[i] = control_value(r.second);
  // The rule runs last, once the control and the kept values are current.
  if (r.rule) r.rule();
}

void TSettingTable::write_row(size_t i) {
  const TSettingRow& r = rows_[i];
  const QString value = control_value(r.control);
  if (r.write) {
    r.write(value);
    // The write may have put the control back (a question answered No).
    last_[i] = control_value(r.control);
    if (r.second) last_second_[i] = control_value(r.second);
    return;
  }
  // A row's to_wire replaces the catalogue conversion. When it gives nothing, the row returns with
  // last_ untouched, so it still counts as changed next time.
  const std::optional<std::string> wire =
      r.to_wire ? r.to_wire(value) : wire_text(spec_of(r.variable), value.toStdString(), metric_units());
  if (!wire) return;
  // A value with a control character, ":" or ";" is reported and not sent; last_ is left as it
  // was, so the row stays changed.
  if (const auto why = unsendable_reason(*wire)) {
    dialogs().message(QString::fromStdString(r.variable) + ": value not sent, " + QString::fromStdString(*why));
    return;
  }
  const std::string reply = access_.write_wire(r.variable, *wire);
  switch (r.after) {
    case After::shown:
      last_[i] = value;
      break;
    case After::reply:
      // An empty reply leaves the control as typed, and that text becomes the last value.
      if (!reply.empty()) set_control_value(r.control, shown(r, reply));
      last_[i] = control_value(r.control);
      break;
    case After::read_back:
      // read_row refreshes the control, both last values and the rule.
      read_row(i);
      break;
    case After::sent:
      // The converted wire value is kept while the control keeps the typed text, so when the two
      // differ the row counts as changed again on the next write_changed.
      last_[i] = shown(r, *wire);
      break;
  }
  // Cleared on every path that reached the cutter, so a when_modified box is not sent twice.
  if (auto* e = qobject_cast<QLineEdit*>(r.control)) e->setModified(false);
}

bool TSettingTable::row_changed(size_t i) const {
  const TSettingRow& r = rows_[i];
  if (r.when == Write::never) return false;
  // A group with nothing chosen is never sent, whatever its last value.
  if (auto* g = qobject_cast<const TRadioGroup*>(r.control); g && g->item_index() < 0) return false;
  // A when_modified edit box is judged by its modified mark alone; its second box is not
  // consulted.
  if (r.when == Write::when_modified)
    if (auto* e = qobject_cast<const QLineEdit*>(r.control)) return e->isModified();
  if (r.second && control_value(r.second) != last_second_[i]) return true;
  return control_value(r.control) != last_[i];
}

void TSettingTable::read_all() {
  for (size_t i = 0; i < rows_.size(); ++i) read_row(i);
}

void TSettingTable::write_changed() {
  std::vector<size_t> order(rows_.size());
  // With write orders {0, 1, 0}, stable_sort gives rows 0, 2, 1: equal orders keep table order.
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return rows_[a].write_order < rows_[b].write_order; });
  for (size_t i : order)
    if (row_changed(i)) write_row(i);
}

void TSettingTable::read(const QWidget* control) {
  if (const int i = index_of(control); i >= 0) read_row(static_cast<size_t>(i));
}

void TSettingTable::write(const QWidget* control) {
  if (const int i = index_of(control); i >= 0) write_row(static_cast<size_t>(i));
}

bool TSettingTable::changed(const QWidget* control) const {
  const int i = index_of(control);
  return i >= 0 && row_changed(static_cast<size_t>(i));
}

void prepare_panel_link() {
  // A link that already exists is reused; only a missing one is made here.
  TPortOut* l = link_host().link();
  const bool fresh = !l;
  if (fresh) l = ensure_link();
  if (!l) return;
  // Errors are cleared before a failed open is counted; the other order would clear the failure as
  // well, and panel_read_failed would then report success.
  l->reset_errors();
  // A link made here that would not open fails the panel's reads before any is tried.
  if (fresh && !l->is_open()) l->count_failure(l->open_result());
  l->set_timeout(std::chrono::seconds(2));
}

bool panel_read_failed() {
  TPortOut* l = link_host().link();
  // Reads go through the same link, so its error flag covers every exchange since
  // prepare_panel_link.
  return !l || l->error_flag();
}

}  // namespace zel
