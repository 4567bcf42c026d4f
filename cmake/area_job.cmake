list(APPEND ZEL_CORE_SOURCES
  src/shell/job_sender.cpp
  src/link/usb_devices.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/shell/job_menu.cpp)
zel_add_test(test_job tests/shell/test_job_sender.cpp tests/shell/test_job_menu.cpp tests/shell/test_job_command.cpp)
zel_add_test(test_usb_devices tests/link/test_usb_devices.cpp)
zel_add_bench(bench_job bench/bench_job.cpp)
