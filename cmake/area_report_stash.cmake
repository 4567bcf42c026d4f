list(APPEND ZEL_CORE_SOURCES
  src/link/stash.cpp)
