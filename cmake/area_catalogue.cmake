list(APPEND ZEL_CORE_SOURCES
  src/dodud/catalogue.cpp
  src/dodud/line_menu_access.cpp)
zel_add_test(test_catalogue tests/dodud/test_catalogue.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/dodud/main_menu.cpp)
zel_add_test(test_main_menu tests/dodud/test_main_menu.cpp)
