list(APPEND ZEL_SIM_SOURCES
  src/sim/cutter_model.cpp
  src/sim/pty_server.cpp
  src/sim/builtin.cpp)
