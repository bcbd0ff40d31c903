// Texts of option and property keys that code dispatches on by their 32-bit FNV-1a hash, with the hashes
// computed at compile time. Every such key lives here, so a dispatch table and a test use the same text.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/fnv1a.h"

namespace zel {

// Ties a key's text to its hash: only the text is typed, and the hash follows from it. The text is
// a view and not a copy, so its characters must outlive the object; the string literals used below
// last for the whole process. The hash covers the bytes exactly as written, so case, dots and
// underscores all count.
struct KeyText {
  std::string_view text;
  uint32_t hash;
  // Explicit, so that a plain string_view does not turn into a key unnoticed. Because the
  // constants below are constexpr, the compiler computes their hashes; they can therefore be case
  // labels and static_assert operands, and static initialisers can use them in any order.
  constexpr explicit KeyText(std::string_view t) : text(t), hash(fnv1a32(t)) {}
};

namespace key {
// Configuration record keys (GlobalConfig).
inline constexpr KeyText kLogStatus{"log.status"};
inline constexpr KeyText kLogStatusNewline{"log.status_new_line"};
inline constexpr KeyText kLogAss{"log.ass"};
inline constexpr KeyText kPluginsDir{"plugins.dir"};
// A second spelling is a key of its own. Nothing here treats '.' and '_' as equal: "plugins.dir"
// hashes to 0xB3AB505E and "plugins_dir" to 0xD2119633, so a dispatch table has to list both.
inline constexpr KeyText kPluginsDirAlias{"plugins_dir"};
inline constexpr KeyText kRendererRedrawReset{"renderer.redraw.reset"};
inline constexpr KeyText kDemuxerIO{"demuxer.io"};
inline constexpr KeyText kDemuxerLiveEosTimeout{"demuxer.live_eos_timeout"};
inline constexpr KeyText kDemuxerMaxErrors{"demuxer.max_errors"};
inline constexpr KeyText kSubtitleFontsDir{"subtitle.fonts.dir"};
inline constexpr KeyText kSubtitleFontsFile{"subtitle.fonts.file"};
inline constexpr KeyText kSubtitleFontsFamily{"subtitle.fonts.family"};
inline constexpr KeyText kSubtitleFontsConfig{"subtitle.fonts.config"};
inline constexpr KeyText kRendererQueueSize{"renderer.queue.size"};
inline constexpr KeyText kRendererDrawHdr{"renderer.draw.hdr"};
inline constexpr KeyText kRendererDrawFlag{"renderer.draw.flag"};
inline constexpr KeyText kRendererDrawOverride{"renderer.draw.override"};
inline constexpr KeyText kRendererClearOnStop{"renderer.clear_on_stop"};
inline constexpr KeyText kRofa{"rofa.enabled"};
inline constexpr KeyText kD3d11Trace{"d3d11.trace"};
inline constexpr KeyText kD3d11Copy{"d3d11.copy"};
inline constexpr KeyText kD3d11SyncCpu{"d3d11.sync.cpu"};
inline constexpr KeyText kD3d11SyncKmt{"d3d11.sync.kmt"};
inline constexpr KeyText kGlUbo{"gl.ubo"};
inline constexpr KeyText kGlYuvSampler{"gl.yuv_sampler"};
// Has neither a pinned hash in the static_asserts nor an entry in known, so an edit to this text
// changes the accepted key without stopping the build.
inline constexpr KeyText kGpuToneMapping{"gpu.tmo"};
inline constexpr KeyText kGpuShaderLog{"gpu.shader.log"};
inline constexpr KeyText kGpuShaderSpv{"gpu.shader.spv"};
inline constexpr KeyText kSdrWhite{"sdr.white"};
inline constexpr KeyText kAvfilterIgnoreErrors{"avfilter.ignore_errors"};
// Also the beginning of the longer clock.adjust.* texts, but the hash is taken over the whole
// text. There is no prefix matching: this key does not cover "clock.adjust.low", and each longer
// one needs its own entry. The same holds for "cache.disk.io" and the keys that extend it.
inline constexpr KeyText kClockAdjust{"clock.adjust"};
inline constexpr KeyText kClockAdjustAlias{"clock.adjust.enabled"};
inline constexpr KeyText kAvsyncAudioDurationDiff{"avsync.audio.duration_diff"};
inline constexpr KeyText kClockAdjustLow{"clock.adjust.low"};
inline constexpr KeyText kClockAdjustHigh{"clock.adjust.high"};
inline constexpr KeyText kClockAdjustLevel{"clock.adjust.level"};
// This and the next three are spellings for the shared XAudio2 switch. Their hashes have nothing
// in common, so code that handles the switch must name all four, and known adds two more numbers
// for it.
inline constexpr KeyText kXaudio2Shared{"xaudio2.shared"};
inline constexpr KeyText kXa2Shared{"audio.xa2.shared"};
inline constexpr KeyText kXa2SharedAlias{"xa2.shared"};
inline constexpr KeyText kAudioXaudio2Shared{"audio.xaudio2.shared"};
// The constant's name and its text differ here, as they do for kCacheDir ("cache.disk.io.dir").
// The hash comes from the text alone, so renaming a constant is harmless to callers while editing
// the text is not.
inline constexpr KeyText kAudioClockFilter{"audio.clock_smooth"};
inline constexpr KeyText kDiskCacheIO{"cache.disk.io"};
inline constexpr KeyText kDiskCacheMetaSaveBytes{"cache.disk.io.meta_save_bytes"};
inline constexpr KeyText kDiskCacheExpiry{"cache.disk.io.expire"};
inline constexpr KeyText kCacheDir{"cache.disk.io.dir"};
inline constexpr KeyText kDiskCacheProtocols{"cache.disk.io.protocols"};
inline constexpr KeyText kDolbyVisionProfiles{"dovi.rpu.profiles"};

// Video decoder property keys. Some texts are our own choice (the decoders know those keys by hash only):
// the two Dolby Vision keys besides "dovi", the keys of layer stripping, of frame-rate dropping and of
// the skip level, and the two "alpha" values that say where the alpha picture sits.
inline constexpr KeyText kDecoderCaptions{"cc"};
inline constexpr KeyText kDecoderSei{"sei"};
// Three accepted spellings with three separate hashes. They are unrelated to "dovi.rpu.profiles"
// above, which belongs to the configuration record and not to a decoder.
inline constexpr KeyText kDecoderDolbyVision{"dovi"};
inline constexpr KeyText kDecoderDolbyVisionAlias{"dolby_vision"};
inline constexpr KeyText kDecoderDolbyVisionAlias2{"dolbyvision"};
inline constexpr KeyText kDecoderLayer{"el"};
inline constexpr KeyText kDecoderAlpha{"alpha"};
// This and the next are values of the "alpha" key, hashed in the same way as keys. They are to be
// compared with the hash of the value's text, never with that of a property key.
inline constexpr KeyText kDecoderAlphaBottom{"bottom"};
inline constexpr KeyText kDecoderAlphaRight{"right"};
inline constexpr KeyText kDecoderRaw{"raw"};
// None of the decoder keys is pinned by a static_assert below. Changing such a text still
// compiles, but the old spelling then stops matching.
inline constexpr KeyText kDecoderStripLayers{"strip_layers"};
inline constexpr KeyText kDecoderDropToFrameRate{"drop_to_fps"};
inline constexpr KeyText kDecoderDrop{"drop"};
inline constexpr KeyText kDecoderSkip{"skip"};

// Subtitle renderer property keys (target "subtitle"); the texts are our own choice.
inline constexpr KeyText kSubtitleFitMode{"fit"};
inline constexpr KeyText kSubtitlePixelAspect{"pixel_aspect"};
inline constexpr KeyText kSubtitleBitmapLog{"bitmap.log"};
inline constexpr KeyText kSubtitleRegionsDebug{"regions.debug"};
inline constexpr KeyText kSubtitleRegionsMax{"regions.max"};
inline constexpr KeyText kSubtitleFontSize{"font.size"};
inline constexpr KeyText kSubtitleOutline{"outline"};
inline constexpr KeyText kSubtitleShadow{"shadow"};
inline constexpr KeyText kSubtitleBox{"box"};
inline constexpr KeyText kSubtitleSpacing{"spacing"};
inline constexpr KeyText kSubtitleMarginH{"margin.h"};
inline constexpr KeyText kSubtitleMarginV{"margin.v"};
inline constexpr KeyText kSubtitleAlignH{"align.h"};
inline constexpr KeyText kSubtitleAlignV{"align.v"};
inline constexpr KeyText kSubtitleFont{"font"};
inline constexpr KeyText kSubtitleFontName{"font.name"};
inline constexpr KeyText kSubtitleColor{"color"};
inline constexpr KeyText kSubtitleOutlineColor{"outline.color"};
inline constexpr KeyText kSubtitleBorderColor{"border.color"};
inline constexpr KeyText kSubtitleBackColor{"back.color"};
inline constexpr KeyText kSubtitleBold{"bold"};
// The one-letter forms are entries in their own right, not abbreviations worked out from the long
// names. Being so short, they make sense only among the subtitle properties and would be easy to
// confuse in a table shared with other targets.
inline constexpr KeyText kSubtitleBoldShort{"b"};
inline constexpr KeyText kSubtitleItalic{"italic"};
inline constexpr KeyText kSubtitleItalicShort{"i"};
inline constexpr KeyText kSubtitleUnderline{"underline"};
inline constexpr KeyText kSubtitleUnderlineShort{"u"};
inline constexpr KeyText kSubtitleStrikeOut{"strikeout"};
inline constexpr KeyText kSubtitleStrikeOutShort{"s"};
inline constexpr KeyText kSubtitleBlur{"blur"};
inline constexpr KeyText kSubtitleScale{"scale"};

// FFmpeg back-end keys.
inline constexpr KeyText kFfmpegLib{"ffmpeg.lib"};
inline constexpr KeyText kEncoderAutoScale{"auto_scale"};

// Some keys above have texts of our own choosing. Applications may know these keys only by other texts;
// the configuration record accepts these hashes of theirs as well.
namespace known {
// These are bare numbers because no text is at hand to compute them from; a mistyped digit goes
// unnoticed by the compiler, so copy them exactly. The names repeat those in key on purpose:
// key::kRendererQueueSize.hash is derived from "renderer.queue.size", while
// known::kRendererQueueSize is 0xCB209A33. Both must lead to the same setting, so keep the known::
// qualifier in view when editing a table.
inline constexpr uint32_t kRendererRedrawReset = 0x863AE9BCu;
inline constexpr uint32_t kRendererQueueSize = 0xCB209A33u;
inline constexpr uint32_t kRendererDrawHdr = 0x1615368Cu;
inline constexpr uint32_t kRendererDrawFlag = 0x840FE92Bu;
inline constexpr uint32_t kRendererDrawOverride = 0x6B5D4753u;
inline constexpr uint32_t kRendererClearOnStop = 0x2200B84Eu;
inline constexpr uint32_t kRofa = 0x41E09F8Cu;
inline constexpr uint32_t kClockAdjust = 0x0E04DF66u;
inline constexpr uint32_t kClockAdjustAlias = 0x27BA08CFu;
inline constexpr uint32_t kClockAdjustLow = 0x74CE7E4Fu;
inline constexpr uint32_t kClockAdjustHigh = 0x62BADA41u;
inline constexpr uint32_t kClockAdjustLevel = 0x7A3B74CEu;
// Only two of the four XAudio2 spellings need an extra number. The other two, kXa2Shared and
// kAudioXaudio2Shared, have their own hashes pinned below.
inline constexpr uint32_t kXaudio2Shared = 0x152D8C6Au;
inline constexpr uint32_t kXa2SharedAlias = 0x625777BFu;
inline constexpr uint32_t kDiskCacheMetaSaveBytes = 0xE4640BA2u;
}  // namespace known
}  // namespace key

// Hashes that other code, stored settings and peers know; the texts above must keep them.
static_assert(key::kLogStatus.hash == 0xF61D8F57u && key::kLogStatusNewline.hash == 0xE1347021u);
// A mistyped character in a pinned text changes its hash and stops the build here, instead of
// leaving a key that is silently no longer recognised. Where two checks share one assertion,
// either can be the one that failed. When an assertion fires, restore the text; adjusting the
// number would cut off whoever already uses the hash.
static_assert(key::kLogAss.hash == 0xB6200432u);
static_assert(key::kPluginsDir.hash == 0xB3AB505Eu && key::kPluginsDirAlias.hash == 0xD2119633u);
static_assert(key::kSubtitleFontsDir.hash == 0x32ED4894u && key::kSubtitleFontsFile.hash == 0x70160C43u);
static_assert(key::kDemuxerIO.hash == 0x5D053BDBu && key::kDemuxerLiveEosTimeout.hash == 0x5FAB347Bu);
static_assert(key::kDemuxerMaxErrors.hash == 0x83219AB3u);
static_assert(key::kSubtitleFontsFamily.hash == 0x6F4C4129u);
static_assert(key::kSubtitleFontsConfig.hash == 0x412EA3C7u);
// The subtitle renderer's style keys.
static_assert(key::kSubtitleBitmapLog.hash == 0xDCF5462Au);
// The subtitle texts were chosen freely, yet their hashes are fixed, so another wording would fit
// only if it hashed to the same number. "fit" and "pixel_aspect" are the two subtitle keys without
// such a check.
static_assert(key::kSubtitleRegionsDebug.hash == 0xAC5A8F9Bu);
static_assert(key::kSubtitleRegionsMax.hash == 0xE840E1CAu);
static_assert(key::kSubtitleFontSize.hash == 0x12765203u);
static_assert(key::kSubtitleOutline.hash == 0x361AD8BDu);
static_assert(key::kSubtitleShadow.hash == 0x3A43C561u);
static_assert(key::kSubtitleBox.hash == 0x70C67E32u);
static_assert(key::kSubtitleSpacing.hash == 0xC8D3A9FEu);
static_assert(key::kSubtitleMarginH.hash == 0x42DC01E5u);
static_assert(key::kSubtitleMarginV.hash == 0x54DC1E3Bu);
static_assert(key::kSubtitleAlignH.hash == 0xE9B537A8u);
static_assert(key::kSubtitleAlignV.hash == 0xD7B51B52u);
static_assert(key::kSubtitleFont.hash == 0x274E1290u);
static_assert(key::kSubtitleFontName.hash == 0xD94DC8A1u);
static_assert(key::kSubtitleColor.hash == 0x3D7E6258u);
static_assert(key::kSubtitleOutlineColor.hash == 0xD49EB1ECu);
static_assert(key::kSubtitleBorderColor.hash == 0x17B3243Au);
static_assert(key::kSubtitleBackColor.hash == 0x996EEB4Bu);
static_assert(key::kSubtitleBold.hash == 0xDE96F676u);
// One letter shows the whole calculation: the start value 0x811C9DC5 xor 'b' (0x62) gives
// 0x811C9DA7, and multiplying by 0x01000193 and keeping the low 32 bits gives 0xE70C2DE5.
static_assert(key::kSubtitleBoldShort.hash == 0xE70C2DE5u);
static_assert(key::kSubtitleItalic.hash == 0x60E9FB6Du);
static_assert(key::kSubtitleItalicShort.hash == 0xEC0C35C4u);
static_assert(key::kSubtitleUnderline.hash == 0xE582347Fu);
static_assert(key::kSubtitleUnderlineShort.hash == 0xF00C3C10u);
static_assert(key::kSubtitleStrikeOut.hash == 0xC2697BA1u);
static_assert(key::kSubtitleStrikeOutShort.hash == 0xF60C4582u);
static_assert(key::kSubtitleBlur.hash == 0x6BFBD198u);
static_assert(key::kSubtitleScale.hash == 0x82971C71u);
static_assert(key::kD3d11Trace.hash == 0x32FC17D5u && key::kD3d11Copy.hash == 0x497442E9u);
static_assert(key::kD3d11SyncCpu.hash == 0xE3233577u && key::kD3d11SyncKmt.hash == 0x7135CF99u);
static_assert(key::kGlUbo.hash == 0xC0B4BD18u && key::kGlYuvSampler.hash == 0x8D48587Bu);
static_assert(key::kGpuShaderLog.hash == 0x5ED6FFE4u && key::kGpuShaderSpv.hash == 0xDC4C0239u);
static_assert(key::kSdrWhite.hash == 0x1BE33247u);
static_assert(key::kAvfilterIgnoreErrors.hash == 0x3D716582u);
static_assert(key::kXa2Shared.hash == 0x1A454DAFu && key::kAudioXaudio2Shared.hash == 0x8CE861DEu);
static_assert(key::kDiskCacheIO.hash == 0x04F4672Au && key::kDiskCacheExpiry.hash == 0xE06F03EBu);
static_assert(key::kCacheDir.hash == 0x38D44023u && key::kDiskCacheProtocols.hash == 0xF74E2611u);
static_assert(key::kDolbyVisionProfiles.hash == 0x10A7B206u);
static_assert(key::kAvsyncAudioDurationDiff.hash == 0x99FACBE9u && key::kAudioClockFilter.hash == 0x7AFF5F50u);
static_assert(key::kFfmpegLib.hash == 0x2085C501u);
// A new key whose hash is already known elsewhere should get its assertion in this list. Two keys
// with equal hashes cannot both be case labels of one switch, so a clash inside a single table
// shows up as a compile error.
static_assert(key::kEncoderAutoScale.hash == 0x698AF263u);

}  // namespace zel
