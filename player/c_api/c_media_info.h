// The storage behind the C media-information records: a copy of a MediaInfo and the C records that
// point into it. The player's C table owns one and rebuilds it at every media-information query.
//
// Threads: one caller at a time; the query functions of zel/c_media_info.h read the storage without a
// lock, so they must not overlap with update().
// Ownership: every pointer in the records points into this object and lives until the next update() or
// the object's destruction.
#pragma once

#include <vector>

#include "zel/c_media_info.h"
#include "zel/media_info.h"

namespace zel::capi {

class CMediaInfoStore {
 public:
  CMediaInfoStore() = default;
  CMediaInfoStore(const CMediaInfoStore&) = delete;
  CMediaInfoStore& operator=(const CMediaInfoStore&) = delete;

  // Replaces the storage with records of info (no pointer from an earlier call survives).
  const zelMediaInfo* update(const abi::MediaInfo& info);
  const zelMediaInfo* record() const { return &record_; }

 private:
  abi::MediaInfo info_;
  zelMediaInfo record_{};
  std::vector<zelChapterInfo> chapters_;
  std::vector<zelProgramInfo> programs_;
  std::vector<zelAudioStreamInfo> audio_;
  std::vector<zelVideoStreamInfo> video_;
  std::vector<zelSubtitleStreamInfo> subtitle_;
};

// The C colour-space code nearest to cs.
int colorSpaceCode(const abi::ColorSpace& cs);
// The ColorSpace a C colour-space code stands for (code 0's for codes outside 0-7).
abi::ColorSpace colorSpaceOfCode(int code);

}  // namespace zel::capi
