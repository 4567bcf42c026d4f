/*
 * Edits the cutter's force-versus-velocity tables: a window lists materials, the points of the
 * selected one, and a chart of force across the whole 0 to 100 velocity range. materials_ always
 * holds the cutter's live table at index 0 once filled, read over the link, followed by the
 * program's stored materials; shown_ records which of them the list and chart show, and
 * select_material moves that state across when the combo box changes. Edits to entry 0 go to the
 * cutter at once, while edits to stored materials wait for Send or the close prompt that
 * pending_send_ arms. Closing copies entries after 0 back into program settings, and the window
 * position is saved along with them.
 */
#include "panels/dynamic.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPen>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "link/link_host.h"
#include "panels/catalogue.h"
#include "platform/dialogs.h"
#include "base/utils.h"

namespace zel {

namespace {

// Used whenever a draw speed box or stored setting holds no usable number.
constexpr int kDefaultDrawSpeed = 10;

// The lower bound is 0, though the graph's extrapolated ends are kept at 1 or above.
double limit_force(double force) { return std::clamp(force, 0.0, max_material_force); }

// Text that is no whole number falls back to 10 before clamping: "250" gives 100, "0" gives 1 and
// "fast" gives 10.
int limit_draw_speed(const QString& text) {
  return std::clamp(whole_number(text).value_or(kDefaultDrawSpeed), 1, 100);
}

// The typed draw speed goes to the cutter as it is, but only as printable text that cannot
// end the command early or start another one.
std::string command_safe(const QString& text) {
  // Works on UTF-16 units, so a non-ASCII character is dropped whole rather than converted.
  std::string out;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u > 0x7e || u == u':' || u == u';') continue;
    out += char(u);
  }
  return out;
}

}  // namespace

TVelocityTable parse_dynamic_table(const std::string& reply) {
  TVelocityTable table;
  // Field 1 holds the point count; point i then reads velocity from field 2i and force in tenths
  // from field 2i + 1, so a count of 2 uses fields 2 to 5.
  const std::optional<int> count = whole_number(QString::fromStdString(field(reply, ',', 1)));
  // A missing, non-numeric, zero or negative count gives an empty table, which dynamic_force_on
  // reads as dynamic force being off.
  if (!count || *count <= 0) return table;
  // A count larger than max_dynamic_table_points is cut to it, so a garbled count cannot make the
  // loop read past the cap.
  const int n = std::min(*count, max_dynamic_table_points);
  table.reserve(size_t(n));
  for (int i = 1; i <= n; ++i) {
    TVelocityPower point;
    // A velocity field that is not a whole number becomes 0 instead of ending the parse.
    point.velocity = whole_number(QString::fromStdString(field(reply, ',', 2 * i))).value_or(0);
    // Through one decimal, as the table is shown and stored.
    const double tenths = parse_number(field(reply, ',', 2 * i + 1));
    // Formatting to one decimal and parsing back rounds to a tenth: 255 tenths becomes 25.5, then
    // limit_force clamps it to 0..max_material_force.
    point.force = limit_force(parse_number(format_fixed(1, tenths / 10.0)));
    table.push_back(point);
  }
  return table;
}

void sort_and_clean(TVelocityTable& table) {
  // Stable sorting keeps points with equal velocity in their original order, so the unique step
  // that follows always keeps the first one entered: (20,5),(10,3),(20,7) becomes (10,3),(20,5).
  std::stable_sort(table.begin(), table.end(),
                   [](const TVelocityPower& a, const TVelocityPower& b) { return a.velocity < b.velocity; });
  table.erase(std::unique(table.begin(), table.end(),
                          [](const TVelocityPower& a, const TVelocityPower& b) { return a.velocity == b.velocity; }),
              table.end());
}

std::vector<QPointF> dynamic_graph_points(const TVelocityTable& table) {
  std::vector<QPointF> points;
  if (table.empty()) return points;
  // Force on the line through a and b at velocity x; flat when both share a velocity.
  auto along = [](const TVelocityPower& a, const TVelocityPower& b, double x) {
    // Also covers the single-point tables handled below, where a and b are the same point.
    if (a.velocity == b.velocity) return std::clamp(double(b.force), 1.0, 100.0);
    // In double: a garbled reply may hold velocities whose difference overflows an int.
    const double slope = (b.force - a.force) / (double(b.velocity) - double(a.velocity));
    // Only the two added end points pass through here, so only they are clamped to 1..100; the
    // table's own points are plotted as stored.
    return std::clamp(a.force + (x - a.velocity) * slope, 1.0, 100.0);
  };
  const TVelocityPower& first = table.front();
  // For points (10,20) and (50,60) the slope is 1, so an end point is added at velocity 0.01 with
  // force 10.01; a single point is drawn flat from velocity 1 instead.
  if (first.velocity > 1) {
    if (table.size() == 1) points.emplace_back(1.0, first.force);
    else points.emplace_back(0.01, along(table[0], table[1], 0.01));
  }
  for (const TVelocityPower& p : table) points.emplace_back(double(p.velocity), p.force);
  const TVelocityPower& last = table.back();
  // With the same two points the line reaches 110 at velocity 100 and is clamped to 100; a last
  // velocity of 100 adds no end point.
  if (last.velocity < 99.99) {
    if (table.size() == 1) points.emplace_back(100.0, last.force);
    else points.emplace_back(100.0, along(table[table.size() - 2], last, 100.0));
  }
  return points;
}

QString point_text(const TVelocityPower& point) {
  // Force always shows one decimal, for example "v = 10 F = 25.0".
  return QStringLiteral("v = %1 F = %2").arg(point.velocity).arg(QString::fromStdString(format_fixed(1, point.force)));
}

std::optional<int> whole_number(const QString& text) {
  bool ok = false;
  // Trimmed and read in base 10: " 42 " gives 42, while "10.5", empty text or a value beyond int
  // give nothing.
  const int n = text.trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return n;
}

TVelocityTable read_dynamic_table(TPortOut* link) {
  // The whole reply goes through parse_dynamic_table, so a failed read gives an empty table.
  return parse_dynamic_table(TVariableAccess(link).read_wire("dynamicforce"));
}

bool dynamic_force_on(TPortOut* link) { return !read_dynamic_table(link).empty(); }

// ----- TDynamicForm ----------------------------------------------------------------------------

namespace {

int stored_draw_speed(int entry) {
  const Toption& o = program_settings();
  // Entry 0 is the cutter; its speed lives in draw_speeds[0], with 10 when none was stored yet.
  if (entry == 0) return o.draw_speeds.empty() ? kDefaultDrawSpeed : o.draw_speeds[0];
  // Entries above 0 are materials_ indexes, one past the stored material's own index, since
  // materials_ puts the cutter first.
  return o.material_draw_speed(size_t(entry - 1));
}

void store_draw_speed(int entry, int speed) {
  Toption& o = program_settings();
  if (entry == 0) {
    // The first store creates draw_speeds[0]; later ones overwrite it.
    if (o.draw_speeds.empty()) o.draw_speeds.push_back(speed);
    else o.draw_speeds[0] = speed;
  } else {
    o.set_material_draw_speed(size_t(entry - 1), speed);
  }
}

QLineEdit* edit(const char* name, const char* text, const char* hint) {
  // Made without a parent; adding it to a layout in build gives it one.
  auto* e = new QLineEdit(QString::fromUtf8(text));
  e->setObjectName(QString::fromUtf8(name));
  e->setToolTip(QString::fromUtf8(hint));
  return e;
}

QPushButton* button(const char* name, const char* caption, const char* hint) {
  auto* b = new QPushButton(QString::fromUtf8(caption));
  b->setObjectName(QString::fromUtf8(name));
  b->setToolTip(QString::fromUtf8(hint));
  return b;
}

}  // namespace

// Qt::Window makes the form a top-level window even when it has a parent.
TDynamicForm::TDynamicForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("DynamicForm"));
  setWindowTitle(QStringLiteral("Dynamic Force Adjust Setup"));
  build();
}

TDynamicForm::~TDynamicForm() = default;

void TDynamicForm::build() {
  // Widget pointers are created here and owned by the Qt parent chain once added to layouts.
  Material = new QComboBox;
  Material->setObjectName(QStringLiteral("Material"));
  Material->setEditable(true);
  // A typed name becomes a material only through Add, Delete, Update or Send.
  Material->setInsertPolicy(QComboBox::NoInsert);
  Material->setToolTip(
      QStringLiteral("Currently selected material.  Engraver type is the setting on the engraver."));
  DrawSpeed = edit("DrawSpeed", "10",
                   "If you send an HPGL file this is the maximum speed the cutter will travel at while the knife "
                   "is down.");
  SendPowerButton =
      button("SendPowerButton", "Send Force Setup to Cutter", "This will send the current selection to the cutter.");

  auto* material_group = new QGroupBox(QStringLiteral(" Material Selection "));
  auto* material_layout = new QGridLayout(material_group);
  material_layout->addWidget(Material, 0, 0, 1, 2);
  material_layout->addWidget(new QLabel(QStringLiteral("Max Draw Speed")), 1, 0);
  material_layout->addWidget(DrawSpeed, 1, 1);
  material_layout->addWidget(SendPowerButton, 2, 0, 1, 2);

  Points = new QListWidget;
  Points->setObjectName(QStringLiteral("Points"));
  Points->setToolTip(QStringLiteral("List of points to make graph at right."));
  Power = edit("Power", "25", "Amount of force requred for velocity below");
  Velocity = edit("Velocity", "10", "Velocity of head for force");
  AddButton = button("AddButton", "Add", "Add the point above to the list and redraw the graph");
  DeleteButton = button("DeleteButton", "Delete", "Delete the selected point from list above.");
  // UpdateButton is wired to UpdateButtonClick below regardless of its tooltip text.
  UpdateButton = button("UpdateButton", "Update", "Delete the selected point from list above.");

  auto* points_group = new QGroupBox(QStringLiteral(" Force vs. Velocity Points "));
  auto* points_layout = new QGridLayout(points_group);
  points_layout->addWidget(Points, 0, 0, 1, 3);
  points_layout->addWidget(new QLabel(QStringLiteral("Force 0.1 - 100%")), 1, 0);
  points_layout->addWidget(Power, 1, 1, 1, 2);
  points_layout->addWidget(new QLabel(QStringLiteral("Velocity 1-100.0 %")), 2, 0);
  points_layout->addWidget(Velocity, 2, 1, 1, 2);
  points_layout->addWidget(AddButton, 3, 0);
  points_layout->addWidget(DeleteButton, 3, 1);
  points_layout->addWidget(UpdateButton, 3, 2);

  series_ = new QLineSeries;
  series_->setName(QStringLiteral("Force"));
  series_->setPen(QPen(Qt::red, 2));
  series_->setPointsVisible(false);
  auto* chart = new QChart;
  chart->setTitle(QStringLiteral("Graph of Force vs. Velocity"));
  chart->legend()->hide();
  chart->addSeries(series_);
  auto* x_axis = new QValueAxis;
  x_axis->setTitleText(QStringLiteral("Velocity of Cutter %"));
  x_axis->setRange(0, 100);
  x_axis->setLabelFormat(QStringLiteral("%d"));
  auto* y_axis = new QValueAxis;
  y_axis->setTitleText(QStringLiteral("Force %"));
  y_axis->setRange(0, 100);
  y_axis->setLabelFormat(QStringLiteral("%d"));
  chart->addAxis(x_axis, Qt::AlignBottom);
  chart->addAxis(y_axis, Qt::AlignLeft);
  series_->attachAxis(x_axis);
  series_->attachAxis(y_axis);
  Chart = new QChartView(chart);
  Chart->setObjectName(QStringLiteral("Chart"));
  Chart->setToolTip(QStringLiteral("This is the force used while cutting."));
  Chart->setRenderHint(QPainter::Antialiasing);
  // Squeezed charts show elided axis labels.
  Chart->setMinimumSize(380, 300);

  MoveForceUpDown = new QAction(QStringLiteral("Move Force Curve Up/Down"), this);
  MoveForceUpDown->setObjectName(QStringLiteral("MoveForceUpDown"));
  addAction(MoveForceUpDown);
  // With this policy the window's right-click menu lists its actions, which is how MoveForceUpDown
  // is reached.
  setContextMenuPolicy(Qt::ActionsContextMenu);

  auto* left = new QVBoxLayout;
  left->addWidget(material_group);
  left->addWidget(points_group, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addWidget(Chart, 1);

  // Lambdas drop the signal's arguments; currentIndexChanged reaches MaterialChange only for
  // operator changes, because programmatic index changes run under a QSignalBlocker.
  connect(Material, &QComboBox::currentIndexChanged, this, [this] { MaterialChange(); });
  connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
  connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
  connect(UpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
  connect(SendPowerButton, &QPushButton::clicked, this, [this] { SendPowerButtonClick(); });
  // itemClicked fires for mouse clicks only, so moving the highlighted row by keyboard does not
  // fill the edit boxes.
  connect(Points, &QListWidget::itemClicked, this, [this] { PointsClick(); });
  connect(MoveForceUpDown, &QAction::triggered, this, [this] { MoveForceUpDownClick(); });
}

int TDynamicForm::selected() const {
  // -1 when the box is empty or its index is outside materials_, so callers can index materials_
  // only after this check.
  const int index = Material->currentIndex();
  return index >= 0 && index < int(materials_.size()) ? index : -1;
}

TVelocityTable* TDynamicForm::selected_table() {
  const int index = selected();
  // Points into materials_, so the pointer is invalid after materials_ grows or is cleared;
  // callers get it after ensure_material has made any addition.
  return index < 0 ? nullptr : &materials_[size_t(index)].points;
}

// Programmatic selection is not an operator's change of material.
void TDynamicForm::set_combo_index(int index) {
  const QSignalBlocker block(Material);
  Material->setCurrentIndex(index);
}

// Only the curve is cleared; the axes keep their last range until the next draw_graph.
void TDynamicForm::clear_graph() { series_->clear(); }

void TDynamicForm::draw_graph(const TVelocityTable& table) {
  const std::vector<QPointF> points = dynamic_graph_points(table);
  series_->replace(QList<QPointF>(points.begin(), points.end()));
  // Moving the curve can take forces outside 0..100; keep them in view.
  double low = 0, high = 100;
  for (const QPointF& p : points) {
    // The range widens to whole tens: a force of 112 raises the top to 120 and one of -3 lowers
    // the bottom to -10, while 0..100 is always included.
    low = std::min(low, std::floor(p.y() / 10) * 10);
    high = std::max(high, std::ceil(p.y() / 10) * 10);
  }
  // Uses the first vertical axis, the one build attached; without it the range is left as is.
  if (auto* y_axis = qobject_cast<QValueAxis*>(Chart->chart()->axes(Qt::Vertical).value(0))) y_axis->setRange(low, high);
}

// Sends the box text after filtering, not the clamped value that store_draw_speed keeps.
void TDynamicForm::write_downspeed() { TVariableAccess().write_values("downspeed", {command_safe(DrawSpeed->text())}); }

void TDynamicForm::read_cutter_table() {
  // Makes sure entry 0 exists before writing into it, so this also works before fill has run.
  if (materials_.empty()) materials_.push_back({QStringLiteral("Cutter"), {}});
  materials_[0].points = read_dynamic_table();
  const QString text = QString::fromStdString(TVariableAccess().read_wire("downspeed"));
  DrawSpeed->setText(text);
  // The cutter's reported speed is shown as read but stored clamped, so an unreadable reply stores
  // 10.
  store_draw_speed(0, limit_draw_speed(text));
}

bool TDynamicForm::dynamic_force_on() {
  if (materials_.empty()) materials_.push_back({QStringLiteral("Cutter"), {}});
  // Refreshes entry 0 from the cutter as a side effect, so a later select of entry 0 shows this
  // read.
  materials_[0].points = read_dynamic_table();
  return !materials_[0].points.empty();
}

void TDynamicForm::select_material() {
  const int index = selected();
  // Selecting any stored material, even the one already shown, arms the send prompt that
  // closeEvent shows.
  if (index > 0) pending_send_ = true;
  // The speed typed for the material leaving the screen is saved first; for the cutter it is also
  // written to the cutter.
  if (shown_ >= 0 && shown_ < int(materials_.size())) {
    store_draw_speed(shown_, limit_draw_speed(DrawSpeed->text()));
    if (shown_ == 0) write_downspeed();
  }
  // Nothing is redrawn when the selection is unchanged or invalid; refresh and fill set shown_ to
  // -1 to force a redraw.
  if (index == shown_ || index < 0) return;
  shown_ = index;
  clear_graph();
  // Each time the cutter entry comes into view its table and draw speed are read anew from the
  // cutter.
  if (index == 0) read_cutter_table();
  TVelocityTable& table = materials_[size_t(index)].points;
  // The stored table itself is sorted and cleared of repeated velocities, so list rows match table
  // indexes afterwards.
  sort_and_clean(table);
  Points->clear();
  for (const TVelocityPower& p : table) Points->addItem(point_text(p));
  DrawSpeed->setText(QString::number(stored_draw_speed(index)));
  draw_graph(table);
}

void TDynamicForm::refresh() {
  // The draw speed typed for the material on screen survives the redraw.
  if (shown_ > 0 && shown_ == selected()) store_draw_speed(shown_, limit_draw_speed(DrawSpeed->text()));
  shown_ = -1;
  select_material();
}

void TDynamicForm::fill() {
  get_link();
  clear_graph();
  materials_.clear();
  materials_.push_back({QStringLiteral("Cutter"), {}});
  // Stored materials follow the cutter entry, so materials_ index i maps to settings index i - 1.
  for (const TMaterial& m : program_settings().materials) materials_.push_back(m);
  {
    // Signals are blocked while the box is rebuilt so clearing and refilling it does not call
    // MaterialChange for each step.
    const QSignalBlocker block(Material);
    Material->clear();
    for (const TMaterial& m : materials_) Material->addItem(m.name);
    Material->setCurrentIndex(0);
  }
  shown_ = -1;
  select_material();
}

void TDynamicForm::ensure_material() {
  const QString name = Material->currentText();
  const int index = selected();
  // Nothing changes when the box text is the selected material's own name.
  if (index >= 0 && materials_[size_t(index)].name == name) return;
  // A name already in the list is that material, not a second one under the same name.
  for (size_t i = 0; i < materials_.size(); ++i) {
    if (materials_[i].name == name) {
      set_combo_index(int(i));
      return;
    }
  }
  // A new name gets an empty table and the draw speed now in the box, or 10 when the box holds no
  // whole number.
  materials_.push_back({name, {}});
  const int added = int(materials_.size()) - 1;
  {
    // Adding the item silently keeps currentIndexChanged from running select_material before the
    // speed below is stored.
    const QSignalBlocker block(Material);
    Material->addItem(name);
  }
  set_combo_index(added);
  const std::optional<int> speed = whole_number(DrawSpeed->text());
  if (!speed) DrawSpeed->setText(QString::number(kDefaultDrawSpeed));
  store_draw_speed(added, speed.value_or(kDefaultDrawSpeed));
}

void TDynamicForm::store_materials() {
  // Never filled, the window holds no materials; the program's list stays as it is.
  if (materials_.empty()) return;
  // Entry 0 is the cutter's live table and is never written into the program's material list.
  program_settings().materials.assign(materials_.begin() + 1, materials_.end());
}

void TDynamicForm::send_table() {
  get_link();
  ensure_material();
  // Cleared before sending so the close prompt is not shown again for this selection.
  pending_send_ = false;
  TVelocityTable empty;
  TVelocityTable* table = selected_table();
  // With no valid selection an empty table is sent.
  if (!table) table = &empty;
  // The cutter interpolates along its table, so it never gets one out of order.
  sort_and_clean(*table);
  TVariableAccess access;
  access.exchange(dynamic_table_command(*table), dynamic_table_reply_limit);
  // The draw speed box is sent for whichever material is selected, not only for the cutter entry.
  write_downspeed();
  if (dialogs().yes_no(QStringLiteral("Save in current setting in eerom on cutter?"))) {
    // Without a setting number to store under, the store command would be malformed.
    if (const std::optional<int> setting = whole_number(QString::fromStdString(access.read_wire("setting"))))
      access.write_setting(*setting);
  }
  // Stored materials are saved before fill rebuilds materials_ from settings and re-reads the
  // cutter, so the window then shows what the cutter holds.
  store_materials();
  fill();
}

void TDynamicForm::MaterialChange() { select_material(); }

void TDynamicForm::SendPowerButtonClick() { send_table(); }

void TDynamicForm::AddButtonClick() {
  const std::optional<int> velocity = whole_number(Velocity->text());
  if (!velocity) {
    dialogs().message(QStringLiteral("The velocity box does not contain a valid value"));
    return;
  }
  // Velocity is clamped to 1..100 and force goes through limit_force, so out-of-range input is
  // adjusted rather than refused.
  const int v = std::clamp(*velocity, 1, 100);
  const double force = limit_force(parse_number(Power->text()));
  // Run before selected_table so a newly typed name already has a table to add to.
  ensure_material();
  TVelocityTable* table = selected_table();
  if (!table) return;
  auto same = std::find_if(table->begin(), table->end(), [v](const TVelocityPower& p) { return p.velocity == v; });
  // A velocity already in the table has its force replaced rather than gaining a second point.
  if (same != table->end()) same->force = force;
  else table->push_back({v, force});
  // Only the cutter entry is sent at once; stored materials wait for Send or for the close prompt.
  if (selected() == 0) send_table();
  refresh();
}

void TDynamicForm::DeleteButtonClick() {
  ensure_material();
  TVelocityTable* table = selected_table();
  // The highlighted line belongs to the table on screen; it names no point of another one.
  const int row = Points->currentRow();
  // A row from a list built for another material is refused instead of deleting an unrelated
  // point.
  if (!table || selected() != shown_ || row < 0 || row >= int(table->size())) {
    dialogs().message(QStringLiteral("Select a point to delete"));
    return;
  }
  table->erase(table->begin() + row);
  if (selected() == 0) send_table();
  refresh();
}

void TDynamicForm::UpdateButtonClick() {
  ensure_material();
  TVelocityTable* table = selected_table();
  const int row = Points->currentRow();
  if (!table || selected() != shown_ || row < 0 || row >= int(table->size())) {
    dialogs().message(QStringLiteral("Select a point to update"));
    return;
  }
  const std::optional<int> velocity = whole_number(Velocity->text());
  if (!velocity) {
    dialogs().message(QStringLiteral("The velocity box does not contain a valid value"));
    return;
  }
  TVelocityPower& point = (*table)[size_t(row)];
  // If the new velocity equals another point's, the sort in refresh keeps only the one earlier in
  // the table.
  point.velocity = std::clamp(*velocity, 1, 100);
  point.force = limit_force(parse_number(Power->text()));
  if (selected() == 0) send_table();
  refresh();
}

void TDynamicForm::PointsClick() {
  const int row = Points->currentRow();
  // Reads from the table on screen, so a click right after the combo text changed still uses the
  // listed points.
  if (shown_ < 0 || shown_ >= int(materials_.size())) return;
  const TVelocityTable& table = materials_[size_t(shown_)].points;
  if (row < 0 || row >= int(table.size())) return;
  Power->setText(QString::fromStdString(format_fixed(1, limit_force(table[size_t(row)].force))));
  Velocity->setText(QString::number(table[size_t(row)].velocity));
}

void TDynamicForm::MoveForceUpDownClick() {
  const QString answer = dialogs()
                             .input(QStringLiteral("Enter an amount to move graph up or down"),
                                    QStringLiteral("Amount to move Graph Up"), QStringLiteral("5"))
                             .value_or(QStringLiteral("5"));
  if (shown_ < 0 || shown_ >= int(materials_.size())) return;
  const double amount = parse_number(answer);
  // Forces are shifted without limit_force, so they may leave 0..100; draw_graph widens the axis
  // to keep them in view.
  for (TVelocityPower& p : materials_[size_t(shown_)].points) p.force += amount;
  if (shown_ == 0) send_table();
  refresh();
}

void TDynamicForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shows from the window system, such as a restore after minimising, keep the current state
  // instead of refilling and moving the window.
  if (event->spontaneous()) return;
  fill();
  const Toption& o = program_settings();
  move(o.dynamic_left, o.dynamic_top);
}

void TDynamicForm::closeEvent(QCloseEvent* event) {
  // Saves the draw speed of the material on screen before the settings are stored below.
  select_material();
  if (pending_send_ && dialogs().yes_no(QStringLiteral("Send force to cutter?"))) send_table();
  store_materials();
  Toption& o = program_settings();
  o.dynamic_left = pos().x();
  o.dynamic_top = pos().y();
  // Materials, draw speeds and window position are written out together each time the window
  // closes.
  o.save();
  event->accept();
}

}  // namespace zel
