list(APPEND ZEL_CORE_SOURCES
  src/link/stash.cpp
  src/platform/call_chain.cpp
  src/shell/exception_reporting.cpp)
