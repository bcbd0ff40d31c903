/*
 * Keeps subtitle events in arrival order behind one mutex, answers text queries by scanning them,
 * and creates renderers through a process-wide maker slot. Feeding and querying threads take the
 * same lock, and requestRender and text share the last time asked for. An installed maker is tried
 * first at each creation.
 */
#include "render/subtitle_renderer.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace zel {
namespace {

// Events kept at most; the oldest go first (a seek or a track change flushes the rest).
constexpr size_t kMaxEvents = 4096;

class PlainSubtitleRenderer final : public SubtitleRenderer {
 public:
  void addFont(const std::string&, const std::vector<uint8_t>&) override {}
  void setSize(int, int, int, int) override {}

  void addFrame(const abi::SubtitleFrame& frame) override {
    const auto format = frame.format();
    if (!frame.isValid() || (format != abi::SubtitleFrame::Text && format != abi::SubtitleFrame::ASS)) return;
    std::lock_guard lock(mutex_);
    // Making room before the append keeps the count at 4096 or less: event 4097 pushes out the one
    // that arrived first.
    if (events_.size() >= kMaxEvents) events_.pop_front();
    events_.push_back(frame);
  }

  void decodeClosedCaptions(const uint8_t*, size_t, double) override {}

  void flush() override {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  void requestRender(double seconds) override {
    std::lock_guard lock(mutex_);
    lastTime_ = seconds;
  }

  std::optional<abi::SubImageSet> images(double) override { return std::nullopt; }

  Text text(double seconds, int flags) override {
    std::lock_guard lock(mutex_);
    if (seconds < 0) seconds = lastTime_;
    lastTime_ = seconds;
    Text shown;
    bool any = false;
    for (const abi::SubtitleFrame& e : events_) {
      if (!e.contains(seconds)) continue;
      // An open-ended duration is a marker, not a length, so it is passed on unchanged as the end.
      const double end = e.duration() == abi::SubtitleFrame::kOpenEnded ? e.duration() : e.timestamp() + e.duration();
      // The span covers every matching event: 1 to 4 and 3 to 6, asked at 3.5, give 1 to 6.
      // Without `any` the initial zero start would win each min.
      shown.start = any ? std::min(shown.start, e.timestamp()) : e.timestamp();
      shown.end = any ? std::max(shown.end, end) : end;
      any = true;
      for (const std::string& line : e.text((flags & 1) != 0)) {
        if (!shown.text.empty()) shown.text += '\n';
        shown.text += line;
      }
    }
    return shown;
  }

 private:
  std::mutex mutex_;  // guards events_ and lastTime_ (text(true) fills a frame's plain lines once)
  std::deque<abi::SubtitleFrame> events_;
  double lastTime_ = 0;
};

std::atomic<SubtitleRendererMaker>& installedMaker() {
  static std::atomic<SubtitleRendererMaker> maker{nullptr};
  return maker;
}

}  // namespace

void setSubtitleRendererMaker(SubtitleRendererMaker maker) { installedMaker().store(maker); }

std::shared_ptr<SubtitleRenderer> makePlainSubtitleRenderer() { return std::make_shared<PlainSubtitleRenderer>(); }

std::shared_ptr<SubtitleRenderer> makeSubtitleRenderer() {
  if (SubtitleRendererMaker maker = installedMaker().load()) {
    // A maker that returns null falls through to the plain renderer, so callers still get an
    // object.
    if (std::shared_ptr<SubtitleRenderer> made = maker()) return made;
  }
  return makePlainSubtitleRenderer();
}

}  // namespace zel
