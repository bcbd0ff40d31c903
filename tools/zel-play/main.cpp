// zel-play: plays a file or URL through the player's C table (zelPlayerAPI) in real time, drawing its video
// into an offscreen OpenGL frame buffer on this thread (with --window: into a window of its own, shown
// after each picture; with --no-video: nowhere) and its audio into the first audio back-end that opens
// ("null" when no sound device works). With --first-frame it ends at the first decoded picture, printing
// "first picture after T ms" (from the program's start), for measuring the start of playback. The player's status line is on (log.status 2, unless
// ZEL_LOG_STATUS says otherwise); the picture drawn at mid-duration is written to zel-play-mid.png (or the
// PNG file named second), and one summary line closes the output:
//   "played P s in W s: N frames presented, D dropped" (without drawing, N counts the pictures decoded)
// A medium that cannot be opened gives one line on standard error and exit status 1 (as does a failure
// while playing, after the summary); wrong arguments 2.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "draw_target.h"
#include "terminal.h"
#include "zel/c_api.h"
#include "zel/c_frame.h"
#include "zel/c_media_info.h"
#include "zel/c_player.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStatePlaying = 1;
constexpr int kStateStopped = 0;
constexpr int kStatusEnd = 0x40;
constexpr int kStatusPrepared = 0x100;
constexpr int kStatusInvalid = static_cast<int>(0x80000000u);
constexpr int kPixelRgba = 9;
// Opening gives up after this long (a URL that never answers).
constexpr auto kOpenTimeout = std::chrono::seconds(30);

// What the player's threads report to the drawing thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool prepared = false;
  bool redraw = false;
  int status = 0;
  std::atomic<long long> decoded{0};
  bool decodedAny = false;  // under mutex; raised with the first decoded picture

  void update(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
  // The end of the media, or a failure after opening (the player then stops without an end).
  bool finished() {
    std::lock_guard lock(mutex);
    return (status & (kStatusEnd | kStatusInvalid)) != 0;
  }
  bool failed() {
    std::lock_guard lock(mutex);
    return (status & kStatusInvalid) != 0;
  }
};

void onRedraw(void*, void* opaque) {
  auto* s = static_cast<Shared*>(opaque);
  s->update([s] { s->redraw = true; });
}
bool onStatus(int status, void* opaque) {
  auto* s = static_cast<Shared*>(opaque);
  s->update([s, status] { s->status = status; });
  return true;
}
bool onPrepared(int64_t, bool*, void* opaque) {
  auto* s = static_cast<Shared*>(opaque);
  s->update([s] { s->prepared = true; });
  return true;
}
// Counts the decoded pictures (not the stream markers) and hands every frame on unchanged.
int onVideoFrame(zelVideoFrameAPI** frame, int, void* opaque) {
  zelVideoFrameAPI* f = *frame;
  if (f && f->width(f->object, 0) > 0 && std::isfinite(f->timestamp(f->object))) {
    auto* s = static_cast<Shared*>(opaque);
    if (s->decoded++ == 0) s->update([s] { s->decodedAny = true; });
  }
  return 0;
}
void* glEntry(const char* name, void* opaque) { return static_cast<zel_play::DrawTarget*>(opaque)->lookup(name); }

void deleteRgba(void** buf) {
  delete static_cast<std::vector<uint8_t>*>(*buf);
  *buf = nullptr;
}

// The frame takes the read-back rows as they are (no copy of the picture) and frees them with deleteRgba.
void savePicture(const zel_play::DrawTarget& gl, double time, const std::string& path) {
  auto* px = new std::vector<uint8_t>(gl.readRgba());
  zelVideoFrameAPI* picture = zelVideoFrameAPI_new(gl.width(), gl.height(), kPixelRgba);
  bool ok = false;
  if (picture && !px->empty()) {
    ok = picture->addBuffer(picture->object, px->data(), gl.width() * 4, px, &deleteRgba, 0) &&
         picture->save(picture->object, path.c_str(), nullptr, 1.0f);
  } else {
    delete px;
  }
  zelVideoFrameAPI_unref(&picture);
  std::printf("frame at %.3f s %s %s\n", time, ok ? "written to" : "could not be written to", path.c_str());
}

// The first video stream's picture size, 0 x 0 without video.
void videoSize(const zelMediaInfo* info, int* width, int* height) {
  *width = *height = 0;
  if (!info || info->videoCount <= 0) return;
  zelVideoCodecParameters codec{};
  ZEL_VideoStreamCodecParameters(&info->video[0], &codec);
  *width = codec.width;
  *height = codec.height;
}

struct Options {
  bool window = false;      // draw into a window of its own
  bool noVideo = false;     // draw nothing
  bool firstFrame = false;  // end at the first decoded picture
  std::string url, picturePath = "zel-play-mid.png";
};

// False on arguments that are not of the usage's form.
bool parseOptions(int argc, char** argv, Options* o) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--window") o->window = true;
    else if (a == "--no-video") o->noVideo = true;
    else if (a == "--first-frame") o->firstFrame = true;
    else if (a.rfind("--", 0) == 0) return false;
    else rest.push_back(a);
  }
  if (rest.empty() || rest.size() > 2 || (o->window && o->noVideo)) return false;
  o->url = rest[0];
  if (rest.size() == 2) o->picturePath = rest[1];
  return true;
}

struct PlayerDeleter {
  void operator()(zelPlayerAPI* p) const { zelPlayerAPI_delete(&p); }
};

}  // namespace

int main(int argc, char** argv) {
  const auto started = Clock::now();
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: zel-play [--window | --no-video] [--first-frame] FILE_OR_URL [PICTURE.png]\n");
    return 2;
  }
  const std::string& url = options.url;
  const std::string& picturePath = options.picturePath;
  if (!std::getenv("ZEL_LOG_STATUS")) ZEL_setGlobalOptionInt32("log.status", 2);
  // Not a terminal (a log, a test): one status line a line instead of one line rewritten.
  if (!zel_play::standardOutputIsTerminal()) ZEL_setGlobalOptionInt32("log.status_new_line", 1);

  std::unique_ptr<zelPlayerAPI, PlayerDeleter> player(zelPlayerAPI_new());
  if (!player) {
    std::fprintf(stderr, "zel-play: no player\n");
    return 1;
  }
  zelPlayerAPI* p = player.get();
  void* const obj = p->object;
  Shared shared;
  const char* backends[] = {"XAudio2", "DSound", "null", nullptr};
  p->setAudioBackends(obj, backends);
  p->onMediaStatusChanged(obj, zelMediaStatusChangedCallback{&onStatus, &shared});
  p->setRenderCallback(obj, zelRenderCallback{&onRedraw, &shared});
  p->onVideo(obj, zelVideoFrameCallback{&onVideoFrame, &shared});
  p->setMedia(obj, url.c_str());
  p->prepare(obj, 0, zelPrepareCallback{&onPrepared, &shared}, 0x2 /* FromStart */);
  {
    std::unique_lock lock(shared.mutex);
    const bool settled = shared.changed.wait_for(lock, kOpenTimeout, [&] {
      return (shared.status & kStatusInvalid) != 0 || (shared.prepared && (shared.status & kStatusPrepared) != 0);
    });
    if (!settled || (shared.status & kStatusInvalid) != 0) {
      lock.unlock();
      player.reset();
      std::fprintf(stderr, "zel-play: cannot open %s\n", url.c_str());
      return 1;
    }
  }
  const zelMediaInfo* info = p->mediaInfo(obj);
  const double duration = info ? static_cast<double>(info->duration) / 1000.0 : 0;
  int width = 0, height = 0;
  videoSize(info, &width, &height);
  std::printf("%s: %s, %d video, %d audio, %d subtitle streams, %.3f s\n", url.c_str(),
              info && info->format ? info->format : "?", info ? info->videoCount : 0, info ? info->audioCount : 0,
              info ? info->subtitleCount : 0, duration);

  std::unique_ptr<zel_play::DrawTarget> gl;
  zelGLRenderAPI api{};
  if (width > 0 && height > 0 && !options.noVideo) {
    std::string why;
    gl = options.window ? zel_play::makeWindowGL(width, height, &why) : zel_play::makeOffscreenGL(width, height, &why);
    if (gl) {
      api.type = 1;
      api.fbo = static_cast<int32_t>(gl->fbo());
      api.getProcAddress = &glEntry;
      api.opaque = gl.get();
      api.egl = api.opengl = api.opengles = -1;
      p->setRenderAPI(obj, &api, nullptr);
      p->setVideoSurfaceSize(obj, width, height, nullptr);
    } else {
      std::printf("no %s drawing: %s\n", options.window ? "window" : "offscreen", why.c_str());
    }
  }

  const auto t0 = Clock::now();
  p->setState(obj, kStatePlaying);
  long long presented = 0;
  double first = -1, last = -1;
  bool saved = false;
  for (;;) {
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return shared.redraw || (options.firstFrame && shared.decodedAny); });
      shared.redraw = false;
      if (options.firstFrame && shared.decodedAny) {
        lock.unlock();
        std::printf("first picture after %.1f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        player.reset();
        return 0;
      }
    }
    if (gl) {
      const double t = p->renderVideo(obj, nullptr);
      if (t >= 0 && t != last) {
        ++presented;
        if (first < 0) first = t;
        last = t;
        if (!saved && t >= duration / 2) {
          saved = true;
          savePicture(*gl, t, picturePath);
        }
        if (!gl->present()) std::fprintf(stderr, "zel-play: the window did not show a picture\n");
      }
    }
    if (shared.finished() && p->state(obj) == kStateStopped) break;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double played = gl ? (last >= first && first >= 0 ? last - first : 0) : duration;
  const long long decoded = shared.decoded.load();
  if (!gl) presented = decoded;  // nothing drawn: the pictures played are those decoded
  const bool failed = shared.failed();
  player.reset();  // stops the player's threads before the context goes
  std::printf("played %.3f s in %.3f s: %lld frames presented, %lld dropped\n", played, wall, presented,
              decoded > presented ? decoded - presented : 0);
  if (failed) {
    std::fprintf(stderr, "zel-play: playback of %s failed\n", url.c_str());
    return 1;
  }
  return 0;
}
