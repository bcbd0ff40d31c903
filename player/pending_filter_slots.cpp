// The filter operations until the filter graphs land: frames pass unfiltered.
#include "player/media_control_push.h"
#include "player/not_yet_built.h"

namespace zel {

void MediaControlPush::setFilter(abi::MediaType, const std::string&) { logNotYetBuilt(this, "setFilter"); }

void MediaControlPush::setFilterDevice(abi::MediaType, const std::string&) { logNotYetBuilt(this, "setFilterDevice"); }

void MediaControlPush::onFrame(VideoFrameCallback callback) { setFrameCallback(std::move(callback)); }

void MediaControlPush::onFrame(AudioFrameCallback callback) { setFrameCallback(std::move(callback)); }

}  // namespace zel
