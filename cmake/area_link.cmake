list(APPEND ZEL_CORE_SOURCES
  src/link/posix_serial.cpp
  src/link/char_queue.cpp
  src/link/terminal_emulator.cpp
  src/link/serial.cpp
  src/link/port_out.cpp
  src/link/link_host.cpp)
