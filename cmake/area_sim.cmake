list(APPEND ZEL_SIM_SOURCES src/sim/sim_placeholder.cpp)
