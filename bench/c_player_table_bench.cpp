// Cost of the C player table against direct C++ calls in the same run: position() through the table
// (10^6 calls) and the onVideo adapter, which wraps each frame into a C table and releases it (against
// a C++ frame callback doing the same work).
#include <cstdio>
#include <utility>
#include <vector>

#include "median.h"
#include "ns_per_call.h"
#include "player/c_api/c_player.h"
#include "player/c_api/c_player_callbacks.h"
#include "zel/c_player.h"
#include "zel/player.h"

namespace {

using zel::bench::median;
using zel::bench::nsPerCall;

int readWidth(zelVideoFrameAPI** frame, int, void*) { return (*frame)->width((*frame)->object, 0); }

// Medians of seven runs of each, the two taken in turn so that a busy machine weighs on both alike.
template <typename A, typename B>
std::pair<double, double> medianNs(A&& anchor, B&& measured, long iterations) {
  std::vector<double> a, b;
  for (int i = 0; i < 7; ++i) {
    a.push_back(nsPerCall(anchor, iterations));
    b.push_back(nsPerCall(measured, iterations));
  }
  return {median(a), median(b)};
}

}  // namespace

int main() {
  constexpr long kCalls = 1000000;
  zelPlayerAPI* table = zelPlayerAPI_new();
  if (!table) return 1;
  // The same player both ways: the one behind the table.
  const zel::abi::Player& direct = *static_cast<zel::capi::CPlayer*>(table->object);
  const auto [anchor, through] =
      medianNs([&] { return direct.position(); }, [&] { return table->position(table->object); }, kCalls);
  std::printf("position: direct %.2f ns, through the table %.2f ns (ratio %.2f, goal <= 1.1)\n", anchor, through,
              through / anchor);

  int strides[4] = {};
  zel::abi::VideoFrame frame(64, 32, zel::abi::VideoFormat(zel::abi::PixelFormat::rgba), strides);
  int unused = 0;
  const auto adapter = zel::capi::callbackOf(zelVideoFrameCallback{readWidth, &unused});
  const zel::abi::Player::VideoFrameCallback cpp = [](zel::abi::VideoFrame& f, int) { return f.width(0); };
  constexpr long kFrames = 200000;
  const auto [frameAnchor, wrapped] = medianNs([&] { return cpp(frame, 0); }, [&] { return adapter(frame, 0); }, kFrames);
  std::printf("onVideo: C++ callback %.1f ns, C table wrap + call + release %.1f ns a frame (goal < 1000 ns)\n",
              frameAnchor, wrapped);
  zelPlayerAPI_delete(&table);
  return 0;
}
