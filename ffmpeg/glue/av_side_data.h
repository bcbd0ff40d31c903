// Readers of FFmpeg's orientation and HDR side data, of stream side-data lists and of attached pictures.
//
// Threads: any thread; no state. Ownership: readAttachedPicture's picture shares the stream's packet
// buffer through a reference of its own (a copy when the packet has no buffer).
#pragma once

#include <cstdint>

#include "ffmpeg/glue/av_types.h"
#include "zel/color_space.h"
#include "zel/media_info.h"

namespace ffmpeg {

using zel::abi::ContentLightMetadata;
using zel::abi::MasteringMetadata;
using zel::abi::VideoStreamInfo;

// Degrees 0..359 of a 3x3 display matrix; FFmpeg's angle is counter-clockwise, negate turns it around.
int rotationFromDisplayMatrix(const int32_t* matrix, bool negate);
// Fields whose flag is clear are left as they are.
void toMasteringMetadata(MasteringMetadata* out, const avrt::AVMasteringDisplayMetadata* in);
void toContentLight(ContentLightMetadata* out, const avrt::AVContentLightMetadata* in);
// Rotation, mastering, content light and Dolby Vision configuration from a side-data list laid out as the
// loaded release keeps it (a stream's list, or the codec parameters' coded side data).
void readStreamSideData(VideoStreamInfo* info, const avrt::AVPacketSideData* entries, int count);
// The cover picture of a stream whose disposition marks an attached picture.
void readAttachedPicture(VideoStreamInfo* info, const avrt::AVStream* st);

}  // namespace ffmpeg
