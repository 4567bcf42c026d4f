list(APPEND ZEL_CORE_SOURCES
  src/link/stash.cpp
  src/platform/call_chain.cpp
  src/shell/exception_reporting.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/link/no_wait.cpp
  src/shell/exception_window.cpp)
zel_add_test(test_stash tests/link/test_stash.cpp)
zel_add_test(test_exception_reporting tests/shell/test_exception_reporting.cpp)
set_source_files_properties(tests/shell/test_exception_reporting.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZEL_TEST_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}/tests/shell\"")
zel_add_bench(bench_stash bench/bench_stash.cpp)
