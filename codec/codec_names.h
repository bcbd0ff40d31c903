// Registry names of the library's own codecs, used by the choice rules and by the registrations. The
// load sequence registers "MFT" (audio and video decoders, Windows) and "CUDA" (video decoder) where a
// build has them; "FFmpeg" comes from the FFmpeg back-end's plug-in entry, "hap" with the HAP codec.
#pragma once

namespace zel {

inline constexpr const char kFFmpegCodec[] = "FFmpeg";
inline constexpr const char kHapCodec[] = "hap";
inline constexpr const char kMftCodec[] = "MFT";
inline constexpr const char kCudaCodec[] = "CUDA";

}  // namespace zel
