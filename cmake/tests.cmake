# The test executables (GoogleTest, under ctest) and the benchmarks, by layer.
zel_add_test(test_platform tests/platform/test_dialogs.cpp)

zel_add_test(test_stash tests/base/test_stash.cpp)
zel_add_test(test_exception_reporting tests/base/test_exception_reporting.cpp)
set_source_files_properties(tests/base/test_exception_reporting.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZEL_TEST_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}/tests/base\"")
zel_add_test(test_shell_base tests/base/test_log.cpp tests/base/test_utils.cpp tests/shell/test_progress.cpp)
zel_add_test(test_shell_settings tests/base/test_option.cpp)

zel_add_test(test_link tests/link/test_serial.cpp tests/link/test_port_out.cpp)
zel_add_test(test_block_transfer tests/link/test_block_transfer.cpp)
zel_add_test(test_usb_devices tests/link/test_usb_devices.cpp)
zel_add_test(test_lan
  tests/link/test_packet_link.cpp
  tests/link/test_lan_discovery.cpp
  tests/link/test_lan_sim.cpp
  tests/shell/test_lan_select.cpp
  tests/link/test_lan_port.cpp)

zel_add_test(test_catalogue tests/panels/test_catalogue.cpp)
zel_add_test(test_main_menu tests/panels/test_main_menu.cpp tests/panels/test_setting_table.cpp)
zel_add_test(test_option_panels tests/panels/test_option_panels.cpp tests/app/test_option_menus.cpp)
zel_add_test(test_dynamic tests/panels/test_dynamic.cpp)
zel_add_test(test_settings_files tests/panels/test_settings_files.cpp tests/panels/test_eerom_file.cpp)
zel_add_test(test_firmware tests/panels/test_firmware_upload.cpp tests/panels/test_firmware_sim.cpp
  tests/shell/test_firmware_menu.cpp)
zel_add_test(test_job tests/panels/test_job_sender.cpp tests/shell/test_job_menu.cpp tests/app/test_job_command.cpp)

zel_add_test(test_mainwin tests/shell/test_main_form.cpp tests/shell/test_terminal.cpp)
zel_add_test(test_splash_about tests/shell/test_splash_about.cpp)
zel_add_test(test_memory_menu tests/shell/test_memory_menu.cpp)

zel_add_test(test_zelctl tests/app/test_zelctl.cpp tests/app/test_zelctl_files.cpp)
zel_add_test(test_zelctl_console tests/app/test_zelctl_console.cpp)
zel_add_test(test_sim tests/sim/test_sim_model.cpp tests/sim/test_sim_serial.cpp)
zel_add_test(test_diagnostics tests/panels/test_diagnostics.cpp tests/panels/test_sensor_windows.cpp
  tests/shell/test_diagnostics_menu.cpp tests/app/test_zelctl_diag.cpp)

zel_add_test(test_calibration
  tests/base/test_hpgl_output.cpp
  tests/sim/test_sim_marks.cpp
  tests/panels/test_calibration.cpp
  tests/panels/test_smart_mark.cpp
  tests/app/test_calibrate_command.cpp)

zel_add_bench(bench_exchange bench/bench_exchange.cpp)
zel_add_bench(bench_eerom bench/bench_eerom.cpp)
zel_add_bench(bench_lan bench/bench_lan.cpp)
zel_add_bench(bench_job bench/bench_job.cpp)
zel_add_bench(bench_firmware bench/bench_firmware.cpp)
zel_add_bench(bench_stash bench/bench_stash.cpp)
zel_add_bench(bench_log_utils bench/bench_log_utils.cpp)
zel_add_bench(bench_terminal bench/bench_terminal.cpp)
zel_add_bench(bench_hpgl_fit bench/bench_hpgl_fit.cpp)
zel_add_bench(bench_idle_cpu bench/bench_idle_cpu.cpp)
zel_add_bench(bench_startup bench/bench_startup.cpp)

zel_add_test(test_motor_data tests/panels/test_motor_data.cpp)
zel_add_bench(bench_motor bench/bench_motor.cpp)
zel_add_test(test_servo_tools tests/panels/test_servo_tools.cpp)
zel_add_test(test_motor_command tests/app/test_motor_command.cpp)

zel_add_test(test_help tests/shell/test_manual_menu.cpp tests/app/test_programs.cpp)
set_source_files_properties(tests/app/test_programs.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZEL_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"")
zel_add_test(test_device_names tests/link/test_device_access.cpp tests/shell/test_port_devices.cpp
  tests/app/test_zelctl_devices.cpp)
zel_add_bench(bench_soak bench/bench_soak.cpp)
zel_add_test(test_fault_matrix tests/app/test_fault_matrix.cpp)
