// Media loading, readers per media type and track selection.
#include "player/media_control_push.h"
#include "player/not_yet_built.h"

namespace zel {

using abi::MediaType;

bool MediaControlPush::setMedia(abi::MediaType type, const std::string& url) {
  logNotYetBuilt(this, "setMedia(type, url)");
  if (type != MediaType::Video) return false;
  return setMedia(url);
}

bool MediaControlPush::setMedia(const std::string& url) {
  if (ReaderHandle main = reader(MediaType::Video)) main->setMedia(url);
  return true;
}

void MediaControlPush::setActiveTracks(abi::MediaType type, const std::set<int>& tracks) {
  logNotYetBuilt(this, "setActiveTracks");
  for (const ReaderHandle& r : readerSet()) {
    if (type == MediaType::Unknown) {
      for (MediaType t : {MediaType::Video, MediaType::Audio, MediaType::Subtitle}) r->setActiveTracks(t, tracks);
    } else {
      r->setActiveTracks(type, tracks);
    }
  }
}

void MediaControlPush::applyProgram() { logNotYetBuilt(this, "applyProgram"); }

void MediaControlPush::takeMediaInfo(const abi::MediaInfo&) { logNotYetBuilt(this, "takeMediaInfo"); }

bool MediaControlPush::onSubtitleReaderStatus(const std::weak_ptr<SubtitleRenderer>&, abi::MediaStatus,
                                              abi::MediaStatus) {
  return true;
}

}  // namespace zel
