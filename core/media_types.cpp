/*
 * Turns media types and seek flags into text: a single fixed name for a type, and a joined list of
 * names for a flag set.
 */
#include "zel/media_types.h"

namespace zel::abi {

const char* mediaTypeName(MediaType type) {
  switch (type) {
    case MediaType::Video: return "video";
    case MediaType::Audio: return "audio";
    case MediaType::Subtitle: return "subtitle";
    case MediaType::Data: return "data";
    case MediaType::Attachment: return "attachment";
    default: return "unknown";
  }
}

// Names are joined in table order, each with its own plus sign, so a result can look like
// "+FromStart+Fast"; if no flag tests as set, the text is empty.
std::string seekFlagString(SeekFlag flags) {
  static const struct {
    SeekFlag bit;
    const char* text;
  } kNames[] = {{SeekFlag::From0, "+From0"}, {SeekFlag::FromStart, "+FromStart"}, {SeekFlag::FromNow, "+FromNow"},
                {SeekFlag::Byte, "+Byte"},   {SeekFlag::Fast, "+Fast"},           {SeekFlag::AnyFrame, "+AnyFrame"},
                {SeekFlag::Backward, "+Backward"}};
  std::string text;
  for (const auto& name : kNames)
    if (test(flags, name.bit)) text += name.text;
  return text;
}

}  // namespace zel::abi
