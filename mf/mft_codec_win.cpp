// MFTCodec: creation, choice of the transform and type negotiation.
#include "mf/mft_codec_win.h"

#include <cstring>
#include <iostream>
#include <string>

#include "core/com_init.h"
#include "core/format_string.h"
#include "mf/com_ptr_win.h"
#include "mf/mf_dump_win.h"
#include "mf/mf_failure_win.h"
#include "mf/mf_platform_win.h"
#include "mf/mf_session.h"
#include "mf/mft_choice.h"
#include "mf/mft_event_callback_win.h"
#include "mf/mft_sample_pool_win.h"
#include "zel/log.h"

namespace zel::abi {

using Microsoft::WRL::ComPtr;

namespace {

// createMFT adds MFT_ENUM_FLAG_FIELDOFUSE (0x8) on request, which makes 0x5F; its log line prints
// the sum in decimal, 87 without that flag.
constexpr UINT32 kEnumFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE |
                              MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER;  // 0x57
constexpr GUID kVendorIdAttribute{0x3AECB0CC, 0x035B, 0x4BCC, {0x81, 0x85, 0x2B, 0x8D, 0x55, 0x1E, 0xF3, 0xAF}};

void debugLine(const std::string& text) { std::clog << LogLevel::Debug << text << std::endl; }

std::string narrowOf(const wchar_t* text) { return text ? formatString("%ls", text) : std::string(); }

// What a transform's attributes say about it; hardware is told by a vendor id.
MFTEntryTraits traitsOf(IMFTransform* mft) {
  MFTEntryTraits traits;
  ComPtr<IMFAttributes> attributes;
  // The other traits then keep their defaults, and isMFTCandidate accepts such a transform as long
  // as none is kept and no index is asked for.
  if (FAILED(mft->GetAttributes(&attributes)) || !attributes) {
    traits.attributesReadable = false;
    return traits;
  }
  wchar_t* vendor = nullptr;
  UINT32 length = 0;
  if (SUCCEEDED(attributes->GetAllocatedString(kVendorIdAttribute, &vendor, &length))) {
    traits.hardware = true;
    traits.vendorId = narrowOf(vendor);
    CoTaskMemFree(vendor);
  }
  UINT32 async = 0;
  traits.async = SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async != 0;
  return traits;
}

// The blob is an array of MFT_REGISTER_TYPE_INFO, two 16-byte GUIDs each, so 64 bytes add two
// subtypes. A size that is no multiple of 32 adds none. Each record is copied out because a byte
// blob promises no alignment.
void appendSubtypes(const UINT8* data, UINT32 size, std::vector<GUID>* out) {
  if (size % 32 != 0) return;
  for (UINT32 i = 0; i < size / 32; ++i) {
    MFT_REGISTER_TYPE_INFO info;
    std::memcpy(&info, data + i * 32, sizeof info);
    out->push_back(info.guidSubtype);
  }
}

void appendBlobSubtypes(IMFAttributes* attributes, const GUID& key, std::vector<GUID>* out) {
  UINT8* blob = nullptr;
  UINT32 size = 0;
  if (FAILED(attributes->GetAllocatedBlob(key, &blob, &size))) return;
  appendSubtypes(blob, size, out);
  CoTaskMemFree(blob);
}

}  // namespace

MFTCodec::MFTCodec() {
  sample_pool_ = adoptComPtr(new MFTSamplePool);
  event_cb_ = adoptComPtr(new MFTEventCallback);
}

MFTCodec::~MFTCodec() {
  // A pending event request may still call the callback after the codec is gone.
  event_cb_->unbind();
  event_cb_.Reset();
  event_gen_.Reset();
  sample_pool_.Reset();
  mft_.Reset();
}

// Order matters: the options steer createMFT, the transform must exist before its streams are
// asked for, and buffer size and alignment are read after the types are set because they can
// depend on them. A failure after createMFT returns false with the transform still held, until
// closeCodec, the next createMFT or the destructor releases it.
bool MFTCodec::openCodec(MediaType type, const GUID& subtype, const Property& options) {
  // An open without a close before it: the events of the old transform stop before its state is replaced.
  event_cb_->unbind();
  if (!readMFTOptions(options, type, &options_)) return false;
  // A working copy: getOutSample and pullOutput may switch pooling off for this open, and the
  // option stays as read.
  pool_ = options_.pool;
  spare_.Reset();
  wants_input_ = false;
  handshake_.reset();
  outputs_ = 0;
  samples_created_ = 0;
  fence_.reset();
  times_.reset();
  offered_back_ = false;
  if (!createMFT(type, subtype)) return false;
  // The lambda holds a bare this, so unbind has to come before the codec's state goes. No event of
  // the new transform can arrive yet, as none is requested until BeginGetEvent below.
  event_cb_->bind([this](IMFAsyncResult* result) { return onEvent(result); });

  DWORD inputs = 0, outputs = 0;
  HRESULT hr;
  if (MF_FAILED(hr = mft_->GetStreamCount(&inputs, &outputs), "openCodec")) return false;
  debugLine(formatString("stream cout: in=%u, out=%u", static_cast<unsigned>(inputs), static_cast<unsigned>(outputs)));
  hr = mft_->GetStreamIDs(1, &id_in_, 1, &id_out_);
  if (hr == E_NOTIMPL) {
    id_in_ = id_out_ = 0;  // fixed streams
  } else if (MF_FAILED(hr, "openCodec")) {
    debugLine("failed to get stream ids");
    return false;
  }
  if (!selectTypes()) return false;
  if (MF_FAILED(mft_->GetInputStreamInfo(id_in_, &info_in_), "openCodec")) return false;
  debugLine(formatString("input stream info: dwFlags=%u, cbSize=%u, cbAlignment=%u, hnsMaxLatency=%lld, cbMaxLookahead=%u",
                         static_cast<unsigned>(info_in_.dwFlags), static_cast<unsigned>(info_in_.cbSize),
                         static_cast<unsigned>(info_in_.cbAlignment), static_cast<long long>(info_in_.hnsMaxLatency),
                         static_cast<unsigned>(info_in_.cbMaxLookahead)));
  if (MF_FAILED(mft_->GetOutputStreamInfo(id_out_, &info_out_), "openCodec")) return false;
  logOutputStreamInfo();
  ComPtr<IMFMediaType> current;
  if (MF_FAILED(mft_->GetOutputCurrentType(id_out_, &current), "openCodec")) return false;
  if (!onOutputTypeChanged(id_out_, current)) return false;
  // Requested before the start-of-stream message, after which an asynchronous transform begins to
  // ask for input. onEvent then renews the request after the events it handles.
  if (isAsync()) MF_FAILED(event_gen_->BeginGetEvent(event_cb_.Get(), nullptr), "openCodec");
  if (MF_FAILED(mft_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), "openCodec") ||
      MF_FAILED(mft_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), "openCodec"))
    return false;
  // Arms the one-time tracked-sample check in pullOutput for this open.
  check_tracked_ = true;
  return true;
}

void MFTCodec::logOutputStreamInfo() const {
  debugLine(formatString("output stream info: dwFlags=%u, cbSize=%u, cbAlignment=%u",
                         static_cast<unsigned>(info_out_.dwFlags), static_cast<unsigned>(info_out_.cbSize),
                         static_cast<unsigned>(info_out_.cbAlignment)));
}

bool MFTCodec::closeCodec() {
  // First: an event still on its way must find the callback unbound, not a codec being torn down.
  event_cb_->unbind();
  handshake_.clearWake();
  destroyMFT();
  // The generator is another interface of the same transform and holds its own reference, so the
  // object cannot go away before this.
  event_gen_.Reset();
  spare_.Reset();
  return true;
}

// IMFShutdown is optional: a transform without it is just released. Trouble during shutdown is
// logged and the result stays true. With no transform held this does nothing, so a second close
// passes.
bool MFTCodec::destroyMFT() {
  if (!mft_) return true;
  ComPtr<IMFShutdown> shutdown;
  if (SUCCEEDED(mft_.As(&shutdown))) {
    MF_FAILED(shutdown->Shutdown(), "destroyMFT");
    // Starts at a value other than completed, so a failed status query is logged as a bad shutdown
    // too.
    MFSHUTDOWN_STATUS status = static_cast<MFSHUTDOWN_STATUS>(0);
    MF_FAILED(shutdown->GetShutdownStatus(&status), "destroyMFT");
    if (status != MFSHUTDOWN_COMPLETED) debugLine(formatString("MFT bad shutdown status: %d", static_cast<int>(status)));
  }
  mft_.Reset();
  return true;
}

// Enumerates the decoders for the subtype, instantiates them in order and keeps one that passes
// isMFTCandidate, the asynchronous unlock and onMFTCreated. An enumeration that succeeds with no
// entries falls through the loops and returns false.
bool MFTCodec::createMFT(MediaType type, const GUID& subtype) {
  ensureComInit();
  if (!mediaFoundationStarted()) return false;
  const MFPlatformFunctions* fn = mfPlatform();
  const bool video = type == MediaType::Video;
  if (!video && type != MediaType::Audio) return false;
  const GUID category = video ? MFT_CATEGORY_VIDEO_DECODER : MFT_CATEGORY_AUDIO_DECODER;
  const UINT32 flags = kEnumFlags | (options_.fieldOfUse ? MFT_ENUM_FLAG_FIELDOFUSE : 0);
  debugLine("MFT flags: " + std::to_string(flags));
  MFT_REGISTER_TYPE_INFO input{video ? MFMediaType_Video : MFMediaType_Audio, subtype};

  IMFActivate** activates = nullptr;
  CLSID* classes = nullptr;
  UINT32 count = 0;
  HRESULT hr;
  // MFTEnumEx gives activation objects, the older MFTEnum class ids. At most one of activates and
  // classes gets filled, and later steps branch on activates.
  if (fn->MFTEnumEx) {
    if (MF_FAILED(hr = fn->MFTEnumEx(category, flags, &input, nullptr, &activates, &count), "createMFT")) return false;
    debugLine(formatString("%u MFT class activates found.", static_cast<unsigned>(count)));
  } else {
    if (MF_FAILED(hr = fn->MFTEnum(category, flags, &input, nullptr, nullptr, &classes, &count), "createMFT"))
      return false;
    debugLine(formatString("%u MFT class ids found.", static_cast<unsigned>(count)));
  }

  // Cleared before the loop because a non-null mft_ tells isMFTCandidate that a transform is
  // already kept.
  mft_.Reset();
  event_gen_.Reset();
  int kept = -1;
  // There is no break once one is kept: later entries are still created and logged, then turned
  // down. There is no return either, since the arrays are freed after the loop.
  for (UINT32 i = 0; i < count; ++i) {
    const int index = static_cast<int>(i);
    ComPtr<IMFTransform> candidate;
    if (activates) {
      debugLine(formatString("IMFActivate[%d] attributes:", index));
      dump(activates[i]);
      wchar_t* name = nullptr;
      UINT32 length = 0;
      if (SUCCEEDED(activates[i]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length))) {
        debugLine("Activating IMFActivate: " + narrowOf(name));
        CoTaskMemFree(name);
      }
      MF_FAILED(activates[i]->ActivateObject(IID_PPV_ARGS(&candidate)), "createMFT");
    } else {
      MF_FAILED(CoCreateInstance(classes[i], nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&candidate)), "createMFT");
      ComPtr<IMFAttributes> attributes;
      if (candidate && SUCCEEDED(candidate->GetAttributes(&attributes)) && attributes) {
        debugLine(formatString("MFT[%d] attributes:", index));
        dump(attributes.Get());
      }
    }
    if (!candidate) continue;
    if (!isMFTCandidate(index, options_, mft_ != nullptr, traitsOf(candidate.Get()))) continue;

    ComPtr<IMFMediaEventGenerator> generator;
    ComPtr<IMFAttributes> attributes;
    UINT32 async = 0;
    // An asynchronous transform answers with MF_E_TRANSFORM_ASYNC_LOCKED until it is unlocked, so
    // this precedes onMFTCreated and type negotiation. For a synchronous one generator stays null.
    if (SUCCEEDED(candidate->GetAttributes(&attributes)) && attributes &&
        SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async) {
      if (MF_FAILED(attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1), "createMFT") ||
          MF_FAILED(candidate.As(&generator), "createMFT"))
        continue;
    }
    // A refusal here moves on to the next entry; mft_ is not set yet, so the hook has to work on
    // its argument.
    if (!onMFTCreated(candidate.Get())) continue;
    mft_ = candidate;
    event_gen_ = generator;
    kept = index;
    if (activates) {
      appendBlobSubtypes(activates[i], MFT_INPUT_TYPES_Attributes, &in_subtypes_);
      appendBlobSubtypes(activates[i], MFT_OUTPUT_TYPES_Attributes, &out_subtypes_);
    } else {
      wchar_t* name = nullptr;
      MFT_REGISTER_TYPE_INFO* ins = nullptr;
      MFT_REGISTER_TYPE_INFO* outs = nullptr;
      UINT32 inCount = 0, outCount = 0;
      ComPtr<IMFAttributes> registered;
      if (SUCCEEDED(fn->MFTGetInfo(classes[i], &name, &ins, &inCount, &outs, &outCount, &registered))) {
        debugLine("MFT created: " + narrowOf(name));
        for (UINT32 k = 0; k < inCount; ++k) in_subtypes_.push_back(ins[k].guidSubtype);
        for (UINT32 k = 0; k < outCount; ++k) out_subtypes_.push_back(outs[k].guidSubtype);
        if (registered) dump(registered.Get());
        CoTaskMemFree(name);
        CoTaskMemFree(ins);
        CoTaskMemFree(outs);
      }
    }
  }
  if (mft_) {
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(mft_->GetAttributes(&attributes)) && attributes) {
      debugLine(formatString("Selected MFT[%d] attributes:", kept));
      dump(attributes.Get());
    }
  }
  // The kept activation object is released but not shut down, as ShutdownObject would shut down
  // the transform it created. The entries each hold a reference, while the array itself is a
  // separate allocation.
  for (UINT32 i = 0; activates && i < count; ++i) {
    if (static_cast<int>(i) != kept) {
      const HRESULT shut = activates[i]->ShutdownObject();
      mfFailed(shut, "activates[i]->ShutdownObject()", __LINE__, "operator ()");
    }
    activates[i]->Release();
  }
  // CoTaskMemFree ignores null, so the array that was not filled needs no test.
  CoTaskMemFree(activates);
  CoTaskMemFree(classes);
  return mft_ != nullptr;
}

// Transforms differ in which type they want first. Input is tried first; if the answer is that the
// output type must come before it, the output is set and input tried once more. Another input
// failure, or an output that cannot be set, ends the attempt.
bool MFTCodec::selectTypes() {
  bool inputNotYet = false, outputNotYet = false;
  ComPtr<IMFMediaType> in = selectInputType(id_in_, &inputNotYet);
  if (!in && !inputNotYet) return false;
  if (!selectOutputType(id_out_, &outputNotYet)) return false;
  if (in) return true;
  return selectInputType(id_in_, &inputNotYet) != nullptr;
}

// Walks the available types until MF_E_NO_MORE_TYPES. A wanted index of 0 or more picks by
// position and ignores scores; otherwise the highest score wins, the earlier type on a tie, and a
// negative score never does. Scores -1, 2, 2 choose index 1. Null with notSetYet false covers a
// failed call, an empty list, a wanted index past its end and no acceptable score.
MFTCodec::ComPtr<IMFMediaType> MFTCodec::SelectType(Direction direction, DWORD streamId, int wanted, bool* notSetYet) {
  const bool input = direction == Direction::Input;
  *notSetYet = false;
  ComPtr<IMFMediaType> chosen;
  int chosenIndex = -1;
  int best = -1;
  for (DWORD i = 0;; ++i) {
    ComPtr<IMFMediaType> type;
    const HRESULT hr = input ? mft_->GetInputAvailableType(streamId, i, &type)
                             : mft_->GetOutputAvailableType(streamId, i, &type);
    if (hr == MF_E_NO_MORE_TYPES) break;
    if (MF_FAILED(hr, "SelectType")) {
      // Lets selectTypes set the other side first rather than give up.
      if (hr == MF_E_TRANSFORM_TYPE_NOT_SET) *notSetYet = true;
      return nullptr;
    }
    ComPtr<IMFAttributes> attributes;
    if (MF_FAILED(type.As(&attributes), "SelectType")) return nullptr;
    dump(attributes.Get());
    const int score = input ? getInputTypeScore(attributes.Get()) : getOutputTypeScore(attributes.Get());
    const int index = static_cast<int>(i);
    if (wanted >= 0 ? index == wanted : score > best) {
      chosen = type;
      chosenIndex = index;
      if (wanted < 0) best = score;
    }
  }
  debugLine(formatString("selected IMFMediaType index: %d", chosenIndex));
  return chosen;
}

// Chooses a type with SelectType, lets the attribute hook adjust it, sets it on the transform and
// returns what the transform then reports as current, which may differ from the proposal. Null
// with notSetYet true means the other direction has to be set first.
MFTCodec::ComPtr<IMFMediaType> MFTCodec::selectType(Direction direction, DWORD streamId, bool* notSetYet) {
  const bool input = direction == Direction::Input;
  ComPtr<IMFMediaType> type = SelectType(direction, streamId, input ? options_.inType : options_.outType, notSetYet);
  const char* operation = input ? "selectInputType" : "selectOutputType";
  if (*notSetYet) {
    debugLine(input ? "at least 1 output type must be set first" : "at least 1 input type must be set first");
    return nullptr;
  }
  // A transform that cannot list its types still gets a try, with an empty media type that the
  // hook below has to fill.
  if (!type) {
    debugLine(input ? "GetInputAvailableType is not implemented or failed, try to create IMediaType manually"
                    : "GetOutputAvailableType is not implemented or failed, try to create IMediaType manually");
    if (MF_FAILED(mfPlatform()->MFCreateMediaType(&type), operation)) return nullptr;
  }
  // Another interface of the same object, so what the hook writes lands in type.
  ComPtr<IMFAttributes> attributes;
  if (MF_FAILED(type.As(&attributes), operation)) return nullptr;
  if (!(input ? setInputTypeAttributes(attributes.Get()) : setOutputTypeAttributes(attributes.Get()))) return nullptr;
  debugLine(input ? "SetInputType:" : "SetOutputType:");
  dump(attributes.Get());
  const HRESULT hr = input ? mft_->SetInputType(streamId, type.Get(), 0) : mft_->SetOutputType(streamId, type.Get(), 0);
  if (MF_FAILED(hr, operation)) {
    if (hr == MF_E_TRANSFORM_TYPE_NOT_SET) *notSetYet = true;
    return nullptr;
  }
  debugLine(input ? "used input type: " : "used output type: ");
  ComPtr<IMFMediaType> used;
  const HRESULT current = input ? mft_->GetInputCurrentType(streamId, &used) : mft_->GetOutputCurrentType(streamId, &used);
  if (current == E_NOTIMPL) {
    used = type;  // a transform that cannot tell its current type (Wine's H.264 decoder) took this one
  } else if (MF_FAILED(current, operation)) {
    return nullptr;
  }
  ComPtr<IMFAttributes> usedAttributes;
  if (SUCCEEDED(used.As(&usedAttributes))) {
    std::string text;
    if (dumpText(usedAttributes.Get(), &text)) {
      if (!input) text = formatString("%p ", static_cast<void*>(usedAttributes.Get())) + text;
      debugLine(text);
    }
  }
  return used;
}

MFTCodec::ComPtr<IMFMediaType> MFTCodec::selectInputType(DWORD streamId, bool* notSetYet) {
  debugLine("zel::abi::MFTCodec::selectInputType");
  return selectType(Direction::Input, streamId, notSetYet);
}

// handleStreamChange calls this in mid-stream too, to agree on a new type once the transform
// reports a change.
MFTCodec::ComPtr<IMFMediaType> MFTCodec::selectOutputType(DWORD streamId, bool* notSetYet) {
  debugLine(formatString("%s for stream id %u", "selectOutputType", static_cast<unsigned>(streamId)));
  return selectType(Direction::Output, streamId, notSetYet);
}

}  // namespace zel::abi
