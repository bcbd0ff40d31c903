#include "zel/subtitle_frame.h"

#include "core/ass_text.h"

namespace zel::abi {

class SubtitleFrame::Private {
public:
  explicit Private(Format f) : format(f) {}

  Format format;
  bool formatFlag = false;
  double timestamp = 0;
  double duration = 0;
  int32_t width = 0;
  int32_t height = 0;
  int64_t position = -1;
  std::shared_ptr<Buffer> header;
  std::vector<std::string> lines;
  std::vector<std::string> plainLines;
  std::vector<Bitmap> bitmaps;
};

SubtitleFrame::SubtitleFrame(Format format) : d_(std::make_shared<Private>(format)) {}

SubtitleFrame& SubtitleFrame::setFormat(Format format, bool flag) {
  d_->format = format;
  d_->formatFlag = flag;
  return *this;
}

SubtitleFrame::Format SubtitleFrame::format(bool* flag) const {
  if (flag) *flag = d_->formatFlag;
  return d_->format;
}

bool SubtitleFrame::isValid() const { return d_->format != None && d_->duration > 0; }

SubtitleFrame& SubtitleFrame::setSize(int width, int height) {
  d_->width = width;
  d_->height = height;
  return *this;
}

int SubtitleFrame::width() const { return d_->width; }

int SubtitleFrame::height() const { return d_->height; }

SubtitleFrame& SubtitleFrame::setTimestamp(double seconds) {
  d_->timestamp = seconds;
  return *this;
}

double SubtitleFrame::timestamp() const { return d_->timestamp; }

SubtitleFrame& SubtitleFrame::setDuration(double seconds) {
  d_->duration = seconds;
  return *this;
}

double SubtitleFrame::duration() const { return d_->duration; }

SubtitleFrame& SubtitleFrame::setHeader(const std::shared_ptr<Buffer>& header) {
  d_->header = header;
  return *this;
}

const std::shared_ptr<Buffer>& SubtitleFrame::header() const { return d_->header; }

SubtitleFrame& SubtitleFrame::setPosition(int64_t position) {
  d_->position = position;
  return *this;
}

int64_t SubtitleFrame::position() const { return d_->position; }

SubtitleFrame& SubtitleFrame::add(const char* line) {
  if (!line) return *this;
  if (d_->format == ASS) {
    d_->lines.emplace_back(line);
  } else if (d_->format == Text) {
    d_->plainLines.emplace_back(line);
    d_->lines.emplace_back(line);
  }
  return *this;
}

SubtitleFrame& SubtitleFrame::add(const Bitmap& bitmap) {
  d_->bitmaps.push_back(bitmap);
  return *this;
}

const std::vector<SubtitleFrame::Bitmap>& SubtitleFrame::bitmap() const { return d_->bitmaps; }

const std::vector<std::string>& SubtitleFrame::text(bool plain) const {
  static const std::vector<std::string> kNoLines;
  if (d_->format == Text) return d_->lines;
  if (d_->format != ASS) return kNoLines;
  if (!plain) return d_->lines;
  if (d_->plainLines.empty()) {
    for (const std::string& line : d_->lines) d_->plainLines.push_back(zel::assToPlainText(line));
  }
  return d_->plainLines;
}

bool SubtitleFrame::contains(double t) const {
  return t >= timestamp() && (duration() == kOpenEnded || t <= timestamp() + duration());
}

SubtitleFrame::operator bool() const { return isValid(); }

}  // namespace zel::abi
