/*
 * Prints that there is nothing to measure here and reports success.
 */
#include <cstdio>

int runMftDecodeBench() {
  std::printf("mft_decode_bench: Media Foundation is not available on this system\n");
  return 0;
}
