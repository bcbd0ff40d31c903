// Cost of the C player table against direct C++ calls in the same run: position() through the table
// (10^6 calls) and the onVideo adapter, which wraps each frame into a C table and releases it (against
// a C++ frame callback doing the same work). Medians of five runs.
#include <cstdio>
#include <vector>

#include "median.h"
#include "ns_per_call.h"
#include "player/c_player_callbacks.h"
#include "zel/c_player.h"
#include "zel/player.h"

namespace {

using zel::bench::median;
using zel::bench::nsPerCall;

int readWidth(zelVideoFrameAPI** frame, int, void*) { return (*frame)->width((*frame)->object, 0); }

template <typename F>
double medianNs(F&& call, long iterations) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(nsPerCall(call, iterations));
  return median(runs);
}

}  // namespace

int main() {
  constexpr long kCalls = 1000000;
  zelPlayerAPI* table = zelPlayerAPI_new();
  if (!table) return 1;
  zel::abi::Player direct;
  const double anchor = medianNs([&] { return direct.position(); }, kCalls);
  const double through = medianNs([&] { return table->position(table->object); }, kCalls);
  std::printf("position: direct %.2f ns, through the table %.2f ns (ratio %.2f, goal <= 1.1)\n", anchor, through,
              through / anchor);

  int strides[4] = {};
  zel::abi::VideoFrame frame(64, 32, zel::abi::VideoFormat(zel::abi::PixelFormat::rgba), strides);
  int unused = 0;
  const auto adapter = zel::capi::callbackOf(zelVideoFrameCallback{readWidth, &unused});
  const zel::abi::Player::VideoFrameCallback cpp = [](zel::abi::VideoFrame& f, int) { return f.width(0); };
  constexpr long kFrames = 200000;
  const double frameAnchor = medianNs([&] { return cpp(frame, 0); }, kFrames);
  const double wrapped = medianNs([&] { return adapter(frame, 0); }, kFrames);
  std::printf("onVideo: C++ callback %.1f ns, C table wrap + call + release %.1f ns a frame (goal < 1000 ns)\n",
              frameAnchor, wrapped);
  zelPlayerAPI_delete(&table);
  return 0;
}
