// A plug-in for the loading tests: its entry registers an audio frame processor under
// ZEL_TEST_PLUGIN_FACTORY and returns ZEL_TEST_PLUGIN_ABI. Each processor records, as its property
// "entry.calls", how many times the entry had run when its factory was registered.
#include <cstdint>
#include <string>

#include "zel/audio_frame.h"
#include "zel/frame_processor.h"

#if defined(_WIN32)
#  define TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#  define TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using zel::abi::AudioFrame;

class PassThrough final : public zel::abi::FrameProcessor<AudioFrame> {
 public:
  explicit PassThrough(int entryCalls) { set("entry.calls", std::to_string(entryCalls)); }

 protected:
  bool push(const AudioFrame& in, int) override {
    held_ = in;
    return true;
  }
  bool pull(AudioFrame& out) override {
    out = held_;
    return true;
  }

 private:
  AudioFrame held_;
};

int g_entryCalls = 0;

}  // namespace

extern "C" TEST_PLUGIN_EXPORT int32_t zel_plugin_load() {
  const int calls = ++g_entryCalls;
  zel::abi::FrameProcessor<AudioFrame>::registerOnce(ZEL_TEST_PLUGIN_FACTORY, [calls] { return new PassThrough(calls); });
  return ZEL_TEST_PLUGIN_ABI;
}
