// The libavfilter graph shared by the AVFilter processors.
#include "ffmpeg/plugin/avfilter_base.h"

#include <charconv>
#include <cstdio>
#include <iostream>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_audio_frame.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/filter_graph_threads.h"
#include "zel/log.h"

namespace ffmpeg {

using zel::abi::LogLevel;

namespace {

// Builds one libavfilter graph from a text and moves frames through it. A set-up has a fixed
// order: setupHwDevices opens the devices, setupAudio or setupVideo makes a new graph with its
// sink and sources, and configure links the text between them and sets configured_, without which
// addFrame refuses. A pad label's trailing number is the index into srcs_. The limit here keeps
// that index small: "in1024" names a pad, "in1025" does not.
constexpr int kMaxPadIndex = 1024;
constexpr int kFlagHwDevice = 16;  // AVFILTER_FLAG_HWDEVICE

struct SuffixRow {
  const char* suffix;
  const char* type;
};
// Matched anywhere in a graph text, but at the end of a single filter name. Suffixes may share a
// type, as _cuda and _npp do, so setupHwDevices looks for the type before it adds an entry.
constexpr SuffixRow kHwSuffixes[] = {
    {"_videotoolbox", "videotoolbox"}, {"_d3d11", "d3d11va"}, {"_d3d12", "d3d12va"}, {"_vulkan", "vulkan"},
    {"_opencl", "opencl"},             {"_vaapi", "vaapi"},   {"_cuda", "cuda"},     {"_npp", "cuda"},
    {"_vt", "videotoolbox"},           {"_qsv", "qsv"},
};

bool endsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

struct Entry {
  std::string type, name, device;
  std::vector<std::pair<std::string, std::string>> options;
};

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty part.
// parseEntry relies on this when it reads tokens[0].
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// One entry of a device text; false when it is malformed.
bool parseEntry(const std::string& text, Entry& entry) {
  // The first colon divides, so a device may hold colons of its own. "cuda=gpu:1,k=v" gives type
  // cuda, name gpu, device 1 and the option k=v.
  const size_t colon = text.find(':');
  const std::string head = text.substr(0, colon);
  if (head.empty()) return false;
  const size_t equals = head.find('=');
  entry.type = head.substr(0, equals);
  if (equals != std::string::npos) entry.name = head.substr(equals + 1);
  if (entry.type.empty()) return false;
  if (colon == std::string::npos) return true;
  const std::vector<std::string> tokens = split(text.substr(colon + 1), ',');
  entry.device = tokens[0];
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i].empty()) continue;
    const size_t eq = tokens[i].find('=');
    if (eq == std::string::npos) return false;
    entry.options.emplace_back(tokens[i].substr(0, eq), tokens[i].substr(eq + 1));
  }
  return true;
}

void freeInOut(avrt::AVFilterInOut** list) {
  if (*list) avrt::avfilter_inout_free(list);
}

}  // namespace

// Walks back over the digits at the end, then reads them forwards: "in12" and "12" both give 12,
// "out" gives -1.
int parsePadIndex(const std::string& label) {
  if (label == "in") return 0;
  size_t first = label.size();
  while (first > 0 && label[first - 1] >= '0' && label[first - 1] <= '9') --first;
  if (first == label.size()) return -1;
  int value = 0;
  for (size_t i = first; i < label.size(); ++i) {
    value = value * 10 + (label[i] - '0');
    // Tested after each digit, so value is at most 1024 before the next multiplication and a long
    // run of digits cannot overflow the int.
    if (value > kMaxPadIndex) return -1;
  }
  return value;
}

// "[0][1]overlay[out]" gives {0, 1}: "out" has no number, and a label used twice counts once. An
// unclosed bracket ends the scan and keeps the pads found so far.
std::set<int> inputPads(const std::string& graph) {
  std::set<int> pads;
  size_t pos = 0;
  while ((pos = graph.find('[', pos)) != std::string::npos) {
    const size_t close = graph.find(']', pos + 1);
    if (close == std::string::npos) break;
    const int index = parsePadIndex(graph.substr(pos + 1, close - pos - 1));
    if (index >= 0) pads.insert(index);
    pos = close + 1;
  }
  return pads;
}

int slotForPad(const std::string& graph, const std::set<int>& pads, int padIndex) {
  if (inputPads(graph).size() < 2) return 0;
  if (padIndex < 0 || !pads.count(padIndex)) return -1;
  return padIndex;
}

// Searches the whole text, since a filter name may be followed by its options: in
// "scale_cuda=1280:720" the suffix is not at the end.
bool needsHwDevice(const std::string& graph) {
  for (const char* word : {"hwupload", "hwdownload", "hwmap"})
    if (graph.find(word) != std::string::npos) return true;
  for (const SuffixRow& row : kHwSuffixes)
    if (graph.find(row.suffix) != std::string::npos) return true;
  return false;
}

std::optional<std::string> hwDeviceTypeForFilter(const std::string& filterName) {
  for (const SuffixRow& row : kHwSuffixes)
    if (endsWith(filterName, row.suffix)) return std::string(row.type);
  return std::nullopt;
}

std::string describeChannelLayout(uint64_t mask) {
  struct alignas(16) {
    unsigned char bytes[1024];
  } storage;
  static_assert(sizeof(storage) >= abi::layout::AVBPrint::kSizeof[5]);
  char text[256] = {};
  auto* bp = reinterpret_cast<avrt::AVBPrint*>(&storage);
  avrt::av_bprint_init_for_buffer(bp, text, sizeof(text));
  avrt::AVChannelLayout layout{};
  toAVChannelLayout(mask, &layout);
  avrt::av_channel_layout_describe_bprint(&layout, bp);
  return text;
}

// Micro fills the low 8 bits, minor the next 8 and major the rest: 9.1.99 is 590179, so 590180,
// which is 9.1.100, is the first to pass.
bool hasSegmentApi() { return avrt::avfilter_version() > ((9u << 16) | (1u << 8) | 99u); }

void GraphText::set(const std::string& value) {
  text = value;
  changed = true;
  pads = inputPads(value);
  // Keeps the set from being empty: allPadsKnown would accept an empty set at once, before a frame
  // has told the input's format.
  if (pads.empty()) pads = {0};
}

AVFilterBase::~AVFilterBase() {
  if (fg_) avrt::avfilter_graph_free(&fg_);
  clearDevices();
  if (inFrame_) avrt::av_frame_free(&inFrame_);
  if (sinkFrame_) avrt::av_frame_free(&sinkFrame_);
}

bool AVFilterBase::reusable(avrt::AVFrame** f) { return *f || (*f = avrt::av_frame_alloc()); }
void AVFilterBase::unref(avrt::AVFrame* f) { avrt::av_frame_unref(f); }
// A negative result also covers the ordinary case that the graph needs more input first, so it is
// not logged.
bool AVFilterBase::takeFromSink(avrt::AVFrame* f) { return avrt::av_buffersink_get_frame(sink_, f) >= 0; }
avrt::AVRational AVFilterBase::sinkTimeBase() const { return avrt::av_buffersink_get_time_base(sink_); }

avrt::AVFilterContext* AVFilterBase::source(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= srcs_.size()) return nullptr;
  return srcs_[static_cast<size_t>(index)];
}

int AVFilterBase::threads() const { return threads_ >= 0 ? threads_ : defaultFilterGraphThreads(); }

bool AVFilterBase::setThreadsText(const std::string& text) {
  int n = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The number must fill the whole text: "4" is taken, while "4x", "+4", an empty text and a
  // number too large for an int are refused. "-1" parses but is refused as negative.
  if (error != std::errc() || end != text.data() + text.size() || n < 0) {
    std::clog << LogLevel::Warning << "avfilter.threads: not a count of threads, ignored: " << text << std::endl;
    return false;
  }
  threads_ = n;
  return true;
}

bool AVFilterBase::beginGraph(bool audio) {
  // Cleared before anything can fail, so that addFrame and pullFrame refuse until configure
  // succeeds on the new graph.
  configured_ = false;
  // This frees the filters too, so sink_, srcs_ and contexts a processor created in the old graph
  // must not be used after it.
  if (fg_) avrt::avfilter_graph_free(&fg_);
  sink_ = nullptr;
  srcs_.clear();
  fg_ = avrt::avfilter_graph_alloc();
  if (!fg_) {
    std::clog << LogLevel::Warning << "avfilter: no memory for a filter graph" << std::endl;
    return false;
  }
  // libavfilter wants the thread count before the first filter is added, hence the place ahead of
  // createSink. A failure here does not stop the set-up.
  AV_CHECK(avrt::av_opt_set_int(fg_, "threads", threads(), 0));
  return createSink(audio);
}

bool AVFilterBase::createSink(bool audio) {
  return AV_CHECK(avrt::avfilter_graph_create_filter(
             &sink_, avrt::avfilter_get_by_name(audio ? "abuffersink" : "buffersink"), "dst", nullptr, nullptr,
             fg_)) >= 0;
}

bool AVFilterBase::addSource(int index, const char* filterName, const char* args) {
  if (index < 0) return false;
  // Pads may be sparse: sources for 0 and 2 leave null at 1. The resize can move the storage, so
  // it must come before the entry's address is taken below.
  if (srcs_.size() < static_cast<size_t>(index) + 1) srcs_.resize(static_cast<size_t>(index) + 1, nullptr);
  const std::string name = "src" + std::to_string(index);
  return AV_CHECK(avrt::avfilter_graph_create_filter(&srcs_[static_cast<size_t>(index)],
                                                     avrt::avfilter_get_by_name(filterName), name.c_str(), args,
                                                     nullptr, fg_)) >= 0;
}

bool AVFilterBase::setupAudio(const std::vector<AudioInput>& inputs) {
  if (inputs.empty() || !beginGraph(true)) return false;
  for (const AudioInput& in : inputs) {
    char args[128];
    const char* fmtName = avrt::av_get_sample_fmt_name(toAVSampleFormat(in.format.sampleFormat()));
    // The time base is one sample, so timestamps count samples. Stereo planar float at 48000 Hz
    // gives "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=stereo".
    std::snprintf(args, sizeof(args), "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", 1,
                  in.format.sampleRate(), in.format.sampleRate(), fmtName ? fmtName : "none",
                  describeChannelLayout(in.format.channelMap().mask()).c_str());
    if (!addSource(in.pad, "abuffer", args)) return false;
  }
  return true;
}

bool AVFilterBase::setupVideo(const std::vector<VideoInput>& inputs) {
  if (inputs.empty() || !beginGraph(false)) return false;
  for (const VideoInput& in : inputs) {
    char args[128];
    // Timestamps are in microseconds, and the frames sent in have to use the same unit. The pixel
    // format goes in as its number, and pixels are declared square.
    std::snprintf(args, sizeof(args), "time_base=%d/%d:video_size=%dx%d:pix_fmt=%d:pixel_aspect=1/1", 1, 1000000,
                  in.width, in.height, toAVPixelFormat(zel::abi::VideoFormat(in.format)));
    if (!addSource(in.pad, "buffer", args)) return false;
  }
  return true;
}

void AVFilterBase::clearDevices() {
  for (HwDevice& d : devices_)
    if (d.ctx) avrt::av_buffer_unref(&d.ctx);
  devices_.clear();
  defaultType_.clear();
}

bool AVFilterBase::setupHwDevices(const std::string& graph, const std::string& spec) {
  std::vector<Entry> entries;
  // The spec is parsed in full before the open devices are touched, so a malformed entry leaves
  // them as they were.
  for (const std::string& text : split(spec, ';')) {
    if (text.empty()) continue;
    Entry entry;
    if (!parseEntry(text, entry)) {
      std::clog << LogLevel::Warning << "avfilter: invalid video.avfilter.hwdevice spec '" << spec << "'"
                << std::endl;
      return false;
    }
    entries.push_back(std::move(entry));
  }
  // Taken before the types implied by suffixes are added, so the spec's first entry is the
  // default. With the spec "vulkan" and a graph with scale_cuda, both devices are opened and
  // vulkan is the default.
  const std::string wantedDefault = entries.empty() ? std::string() : entries.front().type;
  for (const SuffixRow& row : kHwSuffixes) {
    if (graph.find(row.suffix) == std::string::npos) continue;
    bool named = false;
    for (const Entry& e : entries) named = named || e.type == row.type;
    if (!named) entries.push_back(Entry{row.type, {}, {}, {}});
  }
  // Without an entry, only hwupload, hwdownload or hwmap can lead here: a known suffix would have
  // added its type above, whereas these words name no type.
  if (entries.empty() && needsHwDevice(graph)) {
    std::clog << LogLevel::Warning << "avfilter: filter graph needs a hardware device; set video.avfilter.hwdevice"
              << std::endl;
    return false;
  }
  clearDevices();
  defaultType_ = wantedDefault;
  for (const Entry& e : entries) {
    // Keeps one open device per type, which the look-ups by type count on: the earlier one is
    // released before the later is opened.
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
      if (it->type != e.type) continue;
      std::clog << LogLevel::Warning << "avfilter: duplicate hwdevice type '" << e.type << "', keep the last one"
                << std::endl;
      if (it->ctx) avrt::av_buffer_unref(&it->ctx);
      devices_.erase(it);
      break;
    }
    const int dt = avrt::av_hwdevice_find_type_by_name(e.type.c_str());
    if (dt <= 0) {
      std::clog << LogLevel::Warning << "avfilter: unknown hwdevice type '" << e.type << "'" << std::endl;
      clearDevices();
      return false;
    }
    avrt::AVDictionary* opts = nullptr;
    for (const auto& [k, v] : e.options) {
      if (AV_CHECK(avrt::av_dict_set(&opts, k.c_str(), v.c_str(), 0)) < 0) {
        avrt::av_dict_free(&opts);
        return false;
      }
    }
    HwDevice d{e.type, e.name, e.device, nullptr};
    const char* name = e.device.empty() ? nullptr : e.device.c_str();
    const int r = avrt::av_hwdevice_ctx_create(&d.ctx, dt, name, opts, 0);
    // The call above does not take over the dictionary, so it is freed here on success and failure
    // alike.
    avrt::av_dict_free(&opts);
    if (r < 0) {
      avrt::logError("avrt::av_hwdevice_ctx_create(&d.ctx, dt, name, opts, 0)", __FILE__, __LINE__, r);
      return false;
    }
    devices_.push_back(std::move(d));
  }
  // With an empty spec, a single implied device becomes the default. Two implied types leave the
  // default empty, and deviceForFilter then has none for hwupload.
  if (defaultType_.empty() && devices_.size() == 1) defaultType_ = devices_.front().type;
  return true;
}

const AVFilterBase::HwDevice* AVFilterBase::defaultDevice() const {
  if (devices_.empty()) return nullptr;
  if (defaultType_.empty()) return &devices_.front();
  for (const HwDevice& d : devices_)
    if (d.type == defaultType_) return &d;
  return &devices_.front();
}

// A suffix settles the type: scale_cuda with only a vulkan device open gets null, not the wrong
// device. A name without a known suffix gets the default or the sole device, and null when several
// are open without a default.
const AVFilterBase::HwDevice* AVFilterBase::deviceForFilter(const std::string& filterName) const {
  if (devices_.empty()) return nullptr;
  if (const auto type = hwDeviceTypeForFilter(filterName)) {
    for (const HwDevice& d : devices_)
      if (d.type == *type) return &d;
    return nullptr;
  }
  if (!defaultType_.empty()) return defaultDevice();
  return devices_.size() == 1 ? &devices_.front() : nullptr;
}

bool AVFilterBase::bindHwDevices() {
  avrt::AVFilterContext** filters = AVGET(fg_, filters);
  const unsigned count = AVGET(fg_, nb_filters);
  for (unsigned i = 0; i < count; ++i) {
    avrt::AVFilterContext* fc = filters[i];
    const avrt::AVFilter* f = fc ? AVGET(fc, filter).get() : nullptr;
    if (!f || (AVGET(f, flags) & kFlagHwDevice) == 0) continue;
    const char* name = AVGET(f, name);
    const HwDevice* d = deviceForFilter(name ? name : "");
    if (!d) {
      std::clog << LogLevel::Warning << "avfilter: missing hwdevice for filter '" << (name ? name : "?")
                << "'. set video.avfilter.hwdevice with init_hw_device-like specs" << std::endl;
      return false;
    }
    // The filter owns this reference and releases it when it is freed. One already there must be
    // released first or it would leak.
    avrt::AVBufferRef** slot = &AVGET(fc, hw_device_ctx);
    if (*slot) avrt::av_buffer_unref(slot);
    *slot = avrt::av_buffer_ref(d->ctx);
    if (!*slot) return false;
  }
  return true;
}

bool AVFilterBase::linkPads(avrt::AVFilterInOut* inputs, avrt::AVFilterInOut* outputs, avrt::AVFilterContext* head) {
  int unnamed = 0;
  for (avrt::AVFilterInOut* it = inputs; it; it = AVGET(it, next)) {
    const char* label = AVGET(it, name);
    const bool named = label && *label;
    // Unlabelled inputs take 0, 1 and so on in list order, whatever the labelled ones use: a plain
    // "scale=640:360" reads from source 0.
    const int index = named ? parsePadIndex(label) : unnamed++;
    if (index < 0) {
      std::clog << LogLevel::Warning << "avfilter: unsupported input pad '" << label << "'" << std::endl;
      return false;
    }
    avrt::AVFilterContext* from = source(index);
    if (!from) {
      std::clog << LogLevel::Warning << "avfilter: missing buffersrc for pad index " << index
                << (named ? std::string(" ('") + label + "')" : std::string()) << std::endl;
      return false;
    }
    if (AV_CHECK(avrt::avfilter_link(from, 0, AVGET(it, filter_ctx), static_cast<unsigned>(AVGET(it, pad_idx).get()))) < 0)
      return false;
  }
  if (!outputs) {
    std::clog << LogLevel::Warning << "avfilter: graph has no output pad" << std::endl;
    return false;
  }
  if (AVGET(outputs, next)) {
    std::clog << LogLevel::Warning << "avfilter: multiple outputs are not supported" << std::endl;
    return false;
  }
  return AV_CHECK(avrt::avfilter_link(AVGET(outputs, filter_ctx), static_cast<unsigned>(AVGET(outputs, pad_idx).get()),
                                      head, 0)) >= 0;
}

bool AVFilterBase::parseGraph(const std::string& graph, avrt::AVFilterContext* head) {
  const HwDevice* device = defaultDevice();
  if (!device && needsHwDevice(graph)) {
    std::clog << LogLevel::Warning
              << "avfilter: filter graph needs a hardware device; set video.avfilter.hwdevice (e.g. cuda, vulkan, "
                 "videotoolbox, vaapi, d3d11va)"
              << std::endl;
    return false;
  }
  if (device && !hasSegmentApi()) {
    std::clog << LogLevel::Warning << "avfilter: hwdevice requires libavfilter segment API (FFmpeg 6.0+ lavfi >= 9.1.100)"
              << std::endl;
    return false;
  }
  avrt::AVFilterInOut* inputs = nullptr;
  avrt::AVFilterInOut* outputs = nullptr;
  bool ok = false;
  // The segment calls split the parsing into steps, so a device can be bound after the filters
  // exist and before they initialise, when some already need it; avfilter_graph_parse2 leaves no
  // such gap. An open device selects this branch even for a text without hardware filters.
  if (device) {
    avrt::AVFilterGraphSegment* seg = nullptr;
    ok = AV_CHECK(avrt::avfilter_graph_segment_parse(fg_, graph.c_str(), 0, &seg)) >= 0 &&
         AV_CHECK(avrt::avfilter_graph_segment_create_filters(seg, 0)) >= 0 && bindHwDevices() &&
         AV_CHECK(avrt::avfilter_graph_segment_apply_opts(seg, 0)) >= 0 &&
         AV_CHECK(avrt::avfilter_graph_segment_init(seg, 0)) >= 0 &&
         AV_CHECK(avrt::avfilter_graph_segment_link(seg, 0, &inputs, &outputs)) >= 0 &&
         linkPads(inputs, outputs, head);
    if (seg) avrt::avfilter_graph_segment_free(&seg);
  } else {
    ok = AV_CHECK(avrt::avfilter_graph_parse2(fg_, graph.c_str(), &inputs, &outputs)) >= 0 &&
         linkPads(inputs, outputs, head);
  }
  freeInOut(&inputs);
  freeInOut(&outputs);
  return ok;
}

bool AVFilterBase::configure(const std::string& graph, avrt::AVFilterContext* head) {
  if (!head) head = sink_;
  avrt::AVFilterContext* fin = source(0);
  if (!fin || !head) return false;
  if (graph.empty()) {
    if (AV_CHECK(avrt::avfilter_link(fin, 0, head, 0)) < 0) return false;
  } else if (!parseGraph(graph, head)) {
    return false;
  }
  // Checks the links and settles the formats between filters, so the whole graph has to be linked
  // by now, including what lies between head and the sink.
  if (AV_CHECK(avrt::avfilter_graph_config(fg_, nullptr)) < 0) return false;
  configured_ = true;
  char* dump = avrt::avfilter_graph_dump(fg_, nullptr);
  std::clog << LogLevel::Debug << static_cast<const void*>(this) << " filter graph:\n" << (dump ? dump : "") << std::endl;
  if (dump) avrt::av_freep(&dump);
  return true;
}

bool AVFilterBase::addFrame(int index, avrt::AVFrame* f) {
  avrt::AVFilterContext* src = source(index);
  if (!src || !configured_) return false;
  // On success libavfilter takes over the references of a reference-counted frame and leaves f
  // blank; on failure f is untouched. sendFrame can therefore unref it in both cases.
  return AV_CHECK(avrt::av_buffersrc_add_frame(src, f)) >= 0;
}

}  // namespace ffmpeg
