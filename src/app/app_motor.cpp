/*
 * Wires the servo tools into the main window around one ServoChart that shares the main window's
 * chart view, model and six series and calls back into it. The motor position plot fills the main
 * window's reference and motor point lists, and the export writes those lists with the chart's
 * lines to a file, plus a PNG of the chart. The tuning window gets the same chart and a way to
 * show the memory dump.
 */
#include "app/app_motor.h"

#include <QFileInfo>
#include <cstdio>
#include <stdexcept>
#include <fstream>
#include <memory>

#include "app/app_windows.h"
#include "base/log_output.h"
#include "base/option.h"
#include "panels/joystick_frm.h"
#include "panels/main_menu.h"
#include "panels/servo_chart.h"
#include "panels/tuning_frm.h"
#include "platform/dialogs.h"
#include "shell/main_form.h"

namespace zel {

namespace {

// Copies each point's x and y into the series as doubles, in list order; an empty list gives an
// empty series.
PlotSeries points_of(const std::vector<std::unique_ptr<TExtendedPointClass>>& list) {
  PlotSeries s;
  for (const auto& p : list) s.push_back({static_cast<double>(p->x), static_cast<double>(p->y)});
  return s;
}

// "Write Plot Data to &Excel File": the export file, and beside it the chart as a PNG.
void write_plot_data(TMainFrm& main, ServoChart& chart) {
  log_output().write("Write Plot Data to XLS Menu Click", true, true);
  const QString path = dialogs().save_file("Write Plot Data", program_settings().directory + "plotdata.xls",
                                           "Spreadsheet text (*.xls);;All files (*)");
  if (path.isEmpty()) return;
  // Any old file is removed first, and a failed removal, as when there is no file yet, is ignored.
  std::remove(path.toLocal8Bit().constData());
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  // Both failures throw rather than return, so the PNG is written only after a complete export.
  if (!out) throw std::runtime_error("Unable to create " + path.toStdString());
  write_plot_export(out, line_points(chart), points_of(main.reference_points), points_of(main.motor_points));
  out.close();
  if (!out) throw std::runtime_error("Unable to write " + path.toStdString());
  const QFileInfo info(path);
  // For ".../plotdata.xls" the picture goes to ".../plotdata.png" in the same folder.
  save_chart_png(chart.view, info.path() + "/" + info.completeBaseName() + ".png");
}

}  // namespace

void attach_motor_tools(AppWindows& windows, TMainFrm& main) {
  // Both menu handlers hold a copy of this pointer, which keeps the chart alive; the tuning window
  // gets only the raw pointer.
  auto chart = std::make_shared<ServoChart>();
  chart->view = main.chart;
  chart->chart = main.chart_model;
  chart->lines = {main.Series1, main.Series2, main.Series3, main.Series4};
  chart->reference = main.Series5;
  chart->motor = main.Series6;
  TMainFrm* m = &main;
  chart->show_chart = [m] { m->ChartMenuClick(); };
  chart->show_terminal = [m] { m->TerminalMenuClick(); };
  chart->terminal_mode = [m](bool on) { m->set_terminal_mode(on); };
  chart->show_line = [m](const std::string& text, bool stamp) { m->show_line(text, stamp); };

  main.attach("MotorPositionPlotMenu", [m, chart] {
    // Cleared first, so a new plot replaces the previous points; each record adds one point to
    // each list, keeping the two lists the same length.
    m->reference_points.clear();
    m->motor_points.clear();
    TVariableAccess access;
    for (const MotorRecord& r : motor_position_plot(*chart, access)) {
      m->reference_points.push_back(std::make_unique<TExtendedPointClass>(r.requested_x, r.requested_y));
      m->motor_points.push_back(std::make_unique<TExtendedPointClass>(r.actual_x, r.actual_y));
    }
  });
  main.attach("WritePlotDatatoExcelMenu", [m, chart] { write_plot_data(*m, *chart); });

  if (auto* tuning = qobject_cast<TEngineeringFrm*>(windows.window("TEngineeringFrm"))) {
    // The main window's handlers hold the chart view; the tuning window goes before it.
    tuning->chart = chart.get();
    // Captures windows by reference, so the tuning window must not outlive AppWindows.
    tuning->memory_dump = [&windows] {
      if (QWidget* dump = windows.window("TMemoryForm")) {
        dump->show();
        dump->raise();
      }
    };
  }
  auto* joystick = windows.window("TJoystickFrm");
  if (auto* menu = qobject_cast<TMainMenuFrm*>(windows.window("TMainMenuFrm")); menu && joystick) {
    // Only an unset hide_joystick is filled, and only when both windows exist.
    if (!menu->hide_joystick) menu->hide_joystick = [joystick] {
      if (joystick->isVisible()) joystick->hide();
    };
  }
}

}  // namespace zel
