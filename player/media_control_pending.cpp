// Controller operations whose full behaviour (media loading and tracks, the frame paths, playback state,
// prepare and seek) comes later: each does the least that keeps the controller usable and says so.
#include "player/media_control_push.h"
#include "player/not_yet_built.h"

namespace zel {

using abi::MediaType;

// Every type but Video is turned down before a reader is touched; Video goes on to the url form
// below.
bool MediaControlPush::setMedia(abi::MediaType type, const std::string& url) {
  logNotYetBuilt(this, "setMedia(type, url)");
  if (type != MediaType::Video) return false;
  return setMedia(url);
}

// The answer is true even when the video slot is empty, as reader() then gives null and the url
// goes nowhere.
bool MediaControlPush::setMedia(const std::string& url) {
  if (ReaderHandle main = reader(MediaType::Video)) main->setMedia(url);
  return true;
}

void MediaControlPush::setActiveTracks(abi::MediaType type, const std::set<int>& tracks) {
  logNotYetBuilt(this, "setActiveTracks");
  // readerSet() copies the distinct readers under reader_mutex_, so one reader filling all three
  // slots is called once, and outside the lock.
  for (const ReaderHandle& r : readerSet()) {
    // Unknown stands for all three types: with one shared reader it becomes three calls carrying
    // the same track set.
    if (type == MediaType::Unknown) {
      for (MediaType t : {MediaType::Video, MediaType::Audio, MediaType::Subtitle}) r->setActiveTracks(t, tracks);
    } else {
      r->setActiveTracks(type, tracks);
    }
  }
}

void MediaControlPush::prepare(int64_t, PrepareCallback, abi::SeekFlag) { logNotYetBuilt(this, "prepare"); }

void MediaControlPush::setState(abi::State state) {
  logNotYetBuilt(this, "setState");
  state_ = state;
  render_delay_ = 0;
}

int64_t MediaControlPush::position() const {
  logNotYetBuilt(this, "position");
  return 0;
}

bool MediaControlPush::seek(int64_t, abi::SeekFlag, SeekCallback) {
  logNotYetBuilt(this, "seek");
  return false;
}

float MediaControlPush::setPlaybackRate(float) {
  logNotYetBuilt(this, "setPlaybackRate");
  // The requested rate is ignored; the caller gets the rate in force, 1.0 initially.
  return rate_;
}

// Frame sinks: they keep the frame times and hand frames on unpaced.

bool MediaControlPush::readVideoFrame(const abi::VideoFrame& frame, int track) {
  abi::VideoFrame copy = frame;
  // An invalid frame reaches only the frame callback, leaving the last time and the kept picture
  // as they were.
  if (!frame.isValid()) {
    callFrameCallback(copy, track);
    return true;
  }
  video_time_ = frame.timestamp();
  {
    // Released before filterFrame, so filtering never runs under video_mutex_.
    std::lock_guard lock(video_mutex_);
    last_video_frame_ = frame;
    last_video_track_ = track;
  }
  filterFrame(copy, track, video_track_);
  return true;
}

bool MediaControlPush::readAudioFrame(const abi::AudioFrame& frame, int track) {
  abi::AudioFrame copy = frame;
  if (!frame.isValid()) {
    callFrameCallback(copy, track);
    return true;
  }
  audio_time_ = frame.timestamp();
  filterFrame(copy, track, audio_track_);
  return true;
}

bool MediaControlPush::readSubtitleFrame(const abi::SubtitleFrame& frame, int track) {
  if (frame.isValid()) subtitle_time_ = frame.timestamp();
  abi::SubtitleFrame copy = frame;
  {
    // Held during the call: the destructor takes the same mutex to clear the callback, and so
    // waits for one still running.
    std::lock_guard lock(subtitle_cb_mutex_);
    if (subtitle_cb_) subtitle_cb_(copy, track);
  }
  std::shared_ptr<SubtitleRenderer> renderer;
  {
    // The copied handle keeps the renderer alive through addFrame if another thread replaces it
    // meanwhile.
    std::lock_guard lock(subtitle_mutex_);
    renderer = subtitle_renderer_;
  }
  if (renderer && copy.isValid()) renderer->addFrame(copy);
  return true;
}

void MediaControlPush::onVideoFrame(abi::VideoFrame& frame, int) {
  // An empty frame given to present() is how stopReaders clears the picture, so none may pass from
  // here.
  if (!frame.isValid()) return;
  abi::RenderStatistics statistics;
  present(frame, &statistics);
  presented_.add(1);
}

void MediaControlPush::onAudioFrame(abi::AudioFrame&, int) {}

bool MediaControlPush::onAudioReaderStatus(abi::MediaStatus, abi::MediaStatus) { return true; }

bool MediaControlPush::onAudioReaderEvent(const abi::MediaEvent&) { return false; }

}  // namespace zel
