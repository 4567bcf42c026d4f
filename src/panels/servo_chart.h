#pragma once
// The main window's servo chart as the tools fill it: the four line series of a tuning capture
// ("X motor", "Y Motor", "Ideal 4 ms", "Ideal 3 ms") and the two point series of the motor
// position plot ("Reference", "Motor"). Whoever composes the windows hands the tools this view
// of the chart; the tools never see the main window.
#include <QString>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "panels/catalogue.h"
#include "panels/motor_data.h"

class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;

namespace zel {

struct ServoChart {
  QChartView* view = nullptr;
  QChart* chart = nullptr;
  std::array<QLineSeries*, 4> lines{};
  QScatterSeries* reference = nullptr;
  QScatterSeries* motor = nullptr;
  std::function<void()> show_chart;     // the main window's chart view
  std::function<void()> show_terminal;  // the main window's terminal view
  std::function<void(bool)> terminal_mode;
  std::function<void(const std::string&, bool)> show_line;
};

// Which series are active: the capture's lines or the plot's points.
void show_capture_series(ServoChart& c);
void show_plot_series(ServoChart& c);
// Replaces the line series with a capture's and titles the chart.
void fill_capture(ServoChart& c, const std::array<PlotSeries, 4>& series, const QString& title);
void fill_plot(ServoChart& c, const std::vector<MotorRecord>& records);
void clear_plot(ServoChart& c);
// Axes fitted to what the visible series hold, with a margin and round ticks.
void fit_axes(ServoChart& c);
// What the chart holds, for the export file.
std::array<PlotSeries, 4> line_points(const ServoChart& c);
// The chart as drawn, as a PNG; false when it could not be written.
bool save_chart_png(QChartView* view, const QString& path);

// "Motor Po&sition Plot": the four recorded blocks fetched raw, decoded and plotted; returns
// the plotted records (`count` gets the records found in all blocks).
std::vector<MotorRecord> motor_position_plot(ServoChart& c, const TVariableAccess& access, int* count = nullptr);

}  // namespace zel
