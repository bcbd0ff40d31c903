// The C media-information records: building them from a MediaInfo, and the query functions that read
// the MediaInfo copy through the records' private pointers.
#include "player/c_api/c_media_info.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "zel/log.h"

using namespace zel::abi;

namespace zel::capi {
namespace {

// Narrows a container size to the 32-bit count fields of the C records. The step through uint32_t
// keeps the low 32 bits, so a size above 2147483647 comes out wrapped or negative.
int32_t count32(size_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); }

template <typename Record>
const Record* firstOrNull(const std::vector<Record>& records) {
  // data() of an empty vector may be non-null, so the empty case is made explicit: the C reader
  // gets a null array together with a count of 0.
  return records.empty() ? nullptr : records.data();
}

// The position in this table is the C code, so entries may be appended but not reordered. Entry 0
// doubles as the answer for anything that has no match. Both conversion directions read this one
// table, which keeps them consistent.
const ColorSpace kCodeColorSpaces[] = {
    {ColorSpace::Primary::INVALID, ColorSpace::Transfer::INVALID, ColorSpace::Matrix::UNSPECIFIED,
     ColorSpace::Range::INVALID},
    {ColorSpace::Primary::BT709, ColorSpace::Transfer::UNSPECIFIED, ColorSpace::Matrix::RGB,
     ColorSpace::Range::Full},
    {ColorSpace::Primary::BT2100, ColorSpace::Transfer::PQ, ColorSpace::Matrix::RGB, ColorSpace::Range::Full},
    {ColorSpace::Primary::BT709, ColorSpace::Transfer::scRGBLinear, ColorSpace::Matrix::RGB,
     ColorSpace::Range::Wide},
    {ColorSpace::Primary::P3_D65, ColorSpace::Transfer::LINEAR, ColorSpace::Matrix::RGB, ColorSpace::Range::Wide},
    {ColorSpace::Primary::BT709, ColorSpace::Transfer::sRGB, ColorSpace::Matrix::RGB, ColorSpace::Range::Wide},
    {ColorSpace::Primary::BT709, ColorSpace::Transfer::LINEAR, ColorSpace::Matrix::RGB, ColorSpace::Range::Wide},
    {ColorSpace::Primary::BT2100, ColorSpace::Transfer::HLG, ColorSpace::Matrix::RGB, ColorSpace::Range::Full},
};
constexpr int kCodeCount = static_cast<int>(std::size(kCodeColorSpaces));

// Smaller means closer. The matrix takes part in the equality tests alone, so a YUV source can
// still land on an RGB entry when primaries and transfer agree.
int colorDistance(const ColorSpace& c, const ColorSpace& s) {
  if (c == s) return 0;
  // The penalty exceeds the largest ordinary distance, 101, so a wide-range source goes to one of
  // the wide entries. The test stands before the one for entry 0, which would otherwise attract
  // wide sources at 99.
  if ((c.range == ColorSpace::Range::Wide || s.range == ColorSpace::Range::Wide) && c.range != s.range) {
    return 1000000;
  }
  // 99 lies between a transfer mismatch (1) and a primaries mismatch (100 or more). A source with
  // matching primaries therefore gets a real code, while P3_D65 with PQ in full range is at least
  // 100 away from codes 1 to 7 and becomes code 0.
  if (c == kCodeColorSpaces[0] || s == kCodeColorSpaces[0]) return 99;
  return (c.primaries != s.primaries ? 100 : 0) + (c.transfer != s.transfer ? 1 : 0);
}

// The position in a zelStringMapEntry's private field: the index after the element last handed out,
// or kAtEnd once the iteration ended. An index needs no freeing, and one that a changed map no longer
// reaches reads as the end.
constexpr uintptr_t kAtEnd = std::numeric_limits<uintptr_t>::max();

// Advances entry by one element and reports whether there was one. The whole iteration state sits
// in entry, so the map stays const and an abandoned iteration leaves nothing to clean up.
bool nextEntry(const MetadataMap& map, zelStringMapEntry* entry) {
  size_t next = 0;
  const auto position = reinterpret_cast<uintptr_t>(entry->private_);
  // Zero marks a fresh iteration. The stored value is next + 1, so a running iteration holds at
  // least 1 and cannot be mistaken for a new one.
  if (position != 0) {
    next = position == kAtEnd ? map.size() : static_cast<size_t>(position);
  } else if (entry->key) {
    // A fresh iteration with a key starts at that key's own element, not after it, which makes a
    // single call a lookup. A missing key goes straight to the end.
    auto found = map.find(entry->key);
    next = found == map.end() ? map.size() : static_cast<size_t>(std::distance(map.begin(), found));
  }
  if (next >= map.size()) {
    // Once the end is stored, further calls with this entry keep returning false until the caller
    // clears private_. The key and value fields are left as they were.
    entry->private_ = reinterpret_cast<void*>(kAtEnd);
    return false;
  }
  // With a cleared entry the first call hands out element 0 and stores 1, the second hands out
  // element 1 and stores 2. In a map of two elements the third call finds 2 >= 2 and ends.
  auto element = std::next(map.begin(), static_cast<std::ptrdiff_t>(next));
  entry->key = element->first.c_str();
  entry->value = element->second.c_str();
  entry->private_ = reinterpret_cast<void*>(static_cast<uintptr_t>(next + 1));
  return true;
}

// Info must be the type whose address update() stored in the record's private_ field: the cast
// from void* is unchecked, so a wrong type argument would read unrelated memory.
template <typename Info>
bool metadataOf(const void* privateRecord, zelStringMapEntry* entry) {
  if (!privateRecord || !entry) return false;
  return nextEntry(static_cast<const Info*>(privateRecord)->metadata, entry);
}

// The codec fields both audio and video records have at the same offsets.
template <typename Out>
void writeCommonCodecFields(const CodecParameters& p, Out* out) {
  // Borrowed from the stored MediaInfo copy, so the pointer ends with the next update().
  out->codec = p.codec.c_str();
  out->tag = p.tag;
  // Without extra data these two fields keep what the caller had in them; a record zeroed
  // beforehand reads as null and 0.
  if (p.extra && p.extra->size() > 0) {
    out->extra = p.extra->constData();
    out->extraSize = static_cast<int32_t>(p.extra->size());
  }
  out->bitRate = p.bitRate;
  out->profile = p.profile;
  out->level = p.level;
  out->frameRate = p.frameRate;
}

}  // namespace

int colorSpaceCode(const ColorSpace& cs) {
  int best = 0;
  int bestDistance = colorDistance(kCodeColorSpaces[0], cs);
  for (int code = 1; code < kCodeCount; ++code) {
    int distance = colorDistance(kCodeColorSpaces[code], cs);
    // The strict comparison lets the lower code win a tie. BT709 primaries with a BT709 transfer
    // in limited range start at 99 for code 0, drop to 1 at code 1, and no later entry is closer.
    if (distance < bestDistance) {
      best = code;
      bestDistance = distance;
    }
  }
  return best;
}

ColorSpace colorSpaceOfCode(int code) {
  return code >= 0 && code < kCodeCount ? kCodeColorSpaces[code] : kCodeColorSpaces[0];
}

const zelMediaInfo* CMediaInfoStore::update(const MediaInfo& info) {
  // The old records go before info_ is overwritten, because they point into it. If the copy then
  // throws, record() shows an empty record instead of stale pointers.
  chapters_ = {};
  programs_ = {};
  audio_ = {};
  video_ = {};
  subtitle_ = {};
  record_ = zelMediaInfo{};
  // From here on info_ must not change: the records built below keep addresses of its elements and
  // strings.
  info_ = info;

  chapters_.reserve(info_.chapters.size());
  for (const ChapterInfo& c : info_.chapters) {
    // The loop variable has to be a reference, since &c is stored and must be the address of the
    // element inside info_. An empty title is given as null.
    chapters_.push_back({c.startTime, c.endTime, c.title.empty() ? nullptr : c.title.c_str(), &c});
  }
  programs_.reserve(info_.programs.size());
  for (const ProgramInfo& p : info_.programs) {
    // The initialisers are positional, here and in the loops below, so they must follow the field
    // order of the C structs. The stream ids are borrowed from info_, not copied.
    programs_.push_back({p.id, 0, p.streamIds.empty() ? nullptr : p.streamIds.data(), count32(p.streamIds.size()),
                         0, &p});
  }
  audio_.reserve(info_.audio.size());
  for (const AudioStreamInfo& s : info_.audio) {
    audio_.push_back({s.index, 0, s.startTime, s.duration, s.frames, &s});
  }
  video_.reserve(info_.video.size());
  for (const VideoStreamInfo& s : info_.video) {
    video_.push_back({s.index, 0, s.startTime, s.duration, s.frames, s.rotation, 0, &s});
  }
  subtitle_.reserve(info_.subtitle.size());
  for (const SubtitleStreamInfo& s : info_.subtitle) {
    subtitle_.push_back({s.index, 0, s.startTime, s.duration, &s});
  }

  record_.startTime = info_.startTime;
  record_.duration = info_.duration;
  record_.bitRate = info_.bitRate;
  record_.size = info_.size;
  // Unlike a chapter title, an empty format stays an empty string and does not become null.
  record_.format = info_.format.c_str();
  record_.streams = info_.streams;
  // Array addresses are taken after all the loops, when the vectors have stopped growing.
  record_.audio = firstOrNull(audio_);
  record_.audioCount = count32(audio_.size());
  record_.video = firstOrNull(video_);
  record_.videoCount = count32(video_.size());
  record_.subtitle = firstOrNull(subtitle_);
  record_.subtitleCount = count32(subtitle_.size());
  // ZEL_MediaMetadata casts this back to MediaInfo, so it must be the address of info_ itself.
  record_.private_ = &info_;
  record_.chapters = firstOrNull(chapters_);
  record_.chapterCount = count32(chapters_.size());
  record_.programs = firstOrNull(programs_);
  record_.programCount = count32(programs_.size());
  return &record_;
}

}  // namespace zel::capi

using zel::capi::metadataOf;

ZEL_EXTERN_C bool ZEL_MediaMetadata(const zelMediaInfo* info, zelStringMapEntry* entry) {
  return info && metadataOf<MediaInfo>(info->private_, entry);
}

ZEL_EXTERN_C bool ZEL_AudioStreamMetadata(const zelAudioStreamInfo* info, zelStringMapEntry* entry) {
  return info && metadataOf<AudioStreamInfo>(info->private_, entry);
}

ZEL_EXTERN_C bool ZEL_VideoStreamMetadata(const zelVideoStreamInfo* info, zelStringMapEntry* entry) {
  return info && metadataOf<VideoStreamInfo>(info->private_, entry);
}

ZEL_EXTERN_C bool ZEL_SubtitleStreamMetadata(const zelSubtitleStreamInfo* info, zelStringMapEntry* entry) {
  return info && metadataOf<SubtitleStreamInfo>(info->private_, entry);
}

ZEL_EXTERN_C bool ZEL_ProgramMetadata(const zelProgramInfo* info, zelStringMapEntry* entry) {
  return info && metadataOf<ProgramInfo>(info->private_, entry);
}

ZEL_EXTERN_C void ZEL_AudioStreamCodecParameters(const zelAudioStreamInfo* info, zelAudioCodecParameters* out) {
  if (!info || !info->private_ || !out) return;
  const AudioCodecParameters& p = static_cast<const AudioStreamInfo*>(info->private_)->codec;
  zel::capi::writeCommonCodecFields(p, out);
  // One 16-bit word carries both the flags and the sample size; the lines below split it into
  // separate C fields.
  const uint16_t format = p.sampleFormat;
  out->isFloat = (format & AudioFormat::kFloatBit) != 0;
  out->isUnsigned = (format & AudioFormat::kUnsignedBit) != 0;
  out->isPlanar = (format & AudioFormat::kPlanarBit) != 0;
  out->bytesPerSample = format & AudioFormat::kSampleBytesMask;
  out->channels = p.channels;
  out->sampleRate = p.sampleRate;
  out->blockAlign = p.blockAlign;
  out->frameSize = p.frameSize;
}

ZEL_EXTERN_C void ZEL_VideoStreamCodecParameters(const zelVideoStreamInfo* info, zelVideoCodecParameters* out) {
  if (!info || !info->private_ || !out) return;
  const auto* stream = static_cast<const VideoStreamInfo*>(info->private_);
  const VideoCodecParameters& p = stream->codec;
  zel::capi::writeCommonCodecFields(p, out);
  out->pixelFormat = p.format;
  out->formatName = VideoFormat(p.format).name();
  out->width = p.width;
  out->height = p.height;
  out->bFrames = p.bFrames;
  out->pixelAspectRatio = p.par;
  out->colorSpace = zel::capi::colorSpaceCode(p.colorSpace);
  // The profile belongs to the stream, not to its codec parameters, which is why stream is kept
  // beside p.
  out->dolbyVisionProfile = stream->dolbyVision.profile;
}

ZEL_EXTERN_C void ZEL_SubtitleStreamCodecParameters(const zelSubtitleStreamInfo* info,
                                                    zelSubtitleCodecParameters* out) {
  if (!info || !info->private_ || !out) return;
  const SubtitleCodecParameters& p = static_cast<const SubtitleStreamInfo*>(info->private_)->codec;
  // Written out here because writeCommonCodecFields also sets bit rate, profile, level and frame
  // rate, which this function does not fill in.
  out->codec = p.codec.c_str();
  out->tag = p.tag;
  if (p.extra && p.extra->size() > 0) {
    out->extra = p.extra->constData();
    out->extraSize = static_cast<int32_t>(p.extra->size());
  }
  out->width = p.width;
  out->height = p.height;
}

ZEL_EXTERN_C const uint8_t* ZEL_VideoStreamData(const zelVideoStreamInfo* info, int32_t* size, int32_t flags) {
  // Any non-zero flag is refused. On each null return *size stays untouched, so the caller must
  // test the pointer first.
  if (flags != 0 || !info || !info->private_) return nullptr;
  const auto* stream = static_cast<const VideoStreamInfo*>(info->private_);
  if (!stream->picture) return nullptr;
  if (size) *size = static_cast<int32_t>(stream->picture->size());
  return stream->picture->constData();
}
