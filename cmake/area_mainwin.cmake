list(APPEND ZEL_GUI_SOURCES
  src/shell/main_form.cpp
  src/shell/main_form_menus.cpp
  src/shell/terminal_display.cpp
  src/shell/app_windows.cpp)
zel_add_test(test_mainwin tests/shell/test_main_form.cpp tests/shell/test_terminal.cpp)
zel_add_bench(bench_terminal bench/bench_terminal.cpp)
