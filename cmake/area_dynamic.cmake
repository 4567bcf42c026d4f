list(APPEND ZEL_GUI_SOURCES
  src/dodud/dynamic.cpp)
zel_add_test(test_dynamic tests/dodud/test_dynamic.cpp)
