// The Dolby Vision RPU record read from FFmpeg's per-frame Dolby Vision side data (AVDOVIMetadata), in
// the layout of the library's Dolby Vision payload (abi::DolbyVisionMetadata, asserted in av_dovi.cpp): the RPU data header, the data mapping, then the
// colour metadata with the matrices as doubles.
//
// Threads: any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ffmpeg {

struct DolbyVisionRecord {
  uint8_t header[20];     // AVDOVIRpuDataHeader; releases before 7 have 18 bytes of it
  uint8_t reshaping;      // 1 once read: the side data always carries the mapping
  uint8_t reserved[3];
  uint8_t mapping[5136];  // AVDOVIDataMapping as the loaded release lays it out
  uint8_t dmMetadataId;
  uint8_t sceneRefreshFlag;
  double yccToRgbMatrix[9];  // row-major
  double yccToRgbOffset[3];
  double rgbToLmsMatrix[9];  // row-major
  uint8_t display[24];       // signal_eotf through source_diagonal as FFmpeg lays them out
};

// Fills out from side data of type AV_FRAME_DATA_DOVI_METADATA; parts the release has fewer bytes of are
// zero. False (out zeroed) when the block is too small for the offsets it gives or the release has none.
bool readDolbyVisionMetadata(DolbyVisionRecord* out, const uint8_t* data, size_t size);

}  // namespace ffmpeg
