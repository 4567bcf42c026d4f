# Splash and About windows, the build text, and the program's pictures (resources/resources.qrc).
list(APPEND ZEL_CORE_SOURCES
  src/shell/build_info.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/shell/splash.cpp
  src/shell/about_dlg.cpp)

# The build number is the commit count of the checkout, taken when the build is configured.
find_package(Git QUIET)
set(ZEL_BUILD_NUMBER 0)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE ZEL_GIT_COUNT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE ZEL_GIT_RESULT ERROR_QUIET)
  if(ZEL_GIT_RESULT EQUAL 0 AND ZEL_GIT_COUNT MATCHES "^[0-9]+$")
    set(ZEL_BUILD_NUMBER ${ZEL_GIT_COUNT})
  endif()
endif()
set_source_files_properties(src/shell/build_info.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZEL_BUILD_NUMBER=\"${ZEL_BUILD_NUMBER}\"")

zel_add_test(test_splash_about tests/shell/test_splash_about.cpp)
