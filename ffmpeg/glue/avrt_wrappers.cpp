// The call wrappers: one slot load and an indirect call once resolved.
#include <iostream>
#include <type_traits>

#include "ffmpeg/glue/avrt_loader.h"
#include "zel/log.h"

namespace avrt::detail {
namespace {

std::atomic<bool> g_unavailableReported[kSymbolCount];

// What a wrapper gives when its function is missing: callers treat it as a failed FFmpeg call.
template <typename R>
R unavailable(SymbolId id) {
  if (!g_unavailableReported[id].exchange(true))
    std::clog << zel::abi::LogLevel::Warning << "FFmpeg function " << kSymbolNames[id] << " is not available"
              << std::endl;
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>) {
    return static_cast<R>(AVERROR(ENOSYS));
  } else {
    return R{};
  }
}

}  // namespace
}  // namespace avrt::detail

namespace avrt {

#define AVRT_FN(library, result, name, params, args)                                      \
  result name params {                                                                    \
    using Function = result(*) params;                                                    \
    void* p = detail::g_slots[detail::sym_##name].load(std::memory_order_acquire);        \
    if (!p) [[unlikely]] {                                                                \
      p = detail::processRuntime().resolveSymbol(detail::sym_##name);                     \
      if (!p) return detail::unavailable<result>(detail::sym_##name);                     \
    }                                                                                     \
    return reinterpret_cast<Function>(p) args;                                            \
  }
#define AVRT_SLOT(library, name)
#include "ffmpeg/glue/avrt_symbols.inc"
#undef AVRT_FN
#undef AVRT_SLOT

}  // namespace avrt
