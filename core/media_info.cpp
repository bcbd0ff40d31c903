// MediaInfo records, the program index and the text forms written to logs.
#include "zel/media_info.h"

#include <algorithm>

#include "core/format_string.h"

namespace zel::abi {

MediaInfo::MediaInfo() = default;
MediaInfo::~MediaInfo() = default;
MediaInfo::MediaInfo(const MediaInfo&) = default;
MediaInfo::MediaInfo(MediaInfo&&) noexcept = default;
MediaInfo& MediaInfo::operator=(const MediaInfo&) = default;
MediaInfo& MediaInfo::operator=(MediaInfo&&) noexcept = default;

namespace {

// Appends to `positions` each stream position whose index is still in `ids`, taking that id out.
template <typename Stream>
void collectPositions(const std::vector<Stream>& streams, std::vector<int32_t>& ids, std::vector<int32_t>& positions) {
  // Walks the streams rather than the ids, so positions come out in stream order: ids {3, 1}
  // against streams with indexes 1, 2, 3 append positions 0 and 2. The walk ends early once no id
  // is left.
  for (size_t i = 0; i < streams.size() && !ids.empty(); ++i) {
    auto it = std::find(ids.begin(), ids.end(), streams[i].index);
    if (it == ids.end()) continue;
    positions.push_back(static_cast<int32_t>(i));
    ids.erase(it);
  }
}

// 'avc1' when all four bytes are set, else "%#X" (0 prints as 0).
void writeTag(std::ostream& os, uint32_t tag) {
  // The lowest byte is the first character, so 0x31637661 prints as 'avc1'.
  const char bytes[4] = {static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                         static_cast<char>((tag >> 16) & 0xFF), static_cast<char>((tag >> 24) & 0xFF)};
  // The length is passed because the four bytes have no terminator. A single zero byte is enough
  // to choose the number: 0x00637661 prints as 0X637661.
  if (bytes[0] && bytes[1] && bytes[2] && bytes[3])
    os << '\'' << std::string(bytes, 4) << '\'';
  else
    os << formatString("%#X", tag);
}

// Starts with its own line break and ends without one, so it has to be the last thing written for
// a codec, and whoever prints the codec adds the closing newline.
void writeExtra(std::ostream& os, const std::shared_ptr<Buffer>& extra) {
  if (!extra) return;
  const size_t n = extra->size();
  const uint8_t* bytes = extra->constData();
  os << "\n  extra data(" << n << "): ";
  // A buffer that reports a size but has no address gets its heading and no bytes.
  for (size_t i = 0; bytes && i < n; ++i) os << formatString("%02X ", bytes[i]);
}

// "codec: C tag: T profile: P level: L" of the members audio and video share.
void writeCodecHead(std::ostream& os, const CodecParameters& p) {
  os << "codec: " << p.codec << " tag: ";
  writeTag(os, p.tag);
  os << " profile: " << p.profile << " level: " << p.level;
}

// The colour field's name; a value without a name prints as its number (a null text would fail the stream).
template <typename E>
void writeColorName(std::ostream& os, const char* label, E value) {
  // The int cast is needed because a scoped enum has no stream output of its own.
  os << label;
  if (const char* name = to_string(value))
    os << name;
  else
    os << static_cast<int>(value);
}

// A named function, not an operator<< like the audio and video forms; tag and dimensions are left
// out when unset, and one positive dimension is enough to print both.
void writeSubtitleCodec(std::ostream& os, const SubtitleCodecParameters& p) {
  os << "codec: " << p.codec;
  if (p.tag != 0) os << " tag: " << p.tag;
  if (p.width > 0 || p.height > 0) os << ", " << p.width << "x" << p.height;
}

// Writes `prefix` and "key: value\n" for each entry.
void writeEntries(std::ostream& os, const MetadataMap& metadata, const char* prefix) {
  for (const auto& [key, value] : metadata) os << prefix << key << ": " << value << "\n";
}

// Indents one space deeper than the container's own metadata and drops the heading when there are
// no entries.
void writeStreamMetadata(std::ostream& os, const MetadataMap& metadata) {
  if (metadata.empty()) return;
  os << "  Metadata:\n";
  writeEntries(os, metadata, "   ");
}

// Leaves the line open: each writeStream overload adds its own fields after the range and then
// ends the line.
template <typename Codec>
void writeStreamRange(std::ostream& os, const StreamInfo<Codec>& s) {
  os << "  stream#" << s.index << ", range: " << s.startTime << " +" << s.duration << "ms";
}

void writeStream(std::ostream& os, const VideoStreamInfo& s) {
  writeStreamRange(os, s);
  os << ", frames: " << s.frames;
  if (s.attachedPicture) os << " sparse";
  if (s.rotation != 0) os << ", rotation: " << s.rotation;
  os << "\n";
  // Both texts are built first and tested, so a stream without HDR or Dolby Vision data gets no
  // blank line for them.
  const std::string hdr = hdrMetadataToString(s.hdr);
  if (!hdr.empty()) os << "  HDR " << hdr << "\n";
  const std::string dolbyVision = dolbyVisionConfigToString(s.dolbyVision);
  if (!dolbyVision.empty()) os << "  " << dolbyVision << "\n";
  // Goes through the VideoCodecParameters operator below, which ends without a newline.
  os << "  " << s.codec << "\n";
  writeStreamMetadata(os, s.metadata);
}

void writeStream(std::ostream& os, const AudioStreamInfo& s) {
  writeStreamRange(os, s);
  os << ", frames: " << s.frames << "\n";
  os << "  " << s.codec << "\n";
  writeStreamMetadata(os, s.metadata);
}

void writeStream(std::ostream& os, const SubtitleStreamInfo& s) {
  writeStreamRange(os, s);
  os << " ";
  if (s.frames > 0) os << s.frames << " frames ";
  writeSubtitleCodec(os, s.codec);
  os << "\n";
  writeStreamMetadata(os, s.metadata);
}

// The element type of the vector picks the writeStream overload, so a new kind of stream needs its
// own overload before it can be listed here or in writeProgramTracks.
template <typename Stream>
void writeStreams(std::ostream& os, const char* title, const std::vector<Stream>& streams) {
  if (streams.empty()) return;
  os << title;
  for (const auto& s : streams) writeStream(os, s);
}

// " track Q" followed by the stream text of each listed position.
template <typename Stream>
void writeProgramTracks(std::ostream& os, const char* title, const std::vector<int32_t>& positions,
                        const std::vector<Stream>& streams) {
  if (positions.empty()) return;
  os << title;
  for (int32_t q : positions) {
    if (q < 0 || static_cast<size_t>(q) >= streams.size()) continue;  // a stale list of another record
    // The number is the position within the vector of that kind, while the "stream#" that follows
    // is the stream's own index; the two often differ.
    os << " track " << q;
    writeStream(os, streams[static_cast<size_t>(q)]);
  }
}

}  // namespace

// Turns each program's stream ids into positions in the audio, video and subtitle vectors, which
// writeProgramTracks later uses as subscripts. The position lists should be empty beforehand, as
// collectPositions only appends, and reordering the stream vectors afterwards makes the positions
// wrong.
void fillProgramStreams(MediaInfo& info) {
  for (auto& program : info.programs) {
    // A working copy, because collectPositions removes the ids it matches; program.streamIds
    // itself stays whole. An id used up by an audio stream is no longer looked for among video or
    // subtitle streams, and ids that match nothing are ignored.
    std::vector<int32_t> ids = program.streamIds;
    collectPositions(info.audio, ids, program.audio);
    collectPositions(info.video, ids, program.video);
    collectPositions(info.subtitle, ids, program.subtitle);
  }
}

std::ostream& operator<<(std::ostream& os, const AudioCodecParameters& p) {
  writeCodecHead(os, p);
  // The sizes print as raw/coded bits, so 24-bit samples stored in 32 bits read "24/32".
  os << ", sample size: " << p.bitsPerRawSample << "/" << p.bitsPerCodedSample << ", block align: " << p.blockAlign
     << ", frame_size: " << p.frameSize << ", " << p.sampleFormat << " " << p.channelMap << "(" << p.channels
     << ") @" << p.sampleRate << "Hz, bitrate: " << p.bitRate;
  writeExtra(os, p.extra);
  return os;
}

std::ostream& operator<<(std::ostream& os, const VideoCodecParameters& p) {
  writeCodecHead(os, p);
  os << ", " << VideoFormat(p.format).name() << ", bitrate: " << p.bitRate << ", " << p.width << "x" << p.height;
  // A second picture size follows the first after a slash, as in "1920x1080/960x540", and only its
  // width decides whether it is shown.
  if (p.secondWidth > 0) os << "/" << p.secondWidth << "x" << p.secondHeight;
  if (!(p.par == 1.0f)) os << " par: " << p.par;  // a NaN counts as not 1
  os << ", fps: " << p.frameRate << ", bframes: " << p.bFrames;
  const ColorSpace& cs = p.colorSpace;
  // Colour fields that carry no information are skipped to keep the line short. Primaries and
  // transfer have two such values, while matrix is tested against UNSPECIFIED and range against
  // INVALID alone.
  if (cs.primaries != ColorSpace::Primary::INVALID && cs.primaries != ColorSpace::Primary::UNSPECIFIED)
    writeColorName(os, ", primaries: ", cs.primaries);
  if (cs.transfer != ColorSpace::Transfer::INVALID && cs.transfer != ColorSpace::Transfer::UNSPECIFIED)
    writeColorName(os, ", trc: ", cs.transfer);
  if (cs.matrix != ColorSpace::Matrix::UNSPECIFIED) writeColorName(os, ", matrix: ", cs.matrix);
  if (cs.range != ColorSpace::Range::INVALID) writeColorName(os, ", range: ", cs.range);
  writeExtra(os, p.extra);
  return os;
}

std::ostream& operator<<(std::ostream& os, const MediaInfo& info) {
  os << "Format: " << info.format << ", range: " << info.startTime << " +" << info.duration
     << "ms, bitrate: " << info.bitRate << ", size: " << info.size << "\n";
  if (!info.metadata.empty()) {
    os << "Metadata:\n";
    writeEntries(os, info.metadata, "  ");
  }
  if (!info.chapters.empty()) {
    os << "Chapters:\n";
    for (size_t i = 0; i < info.chapters.size(); ++i) {
      const ChapterInfo& c = info.chapters[i];
      os << "  " << i << " - " << c.title << ": " << c.startTime << "~" << c.endTime << "ms\n";
    }
  }
  // Without programs, all streams are listed by kind, followed by the attachments, and the
  // function returns here. With programs, the listing below goes by program instead: a stream
  // shared by two programs appears under both, one that belongs to none is not printed, and
  // neither are attachments.
  if (info.programs.empty()) {
    os << "Streams: " << info.streams << "\n";
    writeStreams(os, " Video:\n", info.video);
    writeStreams(os, " Audio:\n", info.audio);
    writeStreams(os, " Subtitle:\n", info.subtitle);
    if (!info.attachments.empty()) {
      os << " Attachment:\n";
      for (const auto& a : info.attachments) os << "  " << a.name << ", " << a.mimeType << "\n";
    }
    return os;
  }
  os << "Programs:\n";
  for (const auto& program : info.programs) {
    os << " Program id " << program.id << "\n Metadata:\n";
    writeEntries(os, program.metadata, "  ");
    writeProgramTracks(os, " Video:\n", program.video, info.video);
    writeProgramTracks(os, " Audio:\n", program.audio, info.audio);
    writeProgramTracks(os, " Subtitle:\n", program.subtitle, info.subtitle);
  }
  return os;
}

}  // namespace zel::abi
