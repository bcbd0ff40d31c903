// The C player table's callback adapters.
#include "player/c_api/c_player_callbacks.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "player/c_api/c_callback.h"
#include "player/c_api/c_frame_tables.h"
#include "player/c_api/c_player_values.h"

using namespace zel::abi;

namespace zel::capi {
namespace {

// Fits each record type with function and opaque members. The snapshot record does not go through
// it, because there a null opaque is allowed.
template <typename Record>
bool isEmpty(const Record& record) {
  return isEmptyRecord(record.function, record.opaque);
}

// The frame protocol: a new table for the call, the application's replacement taken over, the call's
// own reference dropped.
template <typename Table, typename Frame, typename Function, typename Wrap, typename FrameOf, typename Unref>
int callWithTable(Function function, void* opaque, Frame& frame, int track, Wrap wrap, FrameOf frameOf,
                  Unref unref) {
  // The application may overwrite table through the pointer it is passed, so given keeps the
  // address that was wrapped. Comparing the two after the call is how a replacement is noticed.
  Table* table = wrap(frame);
  Table* const given = table;
  const int result = function(&table, track, opaque);
  if (table != given) {
    // Setting the pointer to null also counts as a replacement and leaves an empty Frame. The
    // frame is taken from the new table before unref drops the reference the application handed
    // over; the other order could read a released table.
    frame = table ? frameOf(table) : Frame();
    unref(&table);
  }
  // Runs with or without a replacement, so the reference made by wrap is dropped on both paths.
  // unref needs the address of a changeable pointer, and given is const, hence the copy.
  Table* own = given;
  unref(&own);
  return result;
}

}  // namespace

std::function<void()> callbackOf(zelCallback r) {
  if (isEmpty(r)) return {};
  return [r] { r.function(r.opaque); };
}

Player::TimeoutCallback callbackOf(zelTimeoutCallback r) {
  if (isEmpty(r)) return {};
  return [r](int64_t ms) { return r.function(ms, r.opaque); };
}

// keep is the library's own pointer, so what the application writes there reaches the library
// without a copy back.
Player::PrepareCallback callbackOf(zelPrepareCallback r) {
  if (isEmpty(r)) return {};
  return [r](int64_t position, bool* keep) { return r.function(position, keep, r.opaque); };
}

Player::StateCallback callbackOf(zelStateCallback r) {
  if (isEmpty(r)) return {};
  return [r](State state) { r.function(stateCode(state), r.opaque); };
}

// Yields the same function type as the zelMediaStatusCallback overload below; the record type
// alone picks between them. The old status arrives here too and is dropped.
Player::StatusCallback callbackOf(zelMediaStatusChangedCallback r) {
  if (isEmpty(r)) return {};
  return [r](MediaStatus, MediaStatus now) { return r.function(static_cast<int>(now), r.opaque); };
}

Player::StatusCallback callbackOf(zelMediaStatusCallback r) {
  if (isEmpty(r)) return {};
  return [r](MediaStatus was, MediaStatus now) {
    return r.function(static_cast<int>(was), static_cast<int>(now), r.opaque);
  };
}

std::function<void(void*)> callbackOf(zelRenderCallback r) {
  if (isEmpty(r)) return {};
  return [r](void* vo) { r.function(vo, r.opaque); };
}

// frame is a reference that callWithTable may assign to, so the library goes on with the
// application's replacement once the call returns.
Player::VideoFrameCallback callbackOf(zelVideoFrameCallback r) {
  if (isEmpty(r)) return {};
  return [r](VideoFrame& frame, int track) {
    return callWithTable<zelVideoFrameAPI>(r.function, r.opaque, frame, track, wrapVideoFrame, videoFrameOf,
                                           zelVideoFrameAPI_unref);
  };
}

Player::AudioFrameCallback callbackOf(zelAudioFrameCallback r) {
  if (isEmpty(r)) return {};
  return [r](AudioFrame& frame, int track) {
    return callWithTable<zelAudioFrameAPI>(r.function, r.opaque, frame, track, wrapAudioFrame, audioFrameOf,
                                           zelAudioFrameAPI_unref);
  };
}

Player::SeekCallback callbackOf(zelSeekCallback r) {
  if (isEmpty(r)) return {};
  return [r](int64_t result) { r.function(result, r.opaque); };
}

Player::SwitchCallback callbackOf(zelSwitchCallback r) {
  if (isEmpty(r)) return {};
  return [r](bool done) { r.function(done, r.opaque); };
}

Player::EventCallback callbackOf(zelMediaEventCallback r) {
  if (isEmpty(r)) return {};
  return [r](const MediaEvent& e) {
    // The two strings are borrowed from e, and the event itself lives on the stack. An application
    // that wants to keep either must copy it before its function returns.
    const zelMediaEvent event{e.error, e.category.c_str(), e.detail.c_str(), e.value1, e.value2};
    return r.function(&event, r.opaque);
  };
}

Player::LoopCallback callbackOf(zelLoopCallback r) {
  if (isEmpty(r)) return {};
  return [r](int count) { r.function(count, r.opaque); };
}

Player::SyncCallback callbackOf(zelSyncCallback r) {
  if (isEmpty(r)) return {};
  return [r] { return r.function(r.opaque); };
}

Player::SubtitleTextCallback callbackOf(zelSubtitleTextCallback r) {
  if (isEmpty(r)) return {};
  return [r](double start, double end, const std::vector<std::string>& lines) {
    // The array and the texts it points to last only for the call. The array has no closing null
    // pointer, so the count is what bounds it: two lines give two pointers and 2, no lines give a
    // null array and 0.
    std::vector<const char*> pointers;
    pointers.reserve(lines.size());
    for (const std::string& line : lines) pointers.push_back(line.c_str());
    r.function(start, end, pointers.empty() ? nullptr : pointers.data(), pointers.size(), r.opaque);
  };
}

// The path must come from malloc or a relative of it, as ZEL_strdup's result does, because free
// releases it. The copy is made first, since the text is gone afterwards.
std::string takeSnapshotPath(char* path) {
  if (!path) return {};
  std::string copy(path);
  std::free(path);
  return copy;
}

VideoPresenter::SnapshotPathCallback snapshotCallbackOf(zelSnapshotCallback r) {
  if (!r.function) return {};
  return [r](const SnapshotRequest* request, double frameTime) -> std::string {
    if (!request) {
      // The application is called even without a request, and its answer still goes through
      // takeSnapshotPath so that the string is freed; the path itself is discarded.
      takeSnapshotPath(r.function(nullptr, frameTime, r.opaque));
      return {};
    }
    // Starts zeroed and lives on the stack. data points at the library's pixels and is null when
    // the request has no buffer, so the application must not keep either pointer after returning.
    zelSnapshotRequest c{};
    c.data = request->data ? request->data->data() : nullptr;
    c.width = request->width;
    c.height = request->height;
    c.stride = request->stride;
    c.flag = request->flag;
    return takeSnapshotPath(r.function(&c, frameTime, r.opaque));
  };
}

}  // namespace zel::capi
