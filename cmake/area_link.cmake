list(APPEND ZEL_CORE_SOURCES
  src/link/posix_serial.cpp
  src/link/char_queue.cpp
  src/link/terminal_emulator.cpp
  src/link/serial.cpp
  src/link/port_out.cpp
  src/link/link_host.cpp)
# The port name "sim" opens the built-in simulated cutter, so the core needs the simulator
# library after it on every link line (the two static libraries refer to each other).
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries zelcore PUBLIC zelsimlib)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_sources zelctl PRIVATE ${CMAKE_SOURCE_DIR}/src/app/zelctl_commands.cpp)
zel_add_test(test_link tests/link/test_serial.cpp tests/link/test_port_out.cpp)
zel_add_test(test_zelctl tests/link/test_zelctl.cpp src/app/zelctl_commands.cpp)
zel_add_bench(bench_exchange bench/bench_exchange.cpp)
