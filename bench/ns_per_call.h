// Average nanoseconds of one call over many, for the call-cost benchmarks.
#pragma once

#include <chrono>

namespace zel::bench {

inline volatile long long g_sink;  // keeps the calls' results alive

template <typename F>
double nsPerCall(F&& call, long iterations) {
  const auto start = std::chrono::steady_clock::now();
  long long sink = 0;
  for (long i = 0; i < iterations; ++i) sink += static_cast<long long>(call());
  const auto end = std::chrono::steady_clock::now();
  g_sink = sink;
  return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(iterations);
}

}  // namespace zel::bench
