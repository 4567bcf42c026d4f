list(APPEND ZEL_CORE_SOURCES
  src/shell/log_output.cpp
  src/shell/security.cpp
  src/shell/utils.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/shell/progress.cpp)
zel_add_test(test_shell_base tests/shell/test_log.cpp tests/shell/test_utils.cpp tests/shell/test_progress.cpp)
zel_add_bench(bench_log_utils bench/bench_log_utils.cpp)
