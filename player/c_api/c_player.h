// CPlayer: the player behind a zelPlayerAPI table. It is a Player that also keeps the C copies of
// results that outlive the entry that made them (the media-information records).
//
// Threads: as Player; the record storage is rewritten by the table's mediaInfo entry without a lock,
// so mediaInfo calls on one table must not overlap.
// Ownership: the table's object word owns the CPlayer (deleted by zelPlayerAPI_reset with release).
#pragma once

#include "player/c_api/c_media_info.h"
#include "zel/player.h"

namespace zel::capi {

class CPlayer final : public abi::Player {
 public:
  CPlayer() = default;
  // Frees the C records and their MediaInfo copy before the player goes.
  ~CPlayer() override;

  CMediaInfoStore mediaInfoRecords;
};

}  // namespace zel::capi
