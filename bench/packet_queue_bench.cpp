// Packet queue throughput: one producer thread and one consumer thread moving packets through a
// PacketQueue bounded by duration, as the read thread and a decode thread do. Prints packets per second
// and the mean time per packet.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/mem_buffer.h"
#include "io/packet_queue.h"

int main() {
  using namespace std::chrono;
  constexpr int kPackets = 200000;
  auto payload = std::make_shared<zel::MemBuffer>(1024);
  for (int64_t maxDuration : {int64_t{16000}, int64_t{200}}) {
    zel::PacketQueue queue(0);
    queue.setMaxDuration(maxDuration);
    const auto t0 = steady_clock::now();
    std::thread consumer([&] {
      zel::abi::Packet p;
      for (int i = 0; i < kPackets; ++i) queue.pop(p);
    });
    for (int i = 0; i < kPackets; ++i) {
      zel::abi::Packet p;
      p.type = zel::abi::MediaType::Video;
      p.hasKeyFrame = i % 25 == 0;
      p.pts = p.dts = i * 0.04;
      p.duration = 0.04;
      p.buffer = payload;
      queue.push(std::move(p));
    }
    consumer.join();
    const double seconds = duration<double>(steady_clock::now() - t0).count();
    std::printf("max %5lld ms: %d packets in %.3f s: %.0f packets/s, %.2f us per packet\n",
                static_cast<long long>(maxDuration), kPackets, seconds, kPackets / seconds,
                seconds * 1e6 / kPackets);
  }
  return 0;
}
