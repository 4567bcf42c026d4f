list(APPEND ZEL_CORE_SOURCES
  src/link/telnet_socket.cpp
  src/link/pelt_lan.cpp)
list(APPEND ZEL_SIM_SOURCES
  src/sim/lan_server.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/link/lan_select.cpp)
zel_add_test(test_lan
  tests/link/test_lan_socket.cpp
  tests/link/test_lan_discovery.cpp
  tests/link/test_lan_sim.cpp
  tests/link/test_lan_select.cpp
  tests/link/test_lan_port.cpp)
zel_add_bench(bench_lan bench/bench_lan.cpp)
