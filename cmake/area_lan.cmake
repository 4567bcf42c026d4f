list(APPEND ZEL_CORE_SOURCES
  src/link/telnet_socket.cpp)
zel_add_test(test_lan
  tests/link/test_lan_socket.cpp)
