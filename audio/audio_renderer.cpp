// AudioRenderer: the device-buffer queue, playing, flushing, the playback clock, back-end choice, format
// negotiation and the controls.
//
// Locks, outermost first: playMutex (held by play() for its whole run; the control calls that reopen or
// replace the back-end take it after stopping play() the way flush() does), backendMutex (exclusive while
// the back-end is opened, closed or replaced; shared by flush, pause, timestamp and the controls),
// controlMutex (the processor and the volume state), queueLock (the spin lock over the queue and device
// writes), clockMutex (the filter and lastTimestamp), pauseMutex (a leaf around the pause flag and the
// device's pause). play() skips backendMutex: playMutex already keeps
// the back-end still for it.
#include "zel/audio_renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <thread>

#include "audio/audio_backend.h"
#include "audio/timestamp_filter.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/mem_buffer.h"
#include "core/nearly_equal.h"
#include "core/time_units.h"
#include "zel/log.h"

namespace zel::abi {

using audio::AudioBackend;

namespace {

// Bounds for the setters: setVolume() turns away channel numbers from 64 up, which would index
// past volumes, and the two buffer limits keep the byte product in openBackend() far inside 64
// bits before it is tested against INT32_MAX.
constexpr int kChannelVolumes = 64;
constexpr int kMaxBufferCount = 1024;
constexpr int kMaxBufferSamples = 1 << 20;
// A clock jump beyond this many milliseconds is taken by timestamp() as a real change of position
// and is neither smoothed nor held back.
constexpr int64_t kResyncMs = 500;

int64_t nowMs() { return nowNs() / 1000000; }

// Storage bytes of a sample format code (3 bytes are stored in 4).
int storageBytes(uint16_t code) {
  const int raw = code & AudioFormat::kSampleBytesMask;
  // Rounds up to a power of two: 3 gives 1, 2, 4 and returns 4. A code without size bits gives 0,
  // which setFormat() reads as the end of its search.
  int bytes = 1;
  while (bytes < raw) bytes *= 2;
  return raw == 0 ? 0 : bytes;
}

// The next, smaller sample format to try: planar to packed, f64 to f32, float to s32, integers halve
// (s16 to u8), u8 to none (no bytes).
uint16_t nextSampleFormat(uint16_t code) {
  // Dropping planar keeps the sample size, so the packed twin is tried before any precision is
  // lost. Planar f64 thus walks through f64, f32, s32, s16, u8 and then none.
  if (code & AudioFormat::kPlanarBit) return code & ~AudioFormat::kPlanarBit;
  if (code & AudioFormat::kFloatBit) return code == AudioFormat::F64 ? AudioFormat::F32 : AudioFormat::S32;
  const int bytes = storageBytes(code);
  if (bytes == 2) return AudioFormat::U8;
  // The unsigned bit is carried along while the size halves; from one byte, 1 / 2 gives 0 and the
  // chain ends.
  return static_cast<uint16_t>((code & AudioFormat::kUnsignedBit) | (bytes / 2));
}

// One buffer handed to the device. The shared pointer keeps the samples alive until the device has
// finished them; size lets waitFreeBuffer() settle a device that reports bytes, and duration is in
// microseconds, while pts is in milliseconds.
struct QueueEntry {
  std::shared_ptr<Buffer> buffer;
  int32_t size = 0;
  uint64_t offset = 0;
  int64_t pts = 0;
  int32_t duration = 0;
};

}  // namespace

// State and helpers behind the public class. play() feeds the queue through prefillSilence() and
// writeChunk(), flushSequence() and stopPlay() interrupt it through the flushing and generation
// counters, and the clock values written along the way are what timestamp() reads.
class AudioRenderer::Private {
 public:
  Private() { std::fill(std::begin(volumes), std::end(volumes), 1.0f); }

  // The queue ------------------------------------------------------------------------------------------

  void lock() {
    while (queueLock.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  // The release store pairs with the acquire exchange in lock(), so the next holder sees the queue
  // changes made here.
  void unlock() { queueLock.store(0, std::memory_order_release); }

  // Tells a running play() whether its work still counts. flushing covers an interruption in
  // progress; generation covers one that began and ended between two checks, when flushing is back
  // at 0 but the number no longer matches g.
  bool current(int64_t g) const { return flushing.load() == 0 && generation.load() == g; }

  // head and tail count upwards and are reduced modulo the ring size only when a slot is touched,
  // so equal values mean empty and tail - head is the number of entries.
  bool queueEmpty() const { return head == tail; }
  void push(QueueEntry entry) {
    const uint64_t slots = ring.size();
    if (slots < 2) return;
    // One slot stays unused, so 17 slots hold 16 entries. A push into a full ring gives up the
    // oldest entry and its hold on the buffer.
    if (tail - head >= slots - 1) ring[head++ % slots] = QueueEntry{};
    ring[tail++ % slots] = std::move(entry);
  }
  // The caller checks queueEmpty() first; on an empty ring this would hand out a blank entry and
  // move head past tail.
  QueueEntry pop() {
    QueueEntry e = std::move(ring[head % ring.size()]);
    ring[head % ring.size()] = QueueEntry{};
    ++head;
    return e;
  }
  QueueEntry& front() { return ring[head % ring.size()]; }

  // Queue lock held.
  void resetQueueLocked() {
    // A negative nextPts is the mark that makes the next play() call prefillSilence() before it
    // writes sound.
    nextPts = -1;
    while (!queueEmpty()) pop();
    queuedCount = 0;
  }
  void resetQueue() {
    lock();
    resetQueueLocked();
    unlock();
  }

  // Takes back the buffers the device has finished; queue lock held. timeoutMs < 0 waits for ever (the
  // writer, whom wakeWriter frees); otherwise 0 finished buffers in that time counts as a stall.
  bool waitFreeBuffer(int64_t g, bool abortable, int timeoutMs, bool* stalled = nullptr) {
    // With nothing in flight there is nothing to wait for, and front() below needs an entry.
    if (queueEmpty()) return true;
    int n = 0;
    if (abortable) {
      // Announced before the last look at the generation; a flush bumps it before it looks here, so
      // either the writer sees the flush or the flush wakes the writer.
      writerWaiting = true;
      if (!current(g)) {
        writerWaiting = false;
        return false;
      }
      n = backend->waitForFreeBuffer(front().size, timeoutMs);
      writerWaiting = false;
      // Interrupted during the wait: the entries stay as they are, since the flush settles the
      // queue itself once it gets the lock.
      if (!current(g)) return false;
    } else {
      // The path of flushSequence(), which has raised flushing itself; a check of current() here
      // would end its drain at once.
      n = backend->waitForFreeBuffer(front().size, timeoutMs);
    }
    if (n == 0 && stalled) *stalled = true;
    // A negative answer counts finished bytes instead of buffers. With entries of 1024 bytes,
    // -3000 releases two of them, and the remaining 952 bytes are dropped because they do not
    // cover a whole entry.
    if (n < 0) {
      int64_t bytes = -static_cast<int64_t>(n);
      while (!queueEmpty() && front().size > 0 && bytes >= front().size) {
        bytes -= front().size;
        pop();
        --queuedCount;
      }
    }
    // The device may report more finished buffers than there are entries, hence the second
    // condition.
    for (int i = 0; i < n && !queueEmpty(); ++i) {
      pop();
      --queuedCount;
    }
    return true;
  }

  // Queue lock held. Returns the entry's duration in microseconds, 0 when it was not queued.
  int64_t queueBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t size, int64_t pts,
                      int64_t duration, int64_t g) {
    // A 0 from here makes writeChunk() stop the play, so a flush that came before the lock was
    // taken ends it without touching the device.
    if (!current(g)) return 0;
    if (!waitFreeBuffer(g, true, -1)) {
      if (current(g)) {
        std::clog << LogLevel::Warning << "ao backend maybe not open" << std::endl;
        resetQueueLocked();
      }
      return 0;
    }
    // The duration is media time, not device time: 10 ms of output at tempo 2 covers 20 ms of the
    // source, so 20000 is stored. A positive duration from the caller is kept as given.
    if (duration <= 0) duration = static_cast<int64_t>(format.durationForBytes(size) * 1000000.0 * tempo.load());
    // The entry keeps 32 bits, which is room for about 35 minutes in microseconds.
    if (duration > INT32_MAX) duration = INT32_MAX;
    push({buffer, static_cast<int32_t>(size), offset, pts, static_cast<int32_t>(duration)});
    return duration;
  }

  // Fills the device with bufferCount silent buffers and sets the clock values from pts, so that
  // real sound is queued behind a full lead. It takes the queue lock anew for each buffer and
  // tests the generation each time, which lets a flush step in between two writes. False means no
  // back-end, an interruption, no memory or a device failure.
  bool prefillSilence(int64_t pts, int64_t g) {
    if (!backend) return false;
    // Unsigned samples rest at mid-scale, 0x80 for 8 bits; signed and float samples are silent as
    // zero bytes.
    const uint8_t fill = format.isUnsigned() ? 0x80 : 0;
    lock();
    if (!current(g)) {
      unlock();
      return false;
    }
    backend->play();
    unlock();
    const int32_t bytes = backend->bufferBytes;
    // Whole milliseconds, cut off: 256 samples at 48000 Hz last 5.33 ms and count as 5, so 16
    // buffers move nextPts on by 80.
    const int64_t d = static_cast<int64_t>(format.durationForBytes(static_cast<uint64_t>(bytes)) * 1000.0);
    writtenEnd = pts;
    nextPts = pts;
    for (int32_t i = 0; i < backend->bufferCount; ++i) {
      auto silence = MemBuffer::create(bytes);
      if (!silence) {
        std::clog << LogLevel::Warning << "AudioRenderer: no memory for a silent buffer of " << bytes << " bytes"
                  << std::endl;
        return false;
      }
      std::fill_n(silence->data(), bytes, fill);
      writtenEnd += d;
      nextPts += d;
      lock();
      if (!current(g)) {
        unlock();
        return false;
      }
      playbackEndAbs = nowMs() + d;
      if (!backend->write(silence->constData(), static_cast<size_t>(bytes))) {
        unlock();
        return false;
      }
      push({silence, bytes, 0, pts, 0});
      ++queuedCount;
      unlock();
    }
    lock();
    if (current(g) && backend->play()) {
      // The pause state is applied after the start, because starting the device would otherwise
      // undo a pause() made earlier. pauseMutex is taken inside the queue lock, as the lock order
      // allows.
      std::lock_guard pauseLock(pauseMutex);
      backend->pause(paused);
      unlock();
      return ready;
    }
    unlock();
    return false;
  }

  // Writes one queued chunk of buf; false stops the play. Queue lock taken here.
  bool writeChunk(const std::shared_ptr<Buffer>& buf, uint64_t offset, uint64_t size, int64_t& pts,
                  int64_t& duration, int64_t g, bool last) {
    // pts and duration are carried from chunk to chunk: pts moves on by the whole milliseconds of
    // this one, and duration returns the value found, so the next chunk of equal size need not
    // compute it again.
    lock();
    const int64_t dur = queueBuffer(buf, offset, size, pts, duration, g);
    // Covers an interrupted wait as well as a chunk too short to last a microsecond.
    if (dur < 1) {
      unlock();
      return false;
    }
    pts += dur / 1000;
    nextPts = pts;
    // The estimated wall-clock end of this chunk, which timestamp() uses when the device reports
    // no delay.
    playbackEndAbs = nowMs() + dur / 1000;
    if (!backend->write(buf->constData() + offset, static_cast<size_t>(size))) {
      if (last) std::clog << LogLevel::Warning << "failed to queueBuffer or write data" << std::endl;
      unlock();
      return false;
    }
    ++queuedCount;
    // Moved only after the device has accepted the data, whereas nextPts was already set before
    // the write.
    writtenEnd = pts;
    unlock();
    duration = dur;
    return true;
  }

  // Cuts a processed frame into device buffers. With 10000 bytes and buffers of 4096, two full
  // chunks go out and then one of 1808. A frame without bytes writes nothing and just makes sure
  // that the device is playing.
  bool playConverted(const AudioFrame& out, int64_t g) {
    const AudioFormat& f = out.format();
    if (f.sampleRate() <= 0 || f.channels() <= 0 || f.sampleFormat() == AudioFormat::Unknown) return false;
    // The device was opened for format, so samples laid out otherwise would come out as noise.
    // This can happen while setFormat() has already given the processor a new output format but
    // has not yet stopped the play.
    if (!(f == format)) {
      std::clog << LogLevel::Warning << "AudioRenderer: the processor gave " << f << " instead of " << format
                << std::endl;
      return false;
    }
    int64_t pts = zel::secondsToMs(out.timestamp());
    const std::shared_ptr<Buffer> buf = out.buffer(0);
    // A negative size becomes 0; converted directly to unsigned it would turn into an enormous
    // length.
    const uint64_t total = static_cast<uint64_t>(std::max(0, out.validSize()));
    if (!buf || !buf->constData() || buf->size() < total) return false;
    const uint64_t chunk = static_cast<uint64_t>(backend->bufferBytes);
    // A chunk of 0 would never advance offset in the loop below.
    if (chunk == 0) return false;
    uint64_t offset = 0;
    int64_t duration = 0;
    while (total - offset >= chunk) {
      if (!writeChunk(buf, offset, chunk, pts, duration, g, false)) return false;
      offset += chunk;
    }
    if (offset < total) {
      // The remainder is shorter than a full chunk, so -1 asks queueBuffer() to work out its
      // duration from its own size.
      int64_t tail = -1;
      if (!writeChunk(buf, offset, total - offset, pts, tail, g, true)) return false;
    }
    lock();
    const bool ok = current(g) && backend->play();
    unlock();
    return ok;
  }

  // flush() without its lock on the back-end: wake the writer, drop what is queued.
  void flushSequence() {
    // Both counters change before the queue lock is requested, so a play() in progress fails its
    // next current() test. flushing drops again at the end, while the new generation stays and
    // keeps that play() stale.
    ++flushing;
    ++generation;
    const bool open = ready && backend;
    // Only a waiting writer is woken: an unused wake would count as a finished buffer below.
    if (open && writerWaiting) backend->wakeWriter();
    // A waiting writer holds this lock while it sits in the device, so the wake above has to come
    // first or this would spin without end.
    lock();
    if (open) {
      backend->flush();
      // A paused device finishes nothing; a stalled one no more. Their buffers are dropped unplayed.
      if (!paused) {
        // Four buffer lengths, but at least 100 ms: 256 samples at 48000 Hz give 21 and are raised
        // to 100, 4096 samples at 44100 Hz give 371.
        const int stallMs = std::max(100, static_cast<int>(4 * bufferSeconds() * 1000));
        bool stalled = false;
        while (queuedCount > 0 && !queueEmpty() && !stalled) waitFreeBuffer(0, false, stallMs, &stalled);
      }
    }
    resetQueueLocked();
    if (open) backend->resetFreeBuffers(true);
    {
      // With lastTimestamp at 0, timestamp() skips both its resync test and its rule against going
      // back, so a seek to an earlier position is reported straight away.
      std::lock_guard clock(clockMutex);
      lastTimestamp = 0;
      if (filter) filter->reset();
    }
    unlock();
    --flushing;
  }

  // Length of one buffer by the current settings, 0 while no sample rate is known, which also
  // avoids the division by zero.
  double bufferSeconds() const {
    return format.sampleRate() > 0 ? static_cast<double>(bufferSamples) / format.sampleRate() : 0.0;
  }

  // Stops a running play() and keeps the next one out until the lock is released.
  std::unique_lock<std::mutex> stopPlay() {
    // Works like the start of flushSequence(): the counters make a running play() give up and the
    // wake frees it from the device, so the mutex below comes free soon.
    ++flushing;
    ++generation;
    if (ready && backend && writerWaiting) backend->wakeWriter();
    std::unique_lock lock(playMutex);
    // Lowered only once playMutex is held. A play() that slipped in before this thread got the
    // mutex therefore saw flushing above 0 and returned false.
    --flushing;
    return lock;
  }

  // Back-end open and close: playMutex and backendMutex held ------------------------------------------

  bool openBackend() {
    {
      std::lock_guard clock(clockMutex);
      filter = audio::makeTimestampFilter(audio::clockFilterKind(globalConfig().audioClockFilter.get()));
    }
    // Controls called from here on skip the device until it is open again.
    ready = false;
    lock();
    resetQueueLocked();
    // One slot more than buffers, so every buffer in flight keeps its entry.
    ring.assign(static_cast<size_t>(bufferCount) + 1, QueueEntry{});
    // Slots are found modulo the ring size, so positions counted for the old size mean nothing in
    // the new ring.
    head = tail = 0;
    unlock();
    if (!backend) return false;
    if (!format.isValid()) {
      std::clog << LogLevel::Warning << "AudioRenderer: cannot open " << format << std::endl;
      return false;
    }
    // Example: s16 stereo with 256 samples takes 2 * 2 * 256 = 1024 bytes. The test divides
    // INT32_MAX by the count, which the setter keeps at 1 or more, so that the total of the
    // buffers fits 32 bits too.
    const int64_t bytes = static_cast<int64_t>(format.bytesPerSample()) * format.channels() * bufferSamples;
    if (bytes > INT32_MAX / bufferCount) {
      std::clog << LogLevel::Warning << "AudioRenderer: " << bufferCount << " buffers of " << bufferSamples
                << " samples of " << format << " are too large" << std::endl;
      return false;
    }
    // The back-end reads its geometry, format and device from these fields, so they are filled in
    // before open().
    backend->bufferBytes = static_cast<int32_t>(bytes);
    backend->bufferCount = bufferCount;
    backend->format = format;
    backend->device = device;
    if (!backend->open()) return false;
    std::clog << LogLevel::Info << "Using audio backend: " << backend->name() << std::endl;
    // Must precede the three calls below, which do nothing while ready is false. They hand over
    // settings made before the device was open, and the speed has to reach tempo before any
    // durations are computed.
    ready = true;
    applyVolume(masterVolumeNow(), -1);
    applyMute(muteNow());
    applySpeed(speed.load());
    return prefillSilence(0, generation.load());
  }

  // Returns false when there is no back-end or it fails to close. Setting started to 0 makes
  // timestamp() answer 0 until play() runs again.
  bool closeBackend() {
    started = 0;
    // Emptied before flushSequence(), which then finds no queued buffers and does not wait for the
    // device to finish them.
    resetQueue();
    if (!backend) {
      ready = false;
      return false;
    }
    flushSequence();
    // Cleared after the flush, because flushSequence() leaves the device alone when ready is
    // false.
    ready = false;
    if (!backend->close()) return false;
    backend->resetFreeBuffers(true);
    return true;
  }

  // Controls: backendMutex held (shared or exclusive) ----------------------------------------------------

  float masterVolumeNow() {
    std::lock_guard l(controlMutex);
    return masterVolume;
  }
  bool muteNow() {
    std::lock_guard l(controlMutex);
    return mute;
  }

  // Decides who scales the sound, the device or the processor, and keeps the gain from being
  // applied twice. The device takes just the master volume; when it does, the processor is set to
  // 1.
  void applyVolume(float v, int channel) {
    if (!ready || !backend) return;
    std::lock_guard l(controlMutex);
    if (!audioProcessor) return;
    if (deviceFeatures.load() & DeviceFeature::Volume) {
      if (channel < 0 && backend->setVolume(v)) {
        audioProcessor->volume(1.0f, -1);
        volumeOnDevice = true;
        return;
      }
      // A channel volume needs the processor. With master 0.5 on the device and channel 1 set to
      // 0.2, the processor first receives 0.5, the device goes back to 1, and then channel 1
      // becomes 0.2. A device that refused the master volume is put back to 1 the same way.
      if (channel >= 0 && volumeOnDevice) audioProcessor->volume(masterVolume, -1);
      backend->setVolume(1.0f);
    }
    audioProcessor->volume(v, channel);
    volumeOnDevice = false;
  }

  void applyMute(bool m) {
    if (!ready || !backend) return;
    std::lock_guard l(controlMutex);
    if (processor) audioProcessor->mute(m);
  }

  // Without a ready back-end or a processor tempo stays unchanged, so the clock keeps to the rate
  // really in use; openBackend() calls this again with the stored speed.
  void applySpeed(float s) {
    if (!ready || !backend) return;
    std::lock_guard l(controlMutex);
    if (!audioProcessor) return;
    audioProcessor->tempo(s);
    tempo = s;
  }

  // State ------------------------------------------------------------------------------------------------

  std::atomic<bool> ready{false};
  std::atomic<bool> paused{false};
  std::mutex pauseMutex;  // a leaf: the flag and the device's pause change together under it
  bool mute = false;             // controlMutex
  bool volumeOnDevice = false;   // controlMutex
  float masterVolume = 1.0f;     // controlMutex
  float volumes[kChannelVolumes];  // controlMutex
  std::atomic<float> speed{1.0f};
  std::atomic<float> tempo{1.0f};  // what the processor was given
  AudioFormat format;           // written with playMutex held, by the control thread
  AudioFormat requestedFormat;  // control thread
  std::atomic<int32_t> bufferCount{16};
  std::atomic<int32_t> bufferSamples{256};
  std::atomic<int32_t> deviceFeatures{0};
  std::string device;  // control thread
  // Set by setDevice() and used up by the next setFormat(), which closes the back-end so that it
  // opens on the new device.
  std::atomic<bool> reopen{false};
  std::unique_ptr<AudioBackend> backend;
  std::vector<std::string> backendNames;
  // writtenEnd and nextPts are media time in milliseconds, playbackEndAbs is on the nowMs() clock;
  // the two kinds must not be mixed.
  std::atomic<int64_t> writtenEnd{0};
  std::atomic<int64_t> nextPts{-1};
  std::atomic<int64_t> playbackEndAbs{0};
  mutable std::atomic<int64_t> lastTimestamp{0};
  std::unique_ptr<audio::TimestampFilter> filter;  // clockMutex
  // Turns 1 at a play() that finds nextPts already set, and 0 when the back-end closes.
  std::atomic<int32_t> started{0};
  std::atomic<int64_t> generation{0};
  std::atomic<int32_t> flushing{0};
  std::atomic<int32_t> queueLock{0};
  // Raised after a successful write and lowered as the device finishes buffers; the drain in
  // flushSequence() runs until it reaches 0.
  std::atomic<int32_t> queuedCount{0};
  std::atomic<bool> writerWaiting{false};
  // The default of 16 buffers and the one slot that stays free; openBackend() sizes it anew.
  std::vector<QueueEntry> ring = std::vector<QueueEntry>(17);  // queueLock
  uint64_t head = 0;
  uint64_t tail = 0;
  FrameProcessor<AudioFrame>::Ptr processor;  // controlMutex
  AudioProcessor* audioProcessor = nullptr;  // the same object, for its settings
  std::mutex playMutex;
  mutable std::shared_mutex backendMutex;
  mutable std::mutex controlMutex;
  mutable std::mutex clockMutex;
};

AudioRenderer::AudioRenderer() : d_(std::make_unique<Private>()) {
  const std::vector<std::string> names = backendsAvailable();
  std::string text = "Registered audio backends: ";
  for (const std::string& n : names) text += n + " ";
  std::clog << LogLevel::Info << text << std::endl;
  setBackends(names);
}

AudioRenderer::~AudioRenderer() {
  // Closed while the ring still exists: the queued buffers go with d_ after this body, so a device
  // still reading them is shut first.
  if (d_->backend) d_->backend->close();
  std::lock_guard l(d_->controlMutex);
  d_->processor.reset();
}

std::vector<std::string> AudioRenderer::backendsAvailable() {
  audio::registerBuiltinAudioBackends();
  return audio::registeredAudioBackends();
}

// Takes the first name in the list that can be created and reports itself available, so the order
// is the preference. The new back-end is not opened here; that is left to setFormat(). An
// unchanged list returns early and does not disturb the playback.
void AudioRenderer::setBackends(const std::vector<std::string>& names) {
  Private& d = *d_;
  if (names == d.backendNames) return;
  auto playing = d.stopPlay();
  std::unique_lock lock(d.backendMutex);
  d.backendNames = names;
  if (d.backend) {
    if (d.ready) {
      d.closeBackend();
      // Forgotten so that setFormat() with the same format as before does not return early but
      // opens the new back-end.
      d.format = AudioFormat();
    } else {
      d.backend->close();
    }
    d.backend.reset();
  }
  for (const std::string& name : names) {
    std::unique_ptr<AudioBackend> b = audio::createAudioBackend(name);
    if (!b) std::clog << LogLevel::Warning << "audio back-end '" << name << "' is not registered" << std::endl;
    if (b && b->available) {
      d.backend = std::move(b);
      break;
    }
  }
  // Choices made through setDeviceFeatures() are replaced by whatever the new back-end supports.
  d.deviceFeatures = d.backend ? d.backend->supportedFeatures : 0;
}

const std::vector<std::string>& AudioRenderer::backends() const { return d_->backendNames; }

std::string AudioRenderer::backend() const {
  std::shared_lock lock(d_->backendMutex);
  return d_->backend ? d_->backend->name() : std::string();
}

void AudioRenderer::setDevice(const std::string& id) {
  d_->device = id;
  // An open device keeps playing until the next setFormat(). When nothing is open, no flag is
  // needed, as openBackend() reads the device name anyway.
  d_->reopen = d_->ready.load();
}

// Finds a format near the request that the back-end accepts, sets the processor to produce it and
// reopens the device if needed. The result is the format in use, which may differ from the
// request, or an empty one on failure.
AudioFormat AudioRenderer::setFormat(const AudioFormat& requested, bool* changed) {
  Private& d = *d_;
  if (d.reopen.exchange(false) && d.ready) {
    auto playing = d.stopPlay();
    std::unique_lock lock(d.backendMutex);
    d.closeBackend();
    // Without this the comparison below would find the format unchanged and leave the device
    // closed.
    d.format = AudioFormat();
  }
  if (requested == d.format) return requested;
  d.requestedFormat = requested;
  if (!d.backend) {
    auto playing = d.stopPlay();
    d.format = AudioFormat();
    std::clog << LogLevel::Warning << "no audio backend" << std::endl;
    return AudioFormat();
  }
  // An invalid request is the way to close the renderer; it is stored and handed back as it came.
  if (!requested.isValid()) {
    auto playing = d.stopPlay();
    std::unique_lock lock(d.backendMutex);
    d.closeBackend();
    d.format = requested;
    if (changed) *changed = false;
    return requested;
  }

  AudioFormat candidate = requested;
  if (!d.backend->isSupported(candidate.channelMap())) candidate.setChannelMap(AudioFormat::Stereo);
  // Nothing is smaller than 8 bits, so a one-byte request that fails gets a second search from f32
  // downwards: f32, s32, s16, u8. An s16 request goes to u8 and then fails, without a second
  // round.
  bool retryFromFloat = candidate.bytesPerSample() == 1;
  uint16_t code = candidate.sampleFormat();
  while (!d.backend->isSupported(candidate) &&
         !d.backend->isSupported(static_cast<AudioFormat::SampleFormat>(code))) {
    code = nextSampleFormat(code);
    if (storageBytes(code) == 0) {
      if (!retryFromFloat) {
        std::clog << LogLevel::Warning << "No sample format found" << std::endl;
        // Nothing can be opened: the renderer closes, and the same request later tries again.
        auto playing = d.stopPlay();
        std::unique_lock lock(d.backendMutex);
        d.closeBackend();
        candidate.setSampleFormat(static_cast<AudioFormat::SampleFormat>(code));
        d.format = candidate;
        if (changed) *changed = false;
        return AudioFormat();
      }
      retryFromFloat = false;
      code = AudioFormat::F32;
    }
    candidate.setSampleFormat(static_cast<AudioFormat::SampleFormat>(code));
    code = candidate.sampleFormat();
  }

  {
    std::lock_guard l(d.controlMutex);
    // Made once and kept across reopenings, so later calls just change its output format.
    if (!d.processor) {
      auto p = FrameProcessor<AudioFrame>::create(nullptr);
      auto* audioProcessor = dynamic_cast<AudioProcessor*>(p.get());
      if (!audioProcessor) {
        std::clog << LogLevel::Warning << "AudioRenderer: no audio processor can be made" << std::endl;
        if (changed) *changed = false;
        return AudioFormat();
      }
      d.processor = std::move(p);
      d.audioProcessor = audioProcessor;
    }
    d.processor->outFormat(candidate);
  }
  std::clog << LogLevel::Info << "AudioRenderer format: " << candidate << ", requested: " << requested << std::endl;
  // Different requests can lead to one device format, for instance f64 and f32 on a device that
  // takes f32 at most; the open device is then kept and the sound runs on.
  if (candidate == d.format && d.ready) {
    if (changed) *changed = false;
    return candidate;
  }
  auto playing = d.stopPlay();
  std::unique_lock lock(d.backendMutex);
  // Written after stopPlay(), since play() compares against format without a further lock.
  d.format = candidate;
  std::clog << LogLevel::Info << "AudioRenderer format changed and reinitialize" << std::endl;
  d.closeBackend();
  const bool ok = d.openBackend();
  if (changed) *changed = ok;
  return ok ? candidate : AudioFormat();
}

const AudioFormat& AudioRenderer::requestedFormat() const { return d_->requestedFormat; }
const AudioFormat& AudioRenderer::format() const { return d_->format; }

bool AudioRenderer::isSupported(const AudioFormat& format) const {
  std::shared_lock lock(d_->backendMutex);
  return d_->backend && d_->backend->isSupported(format);
}

void AudioRenderer::setVolume(float v, int channel) {
  Private& d = *d_;
  // Written this way round so that NaN is refused together with negative values.
  if (!(v >= 0)) return;
  if (channel >= kChannelVolumes) {
    std::clog << LogLevel::Warning << "AudioRenderer: no volume for channel " << channel << std::endl;
    return;
  }
  {
    std::lock_guard l(d.controlMutex);
    if (channel < 0) {
      d.masterVolume = v;
      // A master volume overwrites the channel volumes set before it.
      std::fill(std::begin(d.volumes), std::end(d.volumes), v);
    } else {
      if (nearlyEqual(d.volumes[channel], v)) return;
      d.volumes[channel] = v;
    }
  }
  // Taken after controlMutex has been released, because the lock order puts backendMutex outside
  // it; applyVolume() takes controlMutex again by itself.
  std::shared_lock lock(d.backendMutex);
  d.applyVolume(v, channel);
}

float AudioRenderer::volume(int) const {
  std::lock_guard l(d_->controlMutex);
  return std::max(0.0f, d_->masterVolume);
}

void AudioRenderer::setMute(bool m) {
  Private& d = *d_;
  {
    std::lock_guard l(d.controlMutex);
    if (m == d.mute) return;
    d.mute = m;
  }
  // With no open device the flag is simply kept, and openBackend() applies it later.
  std::shared_lock lock(d.backendMutex);
  d.applyMute(m);
}

bool AudioRenderer::isMute() const {
  std::lock_guard l(d_->controlMutex);
  return d_->mute;
}

void AudioRenderer::setSpeed(float s) {
  Private& d = *d_;
  // Refuses 0, negative values, NaN and infinity; finite speeds beyond the limits are clamped
  // below instead.
  if (!(s > 0) || !std::isfinite(s)) {
    std::clog << LogLevel::Warning << "AudioRenderer: speed " << s << " ignored" << std::endl;
    return;
  }
  if (s < kMinSpeed || s > kMaxSpeed) {
    const float limited = std::clamp(s, kMinSpeed, kMaxSpeed);
    std::clog << LogLevel::Warning << "AudioRenderer: speed " << s << " beyond " << kMinSpeed << " to " << kMaxSpeed
              << ", played at " << limited << std::endl;
    s = limited;
  }
  if (nearlyEqual(s, d.speed.load())) return;
  d.speed = s;
  std::shared_lock lock(d.backendMutex);
  d.applySpeed(s);
}

float AudioRenderer::speed() const { return d_->speed.load(); }

void AudioRenderer::setDeviceFeatures(DeviceFeature features) {
  // Bits the back-end lacks are masked out. The Volume bit is looked at when a volume is next
  // applied, so clearing it does not move the present gain.
  d_->deviceFeatures = features & supportedDeviceFeatures();
}

AudioRenderer::DeviceFeature AudioRenderer::deviceFeatures() const {
  return static_cast<DeviceFeature>(d_->deviceFeatures.load());
}

AudioRenderer::DeviceFeature AudioRenderer::supportedDeviceFeatures() const {
  std::shared_lock lock(d_->backendMutex);
  return static_cast<DeviceFeature>(d_->backend ? d_->backend->supportedFeatures : 0);
}

bool AudioRenderer::isReady() const { return d_->ready; }

// Sends one frame through the processor and writes what comes out. True means that the output so
// far was queued, not that it has been heard. The call can block in the device until a buffer is
// free; a flush ends it early with false.
bool AudioRenderer::play(const AudioFrame& frame) {
  Private& d = *d_;
  std::lock_guard playing(d.playMutex);
  if (!d.ready) return false;
  const int64_t g = d.generation.load();
  // g has just been read, so this mainly refuses to start while a flush or stopPlay() is under
  // way.
  if (!d.current(g)) return false;
  if (!frame.isValid()) {
    std::clog << LogLevel::Warning << "AudioRenderer: an invalid frame is not played" << std::endl;
    return false;
  }
  if (d.nextPts < 0)
    d.prefillSilence(zel::secondsToMs(frame.timestamp()), g);
  else
    d.started = 1;
  {
    // Held for the push and again for each pull, but not during device writes, so volume and mute
    // calls need not wait for a free buffer.
    std::lock_guard l(d.controlMutex);
    if (!d.processor->push(frame, 0)) return false;
  }
  // One pushed frame may yield no output yet or several frames, so the processor is emptied before
  // returning.
  for (;;) {
    AudioFrame out;
    {
      std::lock_guard l(d.controlMutex);
      if (!d.processor->pull(out)) break;
    }
    if (!d.playConverted(out, g)) return false;
  }
  return true;
}

// Plays raw bytes past the processor: they must already be in the device format and fit one device
// buffer, since nothing is converted or split here.
bool AudioRenderer::play(const uint8_t* data, uint64_t size, int64_t ptsMs) {
  Private& d = *d_;
  std::lock_guard playing(d.playMutex);
  if (!d.ready) return false;
  const int64_t g = d.generation.load();
  if (!d.current(g)) return false;
  if (!data || size == 0 || size > static_cast<uint64_t>(d.backend->bufferBytes)) {
    std::clog << LogLevel::Warning << "AudioRenderer: " << size << " raw bytes do not fit a device buffer of "
              << d.backend->bufferBytes << std::endl;
    return false;
  }
  if (d.nextPts < 0)
    d.prefillSilence(ptsMs, g);
  else
    d.started = 1;
  d.lock();
  // The queue entry holds a copy because the caller's memory need not outlast this call. If the
  // copy fails, dur is 0 and the result stays false.
  std::shared_ptr<MemBuffer> copy = MemBuffer::create(static_cast<int64_t>(size), data);
  const int64_t dur = copy ? d.queueBuffer(copy, 0, size, ptsMs, -1, g) : 0;
  bool result = false;
  if (dur > 0) {
    const int64_t ms = dur / 1000;
    d.nextPts = ptsMs + ms;
    d.playbackEndAbs = nowMs() + ms;
    if (d.backend->write(data, static_cast<size_t>(size))) {
      ++d.queuedCount;
      d.writtenEnd = ptsMs + ms;
      result = d.backend->play();
    }
  }
  d.unlock();
  return result;
}

void AudioRenderer::flush() {
  // Shared, and without playMutex: a flush has to be able to break into a play() that is blocked
  // in the device, and waiting for playMutex would prevent that.
  std::shared_lock lock(d_->backendMutex);
  d_->flushSequence();
}

void AudioRenderer::clear() {
  flush();
  // Drops what another thread may have queued after the flush finished, and marks the queue for
  // new silence.
  d_->resetQueue();
}

void AudioRenderer::pause(bool p) {
  Private& d = *d_;
  std::shared_lock lock(d.backendMutex);
  // The flag and the device change together under pauseMutex: two threads pausing and resuming at once,
  // or play() starting the device with the flag, leave the device as the flag says.
  std::lock_guard pauseLock(d.pauseMutex);
  d.paused = p;
  if (d.backend) d.backend->pause(p);
}

bool AudioRenderer::isPaused() const { return d_->paused; }

// The position being heard, in media milliseconds: the end of what was queued minus what the
// device has still to play. With nextPts 1000, a delay of 80 ms and tempo 1.5 that is 1000 - 120 =
// 880.
int64_t AudioRenderer::timestamp() const {
  Private& d = *d_;
  std::shared_lock lock(d.backendMutex);
  if (!d.backend || d.started == 0) return 0;
  // One caller at a time: the filter and lastTimestamp move together, so no answer is older than one given.
  std::lock_guard clock(d.clockMutex);
  const int64_t now = nowMs();
  const int64_t remaining = std::max<int64_t>(0, d.playbackEndAbs - now);
  const int64_t reported = d.backend->delay();
  // A device that reports no delay is replaced by the time left until the estimated end of the
  // last write, never below 0.
  const int64_t delay = reported <= 0 ? remaining : reported;
  const float tempo = d.tempo.load();
  int64_t pos = d.nextPts - static_cast<int64_t>(tempo * static_cast<float>(delay));
  const int64_t last = d.lastTimestamp;
  // A jump this large is passed on even when it goes back: from 5000 to 1000 the answer is 1000,
  // and the filter starts afresh so that old values do not pull on the new position.
  if (last > 0 && pos > 0 && std::llabs(pos - last) > kResyncMs) {
    std::clog << LogLevel::Debug << "AudioRenderer::timestamp resync: " << last << " -> " << pos << " (jump "
              << (pos - last) << "ms > " << kResyncMs << "ms)" << std::endl;
    if (d.filter) d.filter->reset();
    d.lastTimestamp = pos;
    return pos;
  }
  if (d.filter) pos = d.filter->filter(pos, now, tempo, last);
  // Small steps back are hidden: after 900, a computed 895 is answered with 900.
  const int64_t result = last > 0 ? std::max(last, pos) : pos;
  d.lastTimestamp = result;
  return result;
}

int AudioRenderer::bufferSamples() const { return d_->bufferSamples; }

void AudioRenderer::setBufferSamples(int samples) {
  if (samples < 1 || samples > kMaxBufferSamples) {
    std::clog << LogLevel::Warning << "AudioRenderer: " << samples << " samples per buffer refused (1 to "
              << kMaxBufferSamples << ")" << std::endl;
    return;
  }
  // An open device keeps the buffer size it was opened with; the new value reaches it at the next
  // openBackend(), while bufferSize() and bufferDuration() follow at once.
  d_->bufferSamples = samples;
}

int AudioRenderer::bufferCount() const { return d_->bufferCount; }

void AudioRenderer::setBufferCount(int count) {
  if (count < 1 || count > kMaxBufferCount) {
    std::clog << LogLevel::Warning << "AudioRenderer: " << count << " buffers refused (1 to " << kMaxBufferCount
              << ")" << std::endl;
    return;
  }
  // Takes effect at the next openBackend(), where the ring is resized along with it.
  d_->bufferCount = count;
}

int AudioRenderer::bufferSize() const {
  const AudioFormat& f = d_->format;
  if (!f.isValid()) return 0;
  const int64_t bytes = static_cast<int64_t>(d_->bufferSamples) * f.channels() * f.bytesPerSample();
  // 0 stands for a size beyond int as well as for a missing format.
  return bytes > INT32_MAX ? 0 : static_cast<int>(bytes);
}

int AudioRenderer::bufferSizeTotal() const {
  // Multiplied in 64 bits: 1024 buffers of 4 MiB make 4 GiB, which does not fit and gives 0.
  const int64_t total = static_cast<int64_t>(bufferSize()) * d_->bufferCount;
  return total > INT32_MAX ? 0 : static_cast<int>(total);
}

double AudioRenderer::bufferDuration() const { return d_->bufferSeconds(); }

void AudioRenderer::onCallback() {}

}  // namespace zel::abi
