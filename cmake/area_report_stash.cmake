list(APPEND ZEL_CORE_SOURCES
  src/link/stash.cpp
  src/platform/call_chain.cpp
  src/shell/exception_reporting.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/link/no_wait.cpp
  src/shell/exception_window.cpp)
zel_add_test(test_stash tests/link/test_stash.cpp)
