// The named values of the C headers, pinned to the C++ enums whose values the C entries pass through
// unchanged: a C application written with the names keeps working when a C++ enum is renumbered only if
// these fail first. The C interface's own codes (media types, sample and pixel formats, colour spaces)
// are checked where they are converted (c_player_values.cpp, c_frame_tables.cpp, c_media_info.cpp).
#include <cstdint>

#include "zel/c_api.h"
#include "zel/c_frame.h"
#include "zel/c_player.h"
#include "zel/log.h"
#include "zel/media_types.h"
#include "zel/render_api.h"
#include "zel/video_presenter.h"
#include "zel/video_renderer.h"

namespace {

using namespace zel::abi;

template <typename E>
constexpr int64_t valueOf(E e) {
  return static_cast<int64_t>(e);
}
// The C side of a bit set: an int whose bits are the C++ enum's (bit 31 gives a negative int).
template <typename E>
constexpr bool sameBits(int c, E e) {
  return static_cast<uint32_t>(c) == static_cast<uint32_t>(e);
}

static_assert(ZEL_LOG_OFF == valueOf(LogLevel::Off));
static_assert(ZEL_LOG_ERROR == valueOf(LogLevel::Error));
static_assert(ZEL_LOG_WARNING == valueOf(LogLevel::Warning));
static_assert(ZEL_LOG_INFO == valueOf(LogLevel::Info));
static_assert(ZEL_LOG_DEBUG == valueOf(LogLevel::Debug));
static_assert(ZEL_LOG_ALL == valueOf(LogLevel::All));

static_assert(ZEL_STATE_STOPPED == valueOf(State::Stopped));
static_assert(ZEL_STATE_RUNNING == valueOf(State::Running));
static_assert(ZEL_STATE_PAUSED == valueOf(State::Paused));

static_assert(sameBits(ZEL_STATUS_NO_MEDIA, MediaStatus::NoMedia));
static_assert(sameBits(ZEL_STATUS_UNLOADED, MediaStatus::Unloaded));
static_assert(sameBits(ZEL_STATUS_LOADING, MediaStatus::Loading));
static_assert(sameBits(ZEL_STATUS_LOADED, MediaStatus::Loaded));
static_assert(sameBits(ZEL_STATUS_CLOSED, MediaStatus::Closed));
static_assert(sameBits(ZEL_STATUS_BUFFERING, MediaStatus::Buffering));
static_assert(sameBits(ZEL_STATUS_BUFFERED, MediaStatus::Buffered));
static_assert(sameBits(ZEL_STATUS_END, MediaStatus::End));
static_assert(sameBits(ZEL_STATUS_SEEKING, MediaStatus::Seeking));
static_assert(sameBits(ZEL_STATUS_PREPARED, MediaStatus::Prepared));
static_assert(sameBits(ZEL_STATUS_INVALID, MediaStatus::Invalid));

static_assert(sameBits(ZEL_SEEK_DEFAULT, SeekFlag::Default));
static_assert(sameBits(ZEL_SEEK_FROM0, SeekFlag::From0));
static_assert(sameBits(ZEL_SEEK_FROM_START, SeekFlag::FromStart));
static_assert(sameBits(ZEL_SEEK_FROM_NOW, SeekFlag::FromNow));
static_assert(sameBits(ZEL_SEEK_BYTE, SeekFlag::Byte));
static_assert(sameBits(ZEL_SEEK_NO_RANGE_CHECK, SeekFlag::NoRangeCheck));
static_assert(sameBits(ZEL_SEEK_FAST, SeekFlag::Fast));
static_assert(sameBits(ZEL_SEEK_ANY_FRAME, SeekFlag::AnyFrame));
static_assert(sameBits(ZEL_SEEK_BUFFERED_FIRST, SeekFlag::BufferedFirst));
static_assert(sameBits(ZEL_SEEK_FRACTION_START, SeekFlag::FractionStart));
static_assert(sameBits(ZEL_SEEK_BACKWARD, SeekFlag::Backward));
static_assert(sameBits(ZEL_SEEK_COMPLETE_NOW, SeekFlag::CompleteNow));
static_assert(sameBits(ZEL_SEEK_NO_DEFERRAL, SeekFlag::NoDeferral));

// The media-type codes that coincide with MediaType (subtitle does not: 3 in C, 2 in C++).
static_assert(ZEL_MEDIA_TYPE_UNKNOWN == valueOf(MediaType::Unknown));
static_assert(ZEL_MEDIA_TYPE_VIDEO == valueOf(MediaType::Video));
static_assert(ZEL_MEDIA_TYPE_AUDIO == valueOf(MediaType::Audio));

static_assert(valueOf(ZEL_SURFACE_AUTO) == valueOf(VideoPresenter::Auto));
static_assert(valueOf(ZEL_SURFACE_X11) == valueOf(VideoPresenter::X11));
static_assert(valueOf(ZEL_SURFACE_GBM) == valueOf(VideoPresenter::GBM));
static_assert(valueOf(ZEL_SURFACE_WAYLAND) == valueOf(VideoPresenter::Wayland));

static_assert(valueOf(ZEL_MAP_FRAME_TO_VIEWPORT) == valueOf(FrameToViewport));
static_assert(valueOf(ZEL_MAP_VIEWPORT_TO_FRAME) == valueOf(ViewportToFrame));

static_assert(valueOf(ZEL_EFFECT_BRIGHTNESS) == valueOf(Brightness));
static_assert(valueOf(ZEL_EFFECT_CONTRAST) == valueOf(Contrast));
static_assert(valueOf(ZEL_EFFECT_HUE) == valueOf(Hue));
static_assert(valueOf(ZEL_EFFECT_SATURATION) == valueOf(Saturation));
static_assert(valueOf(ZEL_EFFECT_COLOR_SCALE) == valueOf(ColorScale));
static_assert(valueOf(ZEL_EFFECT_COLOR_OFFSET) == valueOf(ColorOffset));

static_assert(valueOf(ZEL_RENDER_API_OPENGL) == valueOf(RenderAPI::OpenGL));
static_assert(valueOf(ZEL_RENDER_API_VULKAN) == valueOf(RenderAPI::Vulkan));
static_assert(valueOf(ZEL_RENDER_API_METAL) == valueOf(RenderAPI::Metal));
static_assert(valueOf(ZEL_RENDER_API_D3D11) == valueOf(RenderAPI::D3D11));
static_assert(valueOf(ZEL_RENDER_API_D3D12) == valueOf(RenderAPI::D3D12));

}  // namespace
