list(APPEND ZEL_CORE_SOURCES
  src/shell/option.cpp
  src/shell/screen_position.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/shell/screen_position_widget.cpp)
zel_add_test(test_shell_settings tests/shell/test_option.cpp)
