list(APPEND ZEL_CORE_SOURCES
  src/platform/event_pump.cpp
  src/platform/dialogs.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/platform/qt_dialogs.cpp)
zel_add_test(test_platform tests/platform/test_dialogs.cpp)
