# zel_add_test(NAME SOURCES...) records a GoogleTest executable; it links the whole program
# (core, simulator and windows) and the shared test main, which gives every test its own
# temporary HOME and XDG folders and an offscreen QApplication.
function(zel_add_test name)
  set(ZEL_TEST_${name}_SOURCES ${ARGN} PARENT_SCOPE)
  set(ZEL_TESTS ${ZEL_TESTS} ${name} PARENT_SCOPE)
endfunction()

macro(zel_define_tests)
  foreach(t IN LISTS ZEL_TESTS)
    add_executable(${t} ${ZEL_TEST_${t}_SOURCES})
    target_link_libraries(${t} PRIVATE zeltestsupport)
    set_target_properties(${t} PROPERTIES ENABLE_EXPORTS ON)
    gtest_discover_tests(${t}
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120
      DISCOVERY_TIMEOUT 60)
  endforeach()
endmacro()

# zel_add_bench(NAME SOURCES...) records a Google Benchmark executable (built with -DZEL_BUILD_BENCH=ON).
function(zel_add_bench name)
  set(ZEL_BENCH_${name}_SOURCES ${ARGN} PARENT_SCOPE)
  set(ZEL_BENCHES ${ZEL_BENCHES} ${name} PARENT_SCOPE)
endfunction()

macro(zel_define_benches)
  foreach(b IN LISTS ZEL_BENCHES)
    add_executable(${b} ${ZEL_BENCH_${b}_SOURCES})
    target_link_libraries(${b} PRIVATE zelgui benchmark::benchmark)
    target_include_directories(${b} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  endforeach()
endmacro()
