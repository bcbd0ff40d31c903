/*
 * Stands in where Direct3D is missing: prints that and returns success.
 */
#include <cstdio>

int runD3DBufferPoolsBench() {
  std::printf("d3d_buffer_pools_bench: Direct3D is not available on this system\n");
  return 0;
}
