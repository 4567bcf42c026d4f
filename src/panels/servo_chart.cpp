/*
 * Fills and fits the main window's servo chart for the two tools that draw on it: a tuning capture
 * goes into the four line series, and the motor position plot goes into the reference and motor
 * point series. show_capture_series and show_plot_series choose which set is visible. fit_axes
 * measures only the visible series, so the visibility switch has to come before a fill for the
 * axes to fit the data just put in. motor_position_plot turns terminal mode off and shows the
 * terminal while it fetches blocks, then fills the plot and switches back to the chart view.
 */
#include "panels/servo_chart.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPixmap>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log_output.h"
#include "panels/motor_link.h"
#include "panels/tool_link.h"

namespace zel {

namespace {

// Gives the chart's first axis of that orientation only when it is a QValueAxis. With no chart, no
// such axis or another axis type it returns null, and fit_axes then leaves that direction alone.
QValueAxis* value_axis(QChart* chart, Qt::Orientation o) {
  if (!chart) return nullptr;
  const auto axes = chart->axes(o);
  return axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes.first());
}

void set_points(QXYSeries* s, const PlotSeries& points) {
  if (!s) return;
  QList<QPointF> list;
  list.reserve(static_cast<qsizetype>(points.size()));
  for (const auto& p : points) list.append(QPointF(p.x, p.y));
  s->replace(list);  // one repaint for the whole series
}

}  // namespace

void show_capture_series(ServoChart& c) {
  for (auto* s : c.lines)
    if (s) s->setVisible(true);
  if (c.reference) c.reference->setVisible(false);
  if (c.motor) c.motor->setVisible(false);
}

void show_plot_series(ServoChart& c) {
  for (auto* s : c.lines)
    if (s) s->setVisible(false);
  if (c.reference) c.reference->setVisible(true);
  if (c.motor) c.motor->setVisible(true);
}

void fill_capture(ServoChart& c, const std::array<PlotSeries, 4>& series, const QString& title) {
  for (size_t i = 0; i < series.size(); ++i) set_points(c.lines[i], series[i]);
  if (c.chart) c.chart->setTitle(title);
  fit_axes(c);
}

void clear_plot(ServoChart& c) {
  if (c.reference) c.reference->clear();
  if (c.motor) c.motor->clear();
}

void fill_plot(ServoChart& c, const std::vector<MotorRecord>& records) {
  PlotSeries ref, mot;
  for (const auto& r : records) {
    ref.push_back({double(r.requested_x), double(r.requested_y)});
    mot.push_back({double(r.actual_x), double(r.actual_y)});
  }
  set_points(c.reference, ref);
  set_points(c.motor, mot);
  fit_axes(c);
}

void fit_axes(ServoChart& c) {
  // lo starts at the largest double and hi at the lowest, so the first point sets both. If no
  // visible series holds a point, lo stays above hi and the axis falls back to 0..1.
  double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  double hi[2] = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
  auto take = [&](QXYSeries* s) {
    if (!s || !s->isVisible()) return;
    for (const QPointF& p : s->points()) {
      lo[0] = std::min(lo[0], p.x());
      hi[0] = std::max(hi[0], p.x());
      lo[1] = std::min(lo[1], p.y());
      hi[1] = std::max(hi[1], p.y());
    }
  };
  for (auto* s : c.lines) take(s);
  take(c.reference);
  take(c.motor);
  QValueAxis* axes[2] = {value_axis(c.chart, Qt::Horizontal), value_axis(c.chart, Qt::Vertical)};
  for (int k = 0; k < 2; ++k) {
    if (!axes[k]) continue;
    if (lo[k] > hi[k]) {
      axes[k]->setRange(0, 1);
      continue;
    }
    double span = hi[k] - lo[k];
    // A flat range still needs a span. For example, every y equal to 200 gives span 0, so the span
    // becomes max(1, 20) = 20 and the range is 199..201 before nice numbers. At 0 the span is 1.
    if (span <= 0) span = std::max(1.0, std::fabs(hi[k]) * 0.1);
    // The margin is 5% of the span on each side: x from 0 to 1000 becomes -50..1050, and
    // applyNiceNumbers then rounds it to tick-friendly ends.
    axes[k]->setRange(lo[k] - span * 0.05, hi[k] + span * 0.05);
    axes[k]->applyNiceNumbers();
    axes[k]->setTitleText("Servo Units");
    axes[k]->setLabelFormat("%.0f");
  }
  if (c.chart) c.chart->legend()->setVisible(true);
}

// Copies each line series back point by point; a null series leaves its slot empty, so the result
// always has four entries.
std::array<PlotSeries, 4> line_points(const ServoChart& c) {
  std::array<PlotSeries, 4> out;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!c.lines[i]) continue;
    for (const QPointF& p : c.lines[i]->points()) out[i].push_back({p.x(), p.y()});
  }
  return out;
}

bool save_chart_png(QChartView* view, const QString& path) {
  if (!view) return false;
  QPixmap pixmap = view->grab();
  // grab renders the view as it is currently drawn; the result is false when that gives a null
  // pixmap or the PNG cannot be saved.
  return !pixmap.isNull() && pixmap.save(path, "PNG");
}

std::vector<MotorRecord> motor_position_plot(ServoChart& c, const TVariableAccess& access, int* count) {
  log_output().write("Motion Position Plot Menu Click", true, true);
  if (c.terminal_mode) c.terminal_mode(false);
  show_plot_series(c);
  clear_plot(c);
  if (c.show_terminal) c.show_terminal();
  if (c.chart) c.chart->setTitle("Requested motor position vs actual motor position");
  std::vector<MotorRecord> plotted;
  int found_all = 0;
  // With no link nothing is fetched, so the cleared plot is shown empty and count becomes 0.
  if (access.link()) {
    // Blocks are fetched in ascending order. Each block's records are appended and its count is
    // shown as a terminal line before the cancel check, so a cancel keeps the blocks already
    // fetched and still plots them.
    for (int n = motor_plot_first_block; n < motor_plot_first_block + motor_plot_blocks; ++n) {
      const std::string reply =
          raw_exchange(access, motor_plot_request(n), motor_plot_reply_limit, std::chrono::seconds(5));
      MotorPlotReply r = decode_motor_plot(reply);
      found_all += r.count;
      plotted.insert(plotted.end(), r.points.begin(), r.points.end());
      if (c.show_line) c.show_line(found_points_line(r.count), true);
      if (tool_cancelled()) break;
    }
  }
  fill_plot(c, plotted);
  if (c.show_chart) c.show_chart();
  if (count) *count = found_all;
  return plotted;
}

}  // namespace zel
