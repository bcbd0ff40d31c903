/*
 * Turns the Dolby Vision side-data block of an FFmpeg frame into a record of fixed layout,
 * although the size and field offsets of the block's structures depend on the loaded release.
 * readDolbyVisionMetadata takes structure sizes from per-release tables and finds the header,
 * mapping and colour parts through offsets stored in the block. Header and mapping are copied raw
 * by copyPart, while the colour matrices go through ratio to become doubles. The release and the
 * minimum block size must be checked before those offsets are read.
 */
#include "ffmpeg/glue/av_dovi.h"

#include <algorithm>
#include <cstring>

#include "ffmpeg/glue/av_abi.h"
#include "zel/color_space.h"

namespace ffmpeg {
namespace {

namespace layout = abi::layout;
using Payload = zel::abi::DolbyVisionMetadata;

// The record is copied into HDRDynamicMetadata's payload as it stands.
static_assert(sizeof(DolbyVisionRecord) == sizeof(Payload));
// Equal sizes alone would not catch two members that had swapped places, so the start of each part
// is pinned as well.
static_assert(offsetof(DolbyVisionRecord, reshaping) == offsetof(Payload, reshaping));
static_assert(offsetof(DolbyVisionRecord, mapping) == offsetof(Payload, mapping));
static_assert(offsetof(DolbyVisionRecord, dmMetadataId) == offsetof(Payload, color));
static_assert(offsetof(DolbyVisionRecord, yccToRgbMatrix) == offsetof(Payload, color.ycc_to_rgb_matrix));
static_assert(offsetof(DolbyVisionRecord, rgbToLmsMatrix) == offsetof(Payload, color.rgb_to_lms_matrix));
static_assert(offsetof(DolbyVisionRecord, display) == offsetof(Payload, color.signal_eotf));

double ratio(const avrt::AVRational& r) { return r.den == 0 ? 0.0 : static_cast<double>(r.num) / r.den; }

// Copies what both sides have of a part; the rest of the record's part stays zero.
bool copyPart(uint8_t* to, size_t toSize, const uint8_t* data, size_t size, size_t offset, size_t partSize) {
  // Subtracting instead of adding offset and partSize avoids size_t wraparound, and the first test
  // keeps the subtraction from going below zero. With size 100 and offset 90, a part of 10 passes
  // and one of 11 fails.
  if (offset > size || partSize > size - offset) return false;
  std::memcpy(to, data + offset, std::min(toSize, partSize));
  return true;
}

}  // namespace

bool readDolbyVisionMetadata(DolbyVisionRecord* out, const uint8_t* data, size_t size) {
  std::memset(out, 0, sizeof *out);
  const int release = avrt::version();
  if (!data || release < abi::kFirstRelease || release > abi::kLastRelease) return false;
  const int r = release - abi::kFirstRelease;
  const size_t headerSize = static_cast<size_t>(layout::AVDOVIRpuDataHeader::kSizeof[r]);
  const size_t mappingSize = static_cast<size_t>(layout::AVDOVIDataMapping::kSizeof[r]);
  const size_t colorSize = static_cast<size_t>(layout::AVDOVIColorMetadata::kSizeof[r]);
  // A table size of 0 means the release has no such structure. The block must hold a whole
  // AVDOVIMetadata before its offset members can be read.
  if (headerSize == 0 || size < static_cast<size_t>(layout::AVDOVIMetadata::kSizeof[r])) return false;
  const auto* meta = reinterpret_cast<const avrt::AVDOVIMetadata*>(data);
  const size_t colorOffset = AVGET(meta, color_offset);
  // The colour part is checked here too, before its pointer is formed. A failure can come after
  // the header was already copied, hence the second clearing.
  if (!copyPart(out->header, sizeof out->header, data, size, AVGET(meta, header_offset), headerSize) ||
      !copyPart(out->mapping, sizeof out->mapping, data, size, AVGET(meta, mapping_offset), mappingSize) ||
      colorOffset > size || colorSize > size - colorOffset) {
    std::memset(out, 0, sizeof *out);
    return false;
  }
  const auto* color = reinterpret_cast<const avrt::AVDOVIColorMetadata*>(data + colorOffset);
  out->dmMetadataId = AVGET(color, dm_metadata_id);
  out->sceneRefreshFlag = AVGET(color, scene_refresh_flag);
  for (int i = 0; i < 9; ++i) {
    out->yccToRgbMatrix[i] = ratio(AVGET(color, ycc_to_rgb_matrix[i]));
    out->rgbToLmsMatrix[i] = ratio(AVGET(color, rgb_to_lms_matrix[i]));
  }
  for (int i = 0; i < 3; ++i) out->yccToRgbOffset[i] = ratio(AVGET(color, ycc_to_rgb_offset[i]));
  // The display fields are copied as one run from signal_eotf on, limited by both the record's 24
  // bytes and what the release's structure has left.
  const size_t displayOffset = static_cast<size_t>(layout::AVDOVIColorMetadata::signal_eotf.offset(release));
  if (displayOffset < colorSize)
    std::memcpy(out->display, data + colorOffset + displayOffset,
                std::min(sizeof out->display, colorSize - displayOffset));
  out->reshaping = 1;
  return true;
}

}  // namespace ffmpeg
