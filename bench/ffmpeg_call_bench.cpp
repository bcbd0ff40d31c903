// Cost of one FFmpeg call through its avrt:: wrapper against a direct call through the resolved pointer,
// and of one AVGET member read against a read at a fixed offset.
#include <chrono>
#include <cstdio>

#include "ffmpeg/plugin/builtin_entries.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt_loader.h"
#include "ns_per_call.h"

using zel::bench::nsPerCall;

int main() {
  ffmpeg_plugin_load(nullptr);  // installs the hooks where the load sequence has not (it returns at once otherwise)
  if (avrt::av_log_get_level() == avrt::AVERROR(ENOSYS)) {
    std::printf("FFmpeg is not available here: nothing to measure\n");
    return 0;
  }
  using Function = int (*)();
  Function direct = reinterpret_cast<Function>(avrt::detail::processRuntime().slot(avrt::detail::sym_av_log_get_level));
  constexpr long kIterations = 200'000'000;
  double wrapped = 1e9, plain = 1e9;
  for (int round = 0; round < 5; ++round) {  // best of five against scheduling noise
    const double w = nsPerCall([] { return avrt::av_log_get_level(); }, kIterations);
    const double d = nsPerCall([direct] { return direct(); }, kIterations);
    if (w < wrapped) wrapped = w;
    if (d < plain) plain = d;
  }
  std::printf("av_log_get_level: wrapper %.3f ns, direct pointer %.3f ns, wrapper extra %.3f ns per call\n",
              wrapped, plain, wrapped - plain);

  avrt::AVCodecContext* context = avrt::avcodec_alloc_context3(nullptr);
  if (!context) return 0;
  AVGET(context, thread_count) = 1;
  const int fixedOffset = ffmpeg::abi::layout::AVCodecContext::thread_count.offset(avrt::version());
  volatile intptr_t base = reinterpret_cast<intptr_t>(context);  // keeps the loads in the loop
  double viaAvget = 1e9, fixed = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double a = nsPerCall([&] { return static_cast<int>(AVGET(reinterpret_cast<avrt::AVCodecContext*>(base), thread_count)); },
                               kIterations);
    const double f = nsPerCall([&] { return *reinterpret_cast<const int*>(base + fixedOffset); }, kIterations);
    if (a < viaAvget) viaAvget = a;
    if (f < fixed) fixed = f;
  }
  std::printf("AVGET(ctx, thread_count): %.3f ns, fixed offset %.3f ns, extra %.3f ns per read\n", viaAvget, fixed,
              viaAvget - fixed);
  avrt::avcodec_free_context(&context);
  return 0;
}
