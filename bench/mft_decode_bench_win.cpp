/*
 * Decodes one generated H.264 clip and a second of AAC along several paths in one process, then
 * prints medians and their ratios to a bare transform loop. Each path returns a Run that stays at
 * zero when its setup fails, so an absent decoder shows up as 0 in the report and not as an error.
 * The two bare loops share inputSample and feedAndDrain and differ in the pull callback they pass.
 * COM and Media Foundation have to be started before any path runs, and decoders are opened before
 * the clock starts.
 */
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/median.h"
#include "core/mem_buffer.h"
#include "mf/mft_codec_win.h"
#include "zel/audio_decoder.h"
#include "zel/audio_frame.h"
#include "zel/video_decoder.h"
#include "tests/support/host_shell.h"
#include "tests/support/mf_fixtures.h"

namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

// With an odd kRuns the median is one of the measured values, not a mean of two.
constexpr int kWidth = 1280, kHeight = 720, kFrames = 300, kRuns = 3;

// A type without a subtype gives GUID_NULL, which matches none of the formats compared here.
GUID subtypeOf(IMFAttributes* type) {
  GUID subtype = GUID_NULL;
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  return subtype;
}

// The thinnest codec that MFTCodec allows: the hooks accept what they are given and count outputs,
// so the time measured is that of the base class and the transform.
class BenchCodec final : public zel::abi::MFTCodec {
 public:
  int frames = 0;

 protected:
  bool onMFTCreated(IMFTransform*) override { return true; }
  // Hands on the packet's own buffer, so no copy or conversion is added to the figure.
  std::shared_ptr<zel::abi::Buffer> preprocess(const zel::abi::Packet& p) override { return p.buffer; }
  bool setInputTypeAttributes(IMFAttributes* t) override {
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    // Width goes in the upper 32 bits and height in the lower, here 1280 << 32 | 720. The cast
    // must come before the shift, because shifting a 32-bit int by 32 is undefined.
    return SUCCEEDED(t->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(kWidth) << 32 | kHeight));
  }
  bool setOutputTypeAttributes(IMFAttributes*) override { return true; }
  int getInputTypeScore(IMFAttributes* t) override { return subtypeOf(t) == MFVideoFormat_H264 ? 1 : -1; }
  // Prefers NV12, the subtype the bare video loop also sets, so both decode to the same layout.
  int getOutputTypeScore(IMFAttributes* t) override { return subtypeOf(t) == MFVideoFormat_NV12 ? 1 : -1; }
  bool onOutputTypeChanged(DWORD, const ComPtr<IMFMediaType>&) override { return true; }
  // Counts the sample without locking it; reading the pixels is no part of the measurement.
  bool onOutput(const ComPtr<IMFSample>&) override {
    ++frames;
    return true;
  }
};

struct Run {
  double seconds = 0;
  int frames = 0;
};

Run throughCodec(const zel::test::H264Fixture& clip) {
  struct Options : zel::abi::Property {} options;
  BenchCodec codec;
  Run run;
  // A failed open returns the zeroed Run, which fps() turns into 0.
  if (!codec.openCodec(zel::abi::MediaType::Video, MFVideoFormat_H264, options)) return run;
  const auto start = Clock::now();
  for (size_t i = 0; i < clip.accessUnits.size(); ++i) {
    zel::abi::Packet p;
    p.buffer = zel::MemBuffer::create(static_cast<int64_t>(clip.accessUnits[i].size()), clip.accessUnits[i].data());
    // Timestamps follow the 25 fps rate: unit 50 gets 2.0.
    p.pts = i / 25.0;
    codec.decodePacket(p);
    // Asks for up to 8 further outputs after each packet. The counter is compared as well, because
    // a true result without a new frame must also end the loop.
    for (int more = 0; more < 8; ++more) {
      const int before = codec.frames;
      if (!codec.processOutput() || codec.frames == before) break;
    }
  }
  // The end packet is sent before the clock is read, so frames it brings out count in both the
  // time and the total.
  codec.decodePacket(zel::abi::Packet::make(zel::abi::Packet::End));
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.frames = codec.frames;
  return run;
}

// The first transform the system lists for the input, activated; null when there is none.
ComPtr<IMFTransform> firstTransform(const GUID& category, const GUID& major, const GUID& subtype) {
  MFT_REGISTER_TYPE_INFO input{major, subtype};
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  ComPtr<IMFTransform> mft;
  // A failed call and an empty list both return the null pointer, which the callers test.
  if (FAILED(MFTEnumEx(category, 0x57, &input, nullptr, &activates, &count)) || !count) return mft;
  activates[0]->ActivateObject(IID_PPV_ARGS(&mft));
  // The caller owns the array and a reference to each entry: all entries are released, the
  // activated one too, and then the array itself is freed.
  for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
  CoTaskMemFree(activates);
  return mft;
}

// A bare loop's input: a new sample with a memory buffer holding a copy of the bytes.
ComPtr<IMFSample> inputSample(const std::vector<uint8_t>& bytes, LONGLONG time) {
  ComPtr<IMFSample> sample;
  MFCreateSample(&sample);
  ComPtr<IMFMediaBuffer> buffer;
  MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), &buffer);
  BYTE* data = nullptr;
  buffer->Lock(&data, nullptr, nullptr);
  std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  // A new memory buffer has a current length of 0, and writing through the locked pointer does not
  // change that. Without this call the transform would see an empty sample.
  buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
  // The sample takes its own reference, so the buffer outlives the local pointer.
  sample->AddBuffer(buffer.Get());
  sample->SetSampleTime(time);
  return sample;
}

// A bare loop's run: every unit in (outputs pulled while the transform refuses input, and after each),
// then the end and the drain. The seconds it took.
template <typename Pull>
double feedAndDrain(IMFTransform* mft, const std::vector<std::vector<uint8_t>>& units, LONGLONG step, Pull&& pull) {
  const auto start = Clock::now();
  for (size_t i = 0; i < units.size(); ++i) {
    // Sample times are in 100 ns units: with a step of 400000, unit 50 gets 20000000, which is 2
    // s. The sample is made inside the timed part, just as the decoder paths make their packets
    // there.
    const ComPtr<IMFSample> sample = inputSample(units[i], static_cast<LONGLONG>(i) * step);
    while (mft->ProcessInput(0, sample.Get(), 0) == MF_E_NOTACCEPTING) pull();
    // pull must empty the transform, returning only once ProcessOutput fails, normally because
    // more input is needed. A pull that stopped early could leave the retry loop above waiting on
    // a full transform.
    pull();
  }
  mft->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
  // The drain makes the transform give out the frames it still holds for reordering or delay;
  // without it the last pull would miss them and the frame count would fall short.
  mft->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
  pull();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same clip through the "MFT" video decoder (frames taken as a reader takes them); with copy "2" a
// frame's planes are its own copies.
Run throughDecoder(const zel::test::H264Fixture& clip, const char* copy) {
  Run run;
  zel::abi::VideoCodecParameters p;
  p.codec = "h264";
  p.width = kWidth;
  p.height = kHeight;
  p.format = zel::abi::PixelFormat::yuv420p;
  auto decoder = zel::abi::VideoDecoder::create("MFT", &p);
  if (!decoder) return run;
  // Parameters and the copy mode are set before open, while the decoder is still being configured.
  decoder->set(p);
  decoder->set("copy", copy);
  if (!decoder->open()) return run;
  zel::abi::VideoFrame frame;
  // One packet may yield no frame or several, so take is repeated until its result is no longer
  // positive.
  auto takeAll = [&] {
    while (decoder->take(&frame) > 0) ++run.frames;
  };
  const auto start = Clock::now();
  for (size_t i = 0; i < clip.accessUnits.size(); ++i) {
    zel::abi::Packet packet;
    packet.buffer = zel::MemBuffer::create(static_cast<int64_t>(clip.accessUnits[i].size()), clip.accessUnits[i].data());
    packet.pts = i / 25.0;
    decoder->decode(packet);
    takeAll();
  }
  decoder->decode(zel::abi::Packet::make(zel::abi::Packet::End));
  // Collects what the end packet released, still within the timed part.
  takeAll();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Closing comes after the clock is read, so teardown is not measured.
  decoder->close();
  return run;
}

// AAC: a second of audio through the "MFT" audio decoder, and through a bare loop on the same transform.
Run aacThroughDecoder(const zel::test::AacFixture& clip, const char* pool, const char* copy = "0") {
  Run run;
  zel::abi::AudioCodecParameters p;
  p.codec = "aac";
  p.sampleFormat = zel::abi::AudioFormat::F32P;
  p.channels = clip.channels;
  p.sampleRate = clip.sampleRate;
  // The fixture's AudioSpecificConfig travels beside the frames; the bare loop gives the same
  // bytes to its transform in MF_MT_USER_DATA.
  p.extra = zel::MemBuffer::create(static_cast<int64_t>(clip.audioSpecificConfig.size()), clip.audioSpecificConfig.data());
  auto decoder = zel::abi::AudioDecoder::create("MFT", &p);
  if (!decoder) return run;
  decoder->set(p);
  decoder->set("pool", pool);
  decoder->set("copy", copy);
  if (!decoder->open()) return run;
  zel::abi::AudioFrame frame;
  const auto start = Clock::now();
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    zel::abi::Packet packet;
    packet.buffer = zel::MemBuffer::create(static_cast<int64_t>(clip.frames[i].size()), clip.frames[i].data());
    // An AAC frame here covers 1024 samples, so at 48000 Hz frame 3 starts at 3 * 1024 / 48000 =
    // 0.064 s. The 1024.0 keeps the division in floating point.
    packet.pts = i * 1024.0 / clip.sampleRate;
    decoder->decode(packet);
    while (decoder->take(&frame) > 0) ++run.frames;
  }
  decoder->decode(zel::abi::Packet::make(zel::abi::Packet::End));
  while (decoder->take(&frame) > 0) ++run.frames;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  decoder->close();
  return run;
}

// With freshSamples each output call gets a new sample and buffer, as the decoder's outputs do (a frame
// keeps its sample's buffer); else one is reused.
Run aacBareLoop(const zel::test::AacFixture& clip, bool freshSamples = false) {
  Run run;
  ComPtr<IMFTransform> mft = firstTransform(MFT_CATEGORY_AUDIO_DECODER, MFMediaType_Audio, MFAudioFormat_AAC);
  if (!mft) return run;
  ComPtr<IMFMediaType> in;
  MFCreateMediaType(&in);
  in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  in->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
  in->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, clip.sampleRate);
  in->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, clip.channels);
  // Payload type 0 declares raw AAC frames, without ADTS headers.
  in->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
  // For AAC the user data is the part of HEAACWAVEINFO after its WAVEFORMATEX, 12 bytes, followed
  // by the AudioSpecificConfig. Zeros in that part agree with the raw payload type above. A 2-byte
  // config gives a blob of 14 bytes.
  std::vector<uint8_t> info(12, 0);
  info.insert(info.end(), clip.audioSpecificConfig.begin(), clip.audioSpecificConfig.end());
  in->SetBlob(MF_MT_USER_DATA, info.data(), static_cast<UINT32>(info.size()));
  // The input type has to be set first, because the output types offered below depend on it.
  if (FAILED(mft->SetInputType(0, in.Get(), 0))) return run;
  // The loop has no bound of its own: an index past the last type makes GetOutputAvailableType
  // fail, and the run ends with zeros.
  for (DWORD i = 0;; ++i) {
    ComPtr<IMFMediaType> out;
    if (FAILED(mft->GetOutputAvailableType(0, i, &out))) return run;
    if (subtypeOf(out.Get()) == MFAudioFormat_Float) {
      if (FAILED(mft->SetOutputType(0, out.Get(), 0))) return run;
      break;
    }
  }
  mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  mft->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  MFT_OUTPUT_STREAM_INFO streamInfo{};
  mft->GetOutputStreamInfo(0, &streamInfo);
  ComPtr<IMFSample> out;
  MFCreateSample(&out);
  ComPtr<IMFMediaBuffer> outBuffer;
  // Falls back to 16384 bytes when the transform states no size. A stereo float frame needs 1024 *
  // 2 * 4 = 8192, so it fits.
  MFCreateMemoryBuffer(streamInfo.cbSize ? streamInfo.cbSize : 16384, &outBuffer);
  out->AddBuffer(outBuffer.Get());
  // Captures by reference, so frames are added to run and a replaced sample is seen by the next
  // call.
  auto pull = [&] {
    for (;;) {
      if (freshSamples) {
        out.Reset();
        outBuffer.Reset();
        MFCreateSample(&out);
        // The alignment argument is the boundary minus one, so 15 asks for 16-byte alignment.
        MFCreateAlignedMemoryBuffer(streamInfo.cbSize ? streamInfo.cbSize : 16384, 15, &outBuffer);
        out->AddBuffer(outBuffer.Get());
      }
      // A reused buffer still carries the length of the previous output, so it is cleared before
      // the transform writes again.
      outBuffer->SetCurrentLength(0);
      MFT_OUTPUT_DATA_BUFFER data{0, out.Get(), 0, nullptr};
      DWORD status = 0;
      const HRESULT hr = mft->ProcessOutput(0, 1, &data, &status);
      // Events returned by the transform belong to the caller and would leak if not released, even
      // when the call fails.
      if (data.pEvents) data.pEvents->Release();
      // Needing more input is the usual way out, but any other failure ends the pull as well.
      if (FAILED(hr)) return;
      ++run.frames;
    }
  };
  // The length of a frame in 100 ns units: 1024 * 10000000 / 48000 = 213333, rounded down.
  run.seconds = feedAndDrain(mft.Get(), clip.frames, 1024 * 10000000LL / clip.sampleRate, pull);
  return run;
}

// Sets H.264 at the clip's size as input, then the first NV12 type offered as output. False when a
// type is refused or the list ends without NV12.
bool setTypes(IMFTransform* mft) {
  ComPtr<IMFMediaType> in;
  MFCreateMediaType(&in);
  in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  MFSetAttributeSize(in.Get(), MF_MT_FRAME_SIZE, kWidth, kHeight);
  if (FAILED(mft->SetInputType(0, in.Get(), 0))) return false;
  for (DWORD i = 0;; ++i) {
    ComPtr<IMFMediaType> out;
    if (FAILED(mft->GetOutputAvailableType(0, i, &out))) return false;
    if (subtypeOf(out.Get()) == MFVideoFormat_NV12) return SUCCEEDED(mft->SetOutputType(0, out.Get(), 0));
  }
}

// The plainest use of the transform: one output sample reused, no pool, no hooks.
Run bareLoop(const zel::test::H264Fixture& clip) {
  Run run;
  ComPtr<IMFTransform> mft = firstTransform(MFT_CATEGORY_VIDEO_DECODER, MFMediaType_Video, MFVideoFormat_H264);
  if (!mft || !setTypes(mft.Get())) return run;
  mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  mft->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  MFT_OUTPUT_STREAM_INFO info{};
  mft->GetOutputStreamInfo(0, &info);
  ComPtr<IMFSample> out;
  // Reads info by reference, so a call after a format change allocates the new size.
  auto makeOut = [&] {
    out.Reset();
    MFCreateSample(&out);
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(info.cbSize, &buffer);
    out->AddBuffer(buffer.Get());
  };
  makeOut();
  auto pull = [&] {
    for (;;) {
      MFT_OUTPUT_DATA_BUFFER data{0, out.Get(), 0, nullptr};
      DWORD status = 0;
      const HRESULT hr = mft->ProcessOutput(0, 1, &data, &status);
      if (data.pEvents) data.pEvents->Release();
      // The transform delivers no picture with this result. It wants an output type chosen again,
      // so the type is set, the buffer remade for the new size and the call repeated without
      // counting a frame.
      if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        ComPtr<IMFMediaType> type;
        for (DWORD i = 0; SUCCEEDED(mft->GetOutputAvailableType(0, i, &type)); ++i) {
          if (subtypeOf(type.Get()) == MFVideoFormat_NV12) break;
          // Drops a type that is not NV12, so type is null if the list ends without a match.
          type.Reset();
        }
        if (type) mft->SetOutputType(0, type.Get(), 0);
        mft->GetOutputStreamInfo(0, &info);
        makeOut();
        continue;
      }
      if (FAILED(hr)) return;
      ++run.frames;
    }
  };
  // 400000 units of 100 ns are 1/25 s.
  run.seconds = feedAndDrain(mft.Get(), clip.accessUnits, 400000, pull);
  return run;
}

// What the decoder does for each AAC frame beyond the bare loop, apart: an input sample over the packet's
// bytes (the bare loop makes one too), an output sample with its own buffer (the bare loop reuses one;
// a frame keeps its sample's buffer), and the frame with its plane. Microseconds each, over many.
struct FrameParts {
  double inputSample = 0, outputSample = 0, frame = 0;
};

FrameParts aacFrameParts(const zel::test::AacFixture& clip) {
  constexpr int kTimes = 2000;
  FrameParts parts;
  // Takes a frame from the middle of the clip as the sample size, so the clip must hold at least
  // one.
  const std::vector<uint8_t>& bytes = clip.frames[clip.frames.size() / 2];
  // Mean microseconds of one pass: 5 ms over 2000 passes gives 2.5. The start time is passed by
  // value because the variable is reused for the next part.
  auto perCall = [](Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTimes;
  };
  auto start = Clock::now();
  // The returned sample is released at once, so the figure covers freeing as well as creating.
  for (int i = 0; i < kTimes; ++i) inputSample(bytes, i);
  parts.inputSample = perCall(start);
  start = Clock::now();
  for (int i = 0; i < kTimes; ++i) {
    ComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    ComPtr<IMFMediaBuffer> buffer;
    // 8192 bytes hold one stereo float frame: 1024 samples * 2 channels * 4 bytes.
    MFCreateAlignedMemoryBuffer(8192, 15, &buffer);
    sample->AddBuffer(buffer.Get());
  }
  parts.outputSample = perCall(start);
  const zel::abi::AudioFormat format(zel::abi::AudioFormat::F32, clip.channels, clip.sampleRate);
  const std::vector<uint8_t> samples(8192, 1);
  start = Clock::now();
  for (int i = 0; i < kTimes; ++i) {
    zel::abi::AudioFrame frame(format);
    frame.addBuffer(zel::MemBuffer::create(static_cast<int64_t>(samples.size()), samples.data()));
    frame.setSamplesPerChannel(1024);
    frame.setTimestamp(i * 0.02);
  }
  parts.frame = perCall(start);
  return parts;
}

// The host tool's decode time of the clip (-benchmark rtime), or 0.
double toolSeconds(const std::string& clip, const std::string& threads) {
  std::string out;
  // ffmpeg writes its log to stderr, hence the redirect that brings the benchmark line into out.
  // An empty threads string leaves the tool's own default.
  if (zel::test::hostShell("ffmpeg -nostdin -hide_banner -nostats -v info -benchmark " + threads + " -i '" + clip +
                               "' -f null - 2>&1",
                           &out) != 0)
    return 0;
  const size_t at = out.find("rtime=");
  // Skips the 6 characters of "rtime="; atof then stops at the unit, so "rtime=1.250s" gives 1.25.
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 6);
}

double fps(const Run& r) { return r.seconds > 0 ? r.frames / r.seconds : 0; }

}  // namespace

int runMftDecodeBench() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // An environment that lacks either need ends with 0, while a clip that cannot be made below ends
  // with 1.
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL)) || !zel::test::hostShellAvailable()) {
    std::printf("mft_decode_bench: needs Media Foundation and the host shell\n");
    return 0;
  }
  // Has to live until toolSeconds has read clip.h264 from it.
  zel::test::MFFixtureDirectory dir;
  zel::test::H264Fixture clip;
  if (!zel::test::makeH264Fixture(dir, kWidth, kHeight, kFrames, &clip)) {
    std::printf("mft_decode_bench: the clip could not be made\n");
    return 1;
  }
  std::vector<double> codecFps, bareFps, decoderFps, copyFps;
  int codecFrames = 0, bareFrames = 0, decoderFrames = 0, copyFrames = 0;
  // The paths take turns within each round, so a slow change in the machine's speed touches all of
  // them and not just one.
  for (int i = 0; i < kRuns; ++i) {
    const Run bare = bareLoop(clip);
    const Run codec = throughCodec(clip);
    const Run decoder = throughDecoder(clip, "0");
    const Run copied = throughDecoder(clip, "2");
    bareFps.push_back(fps(bare));
    codecFps.push_back(fps(codec));
    decoderFps.push_back(fps(decoder));
    copyFps.push_back(fps(copied));
    // Frame counts are overwritten each round; the report shows those of the last run.
    bareFrames = bare.frames;
    codecFrames = codec.frames;
    decoderFrames = decoder.frames;
    copyFrames = copied.frames;
  }
  const double codec = zel::bench::median(codecFps);
  const double bare = zel::bench::median(bareFps);
  const double decoder = zel::bench::median(decoderFps);
  const double copied = zel::bench::median(copyFps);
  zel::test::AacFixture aac;
  std::vector<double> aacDecoder, aacPooled, aacCopied, aacBare, aacBareFresh;
  // AAC is optional: if the fixture fails, the vectors stay empty and the report leaves its
  // section out.
  if (zel::test::makeAacFixture(dir, 48000, 2, 1.0, &aac)) {
    for (int i = 0; i < kRuns; ++i) {
      aacBare.push_back(aacBareLoop(aac).seconds);
      aacBareFresh.push_back(aacBareLoop(aac, true).seconds);
      aacDecoder.push_back(aacThroughDecoder(aac, "0").seconds);
      aacPooled.push_back(aacThroughDecoder(aac, "1").seconds);
      aacCopied.push_back(aacThroughDecoder(aac, "0", "1").seconds);
    }
  }
  // Each tool figure comes from a single run, not a median.
  const double tool = toolSeconds(dir.file("clip.h264"), "");
  const double tool1 = toolSeconds(dir.file("clip.h264"), "-threads 1");
  std::printf("mft_decode_bench: %dx%d H.264, %d frames in, median of %d runs\n", kWidth, kHeight, kFrames, kRuns);
  std::printf("  MFTCodec            %7.1f fps (%d frames out)\n", codec, codecFrames);
  std::printf("  bare transform loop %7.1f fps (%d frames out)  (anchor)\n", bare, bareFrames);
  // These are rates, so bare goes on top and a value above 1 means MFTCodec is slower: 630 / 600 =
  // 1.05.
  std::printf("  ratio bare/MFTCodec %7.3f (goal <= 1.05)\n", codec > 0 ? bare / codec : 0.0);
  std::printf("  \"MFT\" decoder copy 0 %7.1f fps (%d frames out), ratio bare/decoder %.3f (goal <= 1.05)\n", decoder,
              decoderFrames, decoder > 0 ? bare / decoder : 0.0);
  // Compares time per frame: 400 fps against 500 fps is 2.5 - 2.0 = 0.5 ms more.
  std::printf("  \"MFT\" decoder copy 2 %7.1f fps (%d frames out), %.3f ms a frame more than copy 0\n", copied,
              copyFrames, copied > 0 && decoder > 0 ? 1000.0 / copied - 1000.0 / decoder : 0.0);
  if (!aacBare.empty()) {
    const double d = zel::bench::median(aacDecoder), b = zel::bench::median(aacBare);
    const double pooled = zel::bench::median(aacPooled);
    // These are times, not rates, so the decoder goes on top here; above 1 still means it is
    // slower.
    std::printf("  AAC 1 s: \"MFT\" decoder %.2f ms, bare loop %.2f ms (anchor), ratio decoder/bare %.3f (goal <= 1.1)\n",
                d * 1000, b * 1000, b > 0 ? d / b : 0.0);
    std::printf("  AAC 1 s with \"pool\" 1: %.2f ms, ratio %.3f\n", pooled * 1000, b > 0 ? pooled / b : 0.0);
    const double copied = zel::bench::median(aacCopied);
    std::printf("  AAC 1 s with \"copy\" 1 (one output sample reused): %.2f ms, ratio %.3f\n", copied * 1000,
                b > 0 ? copied / b : 0.0);
    const double fresh = zel::bench::median(aacBareFresh);
    std::printf("  AAC 1 s bare loop with a new output sample a frame (as the decoder): %.2f ms, ratio %.3f to the "
                "anchor; decoder/this %.3f\n",
                fresh * 1000, b > 0 ? fresh / b : 0.0, fresh > 0 ? d / fresh : 0.0);
    const FrameParts parts = aacFrameParts(aac);
    // Leaves the input sample out of the sum, as the bare loop makes one too. With 1.5 us and 0.5
    // us over 48 frames the extra is 2.0 * 48 / 1000 = 0.096 ms.
    std::printf("  AAC a frame: input sample %.2f us, own output sample %.2f us, frame and plane %.2f us; "
                "%zu frames: %.2f ms of output samples and frames beyond the bare loop\n",
                parts.inputSample, parts.outputSample, parts.frame, aac.frames.size(),
                (parts.outputSample + parts.frame) * static_cast<double>(aac.frames.size()) / 1000);
  }
  std::printf("  host ffmpeg         %7.1f fps, %7.1f fps on one thread\n", tool > 0 ? kFrames / tool : 0.0,
              tool1 > 0 ? kFrames / tool1 : 0.0);
  // The transforms and samples were held by locals of the functions above, so they are released by
  // now.
  MFShutdown();
  return 0;
}
