#pragma once
// Composes the servo tools with the main window: the motor position plot and its export, the
// engineering tuning window on the main chart, the joystick and the motor position collection.
namespace zel {
class AppWindows;
class TMainFrm;
void attach_motor_tools(AppWindows& windows, TMainFrm& main);
}  // namespace zel
