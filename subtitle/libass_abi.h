// The libass records and function types the subtitle renderer uses, declared here because libass is opened
// at run time and its headers are not part of the build. The layouts are those of libass's public interface
// (ABI 9, stable since the 0.1x releases); only fields that older releases have as well are read, and the
// records libass allocates are never allocated here (only ASS_Style is filled by the renderer, for the
// style override).
//
// Threads: plain declarations. Ownership: libass owns the library, renderer, track and image records.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

struct ASS_Library;   // opaque
struct ASS_Renderer;  // opaque
struct ASS_RenderPriv;
struct ASS_ParserPriv;

struct ASS_Style {
  char* Name;
  char* FontName;
  double FontSize;
  uint32_t PrimaryColour;  // 0xRRGGBBTT, TT the transparency
  uint32_t SecondaryColour;
  uint32_t OutlineColour;
  uint32_t BackColour;
  int Bold;
  int Italic;
  int Underline;
  int StrikeOut;
  double ScaleX;
  double ScaleY;
  double Spacing;
  double Angle;
  int BorderStyle;
  double Outline;
  double Shadow;
  int Alignment;
  int MarginL;
  int MarginR;
  int MarginV;
  int Encoding;
  int treat_fontname_as_pattern;
  double Blur;
  int Justify;
};

struct ASS_Event {
  long long Start;     // ms
  long long Duration;  // ms
  int ReadOrder;
  int Layer;
  int Style;
  char* Name;
  int MarginL;
  int MarginR;
  int MarginV;
  char* Effect;
  char* Text;
  ASS_RenderPriv* render_priv;
};

// The head of the track record, up to the default style (the fields after it differ between releases).
struct ASS_Track {
  int n_styles;
  int max_styles;
  int n_events;
  int max_events;
  ASS_Style* styles;
  ASS_Event* events;
  char* style_format;
  char* event_format;
  int track_type;
  int PlayResX;
  int PlayResY;
  double Timer;
  int WrapStyle;
  int ScaledBorderAndShadow;
  int Kerning;
  char* Language;
  int YCbCrMatrix;
  int default_style;
  char* name;
  ASS_Library* library;
  ASS_ParserPriv* parser_priv;
};

struct ASS_Image {
  int w, h;
  int stride;
  unsigned char* bitmap;  // w x h alpha values, stride bytes apart (the last row may be unpadded)
  uint32_t color;         // 0xRRGGBBTT
  int dst_x, dst_y;
  ASS_Image* next;
  int type;
};

using ASS_MessageCallback = void (*)(int level, const char* fmt, va_list args, void* data);

}  // extern "C"

namespace zel::libass {

// ass_set_fonts: let libass pick the platform's font provider.
constexpr int kFontProviderAutodetect = 1;

}  // namespace zel::libass
