/*
 * Picks a default codec by walking a fixed preference list and returning the first entry the
 * container accepts. The container is found by its exact name or, when no name was given, by the
 * URL's extension.
 */
#include "engine/container_codec.h"

#include <vector>

#include "core/ascii_text.h"

namespace zel {
namespace {

using namespace abi;

// Widely played first; a container's own first choice is not in the muxer's description.
constexpr const char* kVideoCodecs[] = {"h264", "hevc", "vp9", "vp8", "av1", "mpeg4", "mjpeg", "mpeg2video",
                                        "png", "rawvideo"};
constexpr const char* kAudioCodecs[] = {"aac", "opus", "vorbis", "mp3", "mp2", "ac3", "flac", "pcm_s16le"};

std::string extensionOf(const std::string& url) {
  // Query and fragment go first, so their dots do not count: "dir.v1/Clip.MP4?x=1.5" gives "mp4".
  // In "dir.v1/clip" a separator follows the last dot, which therefore belongs to the folder, and
  // the result is empty.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = asciiLower(c);
  return ext;
}

const MediaFormat* findFormat(const std::vector<MediaFormat>& formats, const std::string& format,
                              const std::string& url) {
  if (!format.empty()) {
    for (const MediaFormat& f : formats)
      if (f.name == format) return &f;
    // A name that was given but is unknown does not fall back to the extension.
    return nullptr;
  }
  const std::string ext = extensionOf(url);
  if (ext.empty()) return nullptr;
  for (const MediaFormat& f : formats)  // the muxer lists its preferred format for an extension first
    if (f.extensions.count(ext)) return &f;
  return nullptr;
}

}  // namespace

std::string containerDefaultCodec(PacketIO& muxer, const std::string& format, const std::string& url,
                                  MediaType type) {
  const std::vector<MediaFormat> formats = muxer.outputFormats();
  const MediaFormat* f = findFormat(formats, format, url);
  if (!f) return {};
  if (type == MediaType::Video) {
    for (const char* c : kVideoCodecs)
      if (f->videoCodecs.count(c)) return c;
  } else if (type == MediaType::Audio) {
    for (const char* c : kAudioCodecs)
      if (f->audioCodecs.count(c)) return c;
  }
  // Also reached for types other than video and audio, which have no preference list.
  return {};
}

}  // namespace zel
