#pragma once
#include <QPointF>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "base/option.h"

class QAction;
class QChartView;
class QComboBox;
class QLineEdit;
class QLineSeries;
class QListWidget;
class QPushButton;
class QCloseEvent;
class QShowEvent;

namespace zel {

class TPortOut;

// ----- Force-against-velocity tables, independent of the window ------------------------------

inline constexpr int dynamic_table_reply_limit = 80;
// A garbled count must not make a table of millions of points; velocities are whole percents,
// so a real table never holds more distinct points than this.
inline constexpr int max_dynamic_table_points = 100;

// The cutter's reply to ESC ".vdynamicforce:": N, then N pairs of velocity and force in
// tenths. A count that is not a whole number gives an empty table; pairs missing from a cut
// reply give velocity 0 and force 0.
TVelocityTable parse_dynamic_table(const std::string& reply);

// Sorted by velocity (stable), keeping only the first point of each velocity.
void sort_and_clean(TVelocityTable& table);

// The graph's line: the table's points, extended to velocity 0.01 (or 1 for one point) on the
// left and to 100 on the right along the first and last two points, the extensions limited to
// a force of 1..100. An empty table gives no points.
std::vector<QPointF> dynamic_graph_points(const TVelocityTable& table);

// "v = 30 F = 45.0"
QString point_text(const TVelocityPower& point);

// Velocity and draw-speed boxes: a whole number, or nothing.
std::optional<int> whole_number(const QString& text);

// Reads the cutter's table (ESC ".vdynamicforce:"). `link` may be null: the current link is
// used, opened when there is none; without any link the table is empty.
TVelocityTable read_dynamic_table(TPortOut* link = nullptr);
// Dynamic force is on when the cutter's table has at least one point.
bool dynamic_force_on(TPortOut* link = nullptr);

// ----- The window --------------------------------------------------------------------------

// "Dynamic Force Adjust Setup": edits the cutter's table ("Cutter", entry 0) and the tables of
// the materials kept in the program settings, and sends one of them to the cutter.
class TDynamicForm : public QWidget {
  Q_OBJECT
 public:
  explicit TDynamicForm(QWidget* parent = nullptr);
  ~TDynamicForm() override;

  QComboBox* Material = nullptr;
  QLineEdit* DrawSpeed = nullptr;
  QPushButton* SendPowerButton = nullptr;
  QListWidget* Points = nullptr;
  QLineEdit* Power = nullptr;
  QLineEdit* Velocity = nullptr;
  QPushButton* AddButton = nullptr;
  QPushButton* DeleteButton = nullptr;
  QPushButton* UpdateButton = nullptr;
  QChartView* Chart = nullptr;
  QAction* MoveForceUpDown = nullptr;

  // The window's materials: entry 0 is "Cutter", then the program's materials.
  const std::vector<TMaterial>& materials() const { return materials_; }
  int shown_material() const { return shown_; }
  bool pending_send() const { return pending_send_; }
  QLineSeries* force_series() const { return series_; }

  // Reads the cutter's table into "Cutter" and answers whether it has a point.
  bool dynamic_force_on();

  // Event handlers, public so the main window and tests can drive them as the controls do.
  void MaterialChange();
  void AddButtonClick();
  void DeleteButtonClick();
  void UpdateButtonClick();
  void SendPowerButtonClick();
  void PointsClick();
  void MoveForceUpDownClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  void fill();
  void refresh();
  void select_material();
  void read_cutter_table();
  void ensure_material();
  void send_table();
  void store_materials();
  void draw_graph(const TVelocityTable& table);
  void clear_graph();
  void write_downspeed();
  void set_combo_index(int index);
  int selected() const;
  TVelocityTable* selected_table();

  std::vector<TMaterial> materials_;
  int shown_ = -1;
  bool pending_send_ = false;
  QLineSeries* series_ = nullptr;
};

}  // namespace zel
