// The parts of dav1d's public C API that the dav1d decoder uses, declared here because dav1d is loaded at
// run time and never compiled against. Releases 0.9 to 1.x share these layouts except where noted: the
// first two settings integers are the frame and tile thread counts before 1.0 and the thread count and
// frame delay from 1.0; the sequence header's small members are ints up to API 6 and bytes from API 7.
//
// Threads: plain data. Ownership: dav1d owns what its pointers reach; dav1d_data_unref and
// dav1d_picture_unref give it back.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace dav1d {

struct Context;

struct Logger {
  void* cookie;
  void (*callback)(void* cookie, const char* format, va_list ap);
};

struct PicAllocator {
  void* cookie;
  void* alloc_picture_callback;
  void* release_picture_callback;
};

// 96 bytes in every release.
struct Settings {
  int first;   // n_threads (1.0 on); n_frame_threads before 1.0
  int second;  // max_frame_delay (1.0 on); n_tile_threads before 1.0
  int apply_grain;
  int operating_point;
  int all_layers;
  unsigned frame_size_limit;
  PicAllocator allocator;
  Logger logger;
  uint8_t rest[32];
};
static_assert(sizeof(Settings) == 96);

struct UserData {
  const uint8_t* data;
  void* ref;
};

struct DataProps {
  int64_t timestamp;
  int64_t duration;
  int64_t offset;
  size_t size;
  UserData user_data;
};

struct Data {
  const uint8_t* data;
  size_t sz;
  void* ref;
  DataProps m;
};

enum PixelLayout : int { I400 = 0, I420 = 1, I422 = 2, I444 = 3 };

struct PictureParameters {
  int w;
  int h;
  int layout;
  int bpc;
};

struct Picture {
  void* seq_hdr;
  void* frame_hdr;
  void* data[3];
  ptrdiff_t stride[2];
  PictureParameters p;
  DataProps m;
  // The members after m (metadata pointers and references) are only dav1d's; room for every release.
  uint8_t rest[256];
};

// Sequence header up to API 6: every small member an int.
struct SequenceHeaderV6 {
  int profile;
  int max_width, max_height;
  int layout, pri, trc, mtrx, chr;
  int hbd;
  int color_range;
  int num_operating_points;
  int operating_points[32][7];
  int before_description[37];  // still_picture .. monochrome
  int color_description_present;
};

// Sequence header from API 7: the small members are bytes.
struct SequenceHeaderV7 {
  uint8_t profile;
  int max_width, max_height;
  int layout, pri, trc, mtrx, chr;
  uint8_t hbd;
  uint8_t color_range;
  uint8_t num_operating_points;
  struct OperatingPoint {
    uint8_t major_level, minor_level;
    uint8_t initial_display_delay;
    uint16_t idc;
    uint8_t tier;
    uint8_t decoder_model_param_present;
    uint8_t display_model_param_present;
  } operating_points[32];
  uint8_t still_picture;
  uint8_t reduced_still_picture_header;
  uint8_t timing_info_present;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint8_t equal_picture_interval;
  uint32_t num_ticks_per_picture;
  uint8_t decoder_model_info_present;
  uint8_t encoder_decoder_buffer_delay_length;
  uint32_t num_units_in_decoding_tick;
  uint8_t buffer_removal_delay_length;
  uint8_t frame_presentation_delay_length;
  uint8_t display_model_info_present;
  uint8_t width_n_bits, height_n_bits;
  uint8_t frame_id_numbers_present;
  uint8_t delta_frame_id_n_bits;
  uint8_t frame_id_n_bits;
  uint8_t sb128;
  uint8_t filter_intra;
  uint8_t intra_edge_filter;
  uint8_t inter_intra;
  uint8_t masked_compound;
  uint8_t warped_motion;
  uint8_t dual_filter;
  uint8_t order_hint;
  uint8_t jnt_comp;
  uint8_t ref_frame_mvs;
  int screen_content_tools;
  int force_integer_mv;
  uint8_t order_hint_n_bits;
  uint8_t super_res;
  uint8_t cdef;
  uint8_t restoration;
  uint8_t ss_hor, ss_ver, monochrome;
  uint8_t color_description_present;
};

// The colour members the decoder reads, from either layout.
struct SequenceColour {
  int pri = 2;
  int trc = 2;
  int mtrx = 2;
  int hbd = 0;
  bool fullRange = false;
  bool described = false;
};

inline SequenceColour readSequenceColour(const void* header, int apiMajor) {
  SequenceColour c;
  if (!header) return c;
  auto take = [&c](const auto* h) {
    c.pri = h->pri;
    c.trc = h->trc;
    c.mtrx = h->mtrx;
    c.hbd = h->hbd;
    c.fullRange = h->color_range != 0;
    c.described = h->color_description_present != 0;
  };
  if (apiMajor >= 7)
    take(static_cast<const SequenceHeaderV7*>(header));
  else
    take(static_cast<const SequenceHeaderV6*>(header));
  return c;
}

}  // namespace dav1d
