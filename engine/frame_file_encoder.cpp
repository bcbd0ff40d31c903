#include "engine/frame_file_encoder.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "zel/frame_writer.h"

namespace zel {
namespace {

struct ImageKind {
  const char* extension;
  const char* codec;
};

// Still-image files: the writer's muxer would otherwise take its own default codec for the container,
// which the encoder, made before the muxer, cannot know.
constexpr ImageKind kImages[] = {{"png", "png"},  {"jpg", "mjpeg"},  {"jpeg", "mjpeg"},
                                 {"bmp", "bmp"},  {"tif", "tiff"},   {"tiff", "tiff"}};

const char* imageCodec(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return nullptr;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const ImageKind& k : kImages)
    if (ext == k.extension) return k.codec;
  return nullptr;
}

}  // namespace

bool encodeFrameToFile(const abi::VideoFrame& frame, const std::string& path) {
  abi::FrameWriter::Ptr writer = abi::FrameWriter::create(nullptr);
  if (!writer) return false;
  writer->setMedia(path);
  // One picture is encoded on this thread: a codec's own threads would each copy its context for a single
  // frame and leave the encoding buffers with a thread that ends right after.
  std::vector<std::string> encoders = writer->encoders(abi::MediaType::Video);
  for (std::string& name : encoders) name += ":threads=1";
  writer->setEncoders(abi::MediaType::Video, encoders);
  // Other paths leave the choice to the writer, which fails with a log line when it has no codec.
  if (const char* codec = imageCodec(path)) {
    abi::MediaInfo info;
    info.format = "image2";  // one plain image file, not an animated one
    info.video.resize(1);
    info.video[0].codec.codec = codec;
    info.video[0].codec.width = frame.width();
    info.video[0].codec.height = frame.height();
    info.video[0].codec.format = frame.format().format();
    writer->setMediaInfo(&info);
  }
  if (!writer->set(abi::State::Running) || !writer->write(frame, 0)) return false;
  return writer->set(abi::State::Stopped);  // the packet reaches the file only while stopping
}

}  // namespace zel
