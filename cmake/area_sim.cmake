list(APPEND ZEL_SIM_SOURCES
  src/sim/cutter_model.cpp
  src/sim/pty_server.cpp
  src/sim/builtin.cpp)
zel_add_test(test_sim tests/sim/test_sim_model.cpp tests/sim/test_sim_serial.cpp)
