# Block transfer, firmware upload and the simulated cutter's firmware loader.
list(APPEND ZEL_CORE_SOURCES
  src/link/block_transfer.cpp
  src/shell/firmware_upload.cpp)
list(APPEND ZEL_GUI_SOURCES
  src/shell/firmware_menu.cpp
  src/shell/main_progress.cpp)
list(APPEND ZEL_SIM_SOURCES
  src/sim/xmodem_receiver.cpp)
zel_add_test(test_block_transfer tests/link/test_block_transfer.cpp)
zel_add_test(test_firmware tests/shell/test_firmware_upload.cpp tests/shell/test_firmware_sim.cpp
  tests/shell/test_firmware_menu.cpp)
zel_add_bench(bench_firmware bench/bench_firmware.cpp)
