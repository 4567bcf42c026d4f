# libFuzzer targets over the decoders of what the cutter sends and the readers of the files the
# program opens (scripts/fuzz.sh). Configure a build of its own with clang:
#   cmake -S . -B build-fuzz -G Ninja -DZEL_FUZZ=ON -DZEL_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++-14
# Every library is compiled with the fuzzer's coverage and the address and undefined-behaviour
# sanitizers; building the target fuzz_targets builds only the layers the targets link.
option(ZEL_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(ZEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZEL_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  if(ZEL_SANITIZE_FLAGS)
    message(FATAL_ERROR "ZEL_FUZZ brings its own sanitizers; leave ZEL_SANITIZE empty")
  endif()
  set(ZEL_FUZZ_SANITIZERS address,undefined)
  add_compile_options(-fsanitize=fuzzer-no-link,${ZEL_FUZZ_SANITIZERS} -fno-sanitize-recover=undefined
                      -O1 -g -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZEL_FUZZ_SANITIZERS})
endif()

# One executable per fuzz/fuzz_NAME.cpp, each with its seed corpus in fuzz/corpus/NAME/.
set(ZEL_FUZZ_NAMES values terminal packets discovery motor dump capture firmware settings eerom materials store)

macro(zel_define_fuzz_targets)
  # The call chain uses GCC's libbacktrace, whose header only GCC's own include folder holds:
  # clang gets that one header, not the folder (its other headers are GCC's builtins).
  execute_process(COMMAND gcc -print-file-name=include/backtrace.h
    OUTPUT_VARIABLE zel_backtrace_h OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(zel_backtrace_dir ${CMAKE_BINARY_DIR}/include/backtrace)
  file(MAKE_DIRECTORY ${zel_backtrace_dir})
  if(NOT EXISTS ${zel_backtrace_dir}/backtrace.h)
    file(CREATE_LINK ${zel_backtrace_h} ${zel_backtrace_dir}/backtrace.h SYMBOLIC)
  endif()
  target_include_directories(zel_platform SYSTEM PRIVATE ${zel_backtrace_dir})
  foreach(name IN LISTS ZEL_FUZZ_NAMES)
    add_executable(fuzz_${name} fuzz/fuzz_${name}.cpp)
    target_link_libraries(fuzz_${name} PRIVATE zel_panels)
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    list(APPEND ZEL_FUZZ_EXECUTABLES fuzz_${name})
  endforeach()
  add_custom_target(fuzz_targets DEPENDS ${ZEL_FUZZ_EXECUTABLES})
endmacro()
