// The Dolby Vision record from FFmpeg 5.1's side data.
#if __has_include(<libavcodec/avcodec.h>)

#include <cstring>

#include "ffmpeg/glue/av_dovi.h"
#include "tests/ffmpeg/real_ffmpeg.h"

namespace ffmpeg {
namespace {

TEST(AVDolbyVision, RecordTakesTheReleasesHeaderAndConvertsTheMatrices) {
  ZEL_REQUIRE_FFMPEG();
  size_t size = 0;
  // The library allocates the block and reports its full length in size, which the reader needs to
  // check the offsets against.
  auto* meta = reinterpret_cast<::AVDOVIMetadata*>(avrt::av_dovi_metadata_alloc(&size));
  ASSERT_NE(meta, nullptr);
  ::AVDOVIRpuDataHeader* header = av_dovi_get_header(meta);
  header->rpu_type = 2;
  header->rpu_format = 18;
  header->coef_log2_denom = 23;
  header->bl_bit_depth = 10;
  header->disable_residual_flag = 1;  // the last byte 5.1 has
  ::AVDOVIDataMapping* mapping = av_dovi_get_mapping(meta);
  // Values away from the start of the mapping, so the comparison of bytes below covers more than
  // zeros.
  mapping->curves[1].num_pivots = 5;
  mapping->curves[1].pivots[4] = 1023;
  ::AVDOVIColorMetadata* color = av_dovi_get_color(meta);
  color->dm_metadata_id = 3;
  color->scene_refresh_flag = 1;
  // 8192/4096 must come out as 2.0; the entries not set here stay 0/0.
  color->ycc_to_rgb_matrix[4] = {8192, 4096};
  color->ycc_to_rgb_offset[2] = {1, 4};
  color->rgb_to_lms_matrix[8] = {-3, 2};
  color->signal_eotf = 0xBEEF;
  color->source_diagonal = 42;

  DolbyVisionRecord record;
  ASSERT_TRUE(readDolbyVisionMetadata(&record, reinterpret_cast<const uint8_t*>(meta), size));
  // The record keeps the header as raw bytes, so the 18 bytes of this release are compared
  // directly and the two after them must be zero.
  EXPECT_EQ(std::memcmp(record.header, header, sizeof(::AVDOVIRpuDataHeader)), 0);
  EXPECT_EQ(sizeof(::AVDOVIRpuDataHeader), 18u);
  EXPECT_EQ(record.header[18], 0);  // 5.1 has no ext_mapping_idc bytes
  EXPECT_EQ(record.header[19], 0);
  EXPECT_EQ(std::memcmp(record.mapping, mapping, sizeof record.mapping), 0);
  EXPECT_EQ(record.dmMetadataId, 3);
  EXPECT_EQ(record.sceneRefreshFlag, 1);
  EXPECT_DOUBLE_EQ(record.yccToRgbMatrix[4], 2.0);
  EXPECT_DOUBLE_EQ(record.yccToRgbMatrix[0], 0.0);  // 0/0
  EXPECT_DOUBLE_EQ(record.yccToRgbOffset[2], 0.25);
  EXPECT_DOUBLE_EQ(record.rgbToLmsMatrix[8], -1.5);
  uint16_t eotf = 0;
  // display is a byte copy that starts at signal_eotf, so that member is at offset 0 and later
  // ones at their distance from it. memcpy avoids any assumption about alignment.
  std::memcpy(&eotf, record.display, 2);
  EXPECT_EQ(eotf, 0xBEEF);
  EXPECT_EQ(record.display[offsetof(::AVDOVIColorMetadata, source_diagonal) -
                           offsetof(::AVDOVIColorMetadata, signal_eotf)],
            42);

  // A block too short for the offsets it names gives nothing.
  EXPECT_FALSE(readDolbyVisionMetadata(&record, reinterpret_cast<const uint8_t*>(meta), meta->color_offset + 10));
  // A failed read also clears the record: the 3 from the successful read above is gone.
  EXPECT_EQ(record.dmMetadataId, 0);
  EXPECT_FALSE(readDolbyVisionMetadata(&record, nullptr, size));
  avrt::av_free(meta);
}

}  // namespace
}  // namespace ffmpeg

#endif
