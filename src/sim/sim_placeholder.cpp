// The simulated cutter library; its units are listed in cmake/area_sim.cmake.
namespace zel::sim { int library_anchor = 0; }
