# zel_layer(NAME SOURCES ... LINKS ...) makes the static library zel_NAME from src/NAME.
# Its include root holds only its own folder (a link build/include/NAME/NAME -> src/NAME), and
# include roots reach a library only through what it links, so a layer that includes a header
# of a layer above it does not build.
function(zel_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;LINKS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  endif()
  add_library(zel_${name} STATIC ${L_SOURCES})
  target_include_directories(zel_${name} PUBLIC ${root})
  target_link_libraries(zel_${name} PUBLIC ${L_LINKS})
endfunction()

# zel_add_test(NAME SOURCES...) records a GoogleTest executable; it links the whole program
# and the shared test main, which gives every test its own temporary HOME and XDG folders and
# an offscreen QApplication.
function(zel_add_test name)
  set(ZEL_TEST_${name}_SOURCES ${ARGN} PARENT_SCOPE)
  set(ZEL_TESTS ${ZEL_TESTS} ${name} PARENT_SCOPE)
endfunction()

macro(zel_define_tests)
  foreach(t IN LISTS ZEL_TESTS)
    add_executable(${t} ${ZEL_TEST_${t}_SOURCES})
    target_link_libraries(${t} PRIVATE zeltestsupport)
    set_target_properties(${t} PROPERTIES ENABLE_EXPORTS ON)
    # Labelled with its executable, so a run can pick whole suites (ctest -L test_link).
    gtest_discover_tests(${t}
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${ZEL_TEST_TIMEOUT} LABELS ${t}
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
    target_link_libraries(${b} PRIVATE zel_app zel_sim benchmark::benchmark)
    target_include_directories(${b} PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests/support)
  endforeach()
endmacro()
