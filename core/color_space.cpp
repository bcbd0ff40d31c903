// Colour-space names, primaries and the conversion matrices of renderers and converters.
#include "zel/color_space.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "core/ascii_text.h"
#include "core/format_string.h"

namespace zel::abi {
namespace {

template <typename E>
struct Named {
  E value;
  const char* name;
};

using P = ColorSpace::Primary;
using T = ColorSpace::Transfer;
using M = ColorSpace::Matrix;
using R = ColorSpace::Range;

constexpr Named<P> kPrimaries[] = {
    {P::INVALID, "INVALID"},     {P::BT709, "BT709"},         {P::UNSPECIFIED, "UNSPECIFIED"},
    {P::RESERVED, "RESERVED"},   {P::BT470M, "BT470M"},       {P::BT470BG, "BT470BG"},
    {P::SMPTE170M, "SMPTE170M"}, {P::SMPTE240M, "SMPTE240M"}, {P::FILM, "FILM"},
    {P::BT2100, "BT2100"},       {P::XYZ, "XYZ"},             {P::DCI_P3, "DCI_P3"},
    {P::P3_D65, "P3_D65"},       {P::EBU_3213_E, "EBU_3213_E"}, {P::BWG, "BWG"},
};
constexpr Named<T> kTransfers[] = {
    {T::INVALID, "INVALID"},
    {T::BT709, "BT709"},
    {T::UNSPECIFIED, "UNSPECIFIED"},
    {T::RESERVED, "RESERVED"},
    {T::GAMMA22, "GAMMA22"},
    {T::GAMMA28, "GAMMA28"},
    {T::SMPTE170M, "SMPTE170M"},
    {T::SMPTE240M, "SMPTE240M"},
    {T::LINEAR, "LINEAR"},
    {T::LOG, "LOG"},
    {T::LOG_SQRT, "LOG_SQRT"},
    {T::IEC61966_2_4, "IEC61966_2_4"},
    {T::BT1361_ECG, "BT1361_ECG"},
    {T::sRGB, "sRGB"},
    {T::BT2020_10, "BT2020_10"},
    {T::BT2020_12, "BT2020_12"},
    {T::PQ, "PQ"},
    {T::XYZ, "XYZ"},
    {T::HLG, "HLG"},
    {T::scRGBLinear, "scRGBLinear"},
    {T::BFG, "BFG"},
};
constexpr Named<M> kMatrices[] = {
    {M::RGB, "RGB"},
    {M::BT709, "BT709"},
    {M::UNSPECIFIED, "UNSPECIFIED"},
    {M::RESERVED, "RESERVED"},
    {M::FCC, "FCC"},
    {M::BT601, "BT601"},
    {M::SMPTE170M, "SMPTE170M"},
    {M::SMPTE240M, "SMPTE240M"},
    {M::YCGCO, "YCGCO"},
    {M::BT2020_NCL, "BT2020_NCL"},
    {M::BT2020_CL, "BT2020_CL"},
    {M::YDZDX, "YDZDX"},
    {M::CHROMAT_NCL, "CHROMAT_NCL"},
    {M::CHROMAT_CL, "CHROMAT_CL"},
    {M::ICTCP, "ICTCP"},
    {M::IPT_C2, "IPT_C2"},
    {M::YCGCO_RE, "YCGCO_RE"},
    {M::YCGCO_RO, "YCGCO_RO"},
};
constexpr Named<R> kRanges[] = {{R::INVALID, "INVALID"}, {R::Limited, "Limited"}, {R::Full, "Full"}, {R::Wide, "Wide"}};

// A value with no row gives a null pointer, so to_string can return null; check its result before
// streaming it or building a std::string.
template <typename E, size_t N>
const char* nameOf(const Named<E> (&table)[N], E value) {
  for (const auto& entry : table)
    if (entry.value == value) return entry.name;
  return nullptr;
}

// Looks the text up without regard to case. Null or unknown text leaves *field as it was, so the
// value already there acts as the fallback.
template <typename E, size_t N>
void setFromName(const Named<E> (&table)[N], const char* text, E* field) {
  if (!text) return;
  for (const auto& entry : table) {
    if (equalsIgnoringAsciiCase(text, entry.name)) {
      *field = entry.value;
      return;
    }
  }
}

// ---- matrix building in double, written out as float ------------------------------------------------------

// Column-major N x N (element of row r, column c at Nc + r).
template <int N>
struct Mat {
  double v[N * N];
  double& at(int r, int c) { return v[N * c + r]; }
  double at(int r, int c) const { return v[N * c + r]; }
};
using Mat4 = Mat<4>;
using Mat3 = Mat<3>;

template <int N, typename T>
void multiplyColumnMajor(T* out, const T* a, const T* b) {
  // The product is summed here and copied at the end, so out may be the same array as a or b.
  T r[N * N] = {};
  for (int row = 0; row < N; ++row)
    for (int col = 0; col < N; ++col)
      for (int k = 0; k < N; ++k) r[N * col + row] += a[N * k + row] * b[N * col + k];
  std::memcpy(out, r, sizeof(r));
}
template <int N>
Mat<N> operator*(const Mat<N>& a, const Mat<N>& b) {
  Mat<N> out;
  multiplyColumnMajor<N>(out.v, a.v, b.v);
  return out;
}
// Narrows to float only here, after the chain was computed in double. With N = 4 the x of a
// translation, at(0, 3), lands in out[12], or in out[3] when transpose asks for row order. out
// must hold N * N floats.
template <int N>
void writeOut(const Mat<N>& m, float* out, bool transpose) {
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) out[transpose ? N * r + c : N * c + r] = static_cast<float>(m.at(r, c));
}

Mat4 identity4() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) m.at(i, i) = 1;
  return m;
}
// Identity with x, y, z on the diagonal (a scale) or in the last column (a translation).
Mat4 identityWith(double x, double y, double z, bool diagonal) {
  Mat4 m = identity4();
  const double v[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) m.at(i, diagonal ? i : 3) = v[i];
  return m;
}
Mat4 scale4(double x, double y, double z) { return identityWith(x, y, z, true); }
Mat4 translate4(double x, double y, double z) { return identityWith(x, y, z, false); }
// Rows of a 3x3 into the upper-left of an identity 4x4.
Mat4 fromRows3(const double (&rows)[3][3]) {
  Mat4 m = identity4();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.at(r, c) = rows[r][c];
  return m;
}

// The weights of red, green and blue in luma. Each set below adds up to 1, so a grey with R = G =
// B keeps its level as luma; both coefficient matrices rely on that sum.
struct LumaCoefficients {
  double kr, kg, kb;
};
LumaCoefficients lumaCoefficients(M matrix) {
  switch (matrix) {
    case M::BT2020_NCL:
    case M::BT2020_CL:
      return {0.2627, 0.678, 0.0593};
    case M::BT601:
    case M::SMPTE170M:
      return {0.299, 0.587, 0.114};
    case M::SMPTE240M:
      return {0.212, 0.701, 0.087};
    // Matrices without a case, UNSPECIFIED and RGB among them, use the BT.709 weights; there is no
    // identity or error result.
    default:
      return {0.2126, 0.7152, 0.0722};
  }
}
bool isYCgCo(M matrix) { return matrix == M::YCGCO || matrix == M::YCGCO_RE || matrix == M::YCGCO_RO; }

// Limited-range constants of a bit depth.
struct LimitedRange {
  double w, black, max;
  double lumaScale() const { return max / (219 * w); }
  double chromaScale() const { return max / (224 * w); }
  double offset() const { return black / max; }
};
// At 8 bits w = 1, black = 16, max = 255 and lumaScale() is 255/219, about 1.164; at 10 bits they
// are 4, 64, 1023 and 1023/876, about 1.168. The depth must therefore match the one the samples
// were normalised with.
LimitedRange limitedRange(int depth) {
  LimitedRange l;
  l.w = std::ldexp(1.0, depth - 8);
  l.black = std::floor(16 * l.w + 0.5);
  l.max = std::ldexp(1.0, depth) - 1;
  return l;
}

// Expects luma from 0 to 1 and chroma centred on 0; MatrixToRGB puts the range and centre shifts
// in front. It is the inverse of rgbToYuvCoefficients for the same matrix, so change the two
// together.
Mat4 yuvToRgbCoefficients(M matrix) {
  if (isYCgCo(matrix)) {
    // The second input is Cg and the third Co: R = Y - Cg + Co, G = Y + Cg, B = Y - Cg - Co.
    const double rows[3][3] = {{1, -1, 1}, {1, 1, 0}, {1, -1, -1}};
    return fromRows3(rows);
  }
  const auto [kr, kg, kb] = lumaCoefficients(matrix);
  // Red is Y + 2(1 - kr)V, which is Y + 1.5748 V for BT.709. Green follows from solving kr R + kg
  // G + kb B = Y, hence the division by kg.
  const double rows[3][3] = {{1, 0, 2 * (1 - kr)},
                             {1, -2 * kb * (1 - kb) / kg, -2 * kr * (1 - kr) / kg},
                             {1, 2 * (1 - kb), 0}};
  return fromRows3(rows);
}
Mat4 rgbToYuvCoefficients(M matrix) {
  if (isYCgCo(matrix)) {
    const double rows[3][3] = {{0.25, 0.5, 0.25}, {-0.25, 0.5, -0.25}, {0.5, 0, -0.5}};
    return fromRows3(rows);
  }
  const auto [kr, kg, kb] = lumaCoefficients(matrix);
  // Divisors that bring B - Y and R - Y into -0.5 to 0.5: pure blue has B - Y = 1 - kb, and (1 -
  // kb) / u = 0.5.
  const double u = 2 * (1 - kb), v = 2 * (1 - kr);
  const double rows[3][3] = {{kr, kg, kb}, {-kr / u, -kg / u, (1 - kb) / u}, {(1 - kr) / v, -kg / v, -kb / v}};
  return fromRows3(rows);
}

// ---- 3x3 primaries matrices ---------------------------------------------------------------------------------

// Cofactors divided by the determinant.
Mat3 inverse(const Mat3& m) {
  Mat3 out{};
  // The determinant must not be zero; for a primary matrix that means the three chromaticities do
  // not lie on one line.
  const double det = m.at(0, 0) * (m.at(1, 1) * m.at(2, 2) - m.at(1, 2) * m.at(2, 1)) -
                     m.at(0, 1) * (m.at(1, 0) * m.at(2, 2) - m.at(1, 2) * m.at(2, 0)) +
                     m.at(0, 2) * (m.at(1, 0) * m.at(2, 1) - m.at(1, 1) * m.at(2, 0));
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Element (r, c) of the inverse is the cofactor of (c, r).
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      // The wrapped indices already give the cofactor its sign: r = 0, c = 1 yields m(2,1) m(0,2)
      // - m(2,2) m(0,1).
      out.at(r, c) = (m.at(r0, c0) * m.at(r1, c1) - m.at(r0, c1) * m.at(r1, c0)) / det;
    }
  }
  return out;
}

// Normalised primary matrix: columns are the XYZ of red, green and blue, scaled so that RGB (1, 1, 1) gives
// the white point with Y = 1.
Mat3 normalisedPrimaryMatrix(const Primaries& p) {
  const double xy[3][2] = {{p.rx, p.ry}, {p.gx, p.gy}, {p.bx, p.by}};
  Mat3 m{};
  for (int c = 0; c < 3; ++c) {
    // From chromaticity to XYZ at Y = 1, so y must not be 0. The same formula below turns the
    // white (0.3127, 0.329) into about (0.950, 1, 1.089).
    m.at(0, c) = xy[c][0] / xy[c][1];
    m.at(1, c) = 1;
    m.at(2, c) = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
  }
  const double white[3] = {p.wx / p.wy, 1, (1 - p.wx - p.wy) / p.wy};
  const Mat3 inv = inverse(m);
  for (int c = 0; c < 3; ++c) {
    // s is how much of primary c the white needs; scaling the columns by it makes them add up to
    // the white. inv came from the unscaled columns, so changing m here does not disturb later
    // rounds.
    double s = 0;
    for (int k = 0; k < 3; ++k) s += inv.at(c, k) * white[k];
    for (int r = 0; r < 3; ++r) m.at(r, c) *= s;
  }
  return m;
}

const Primaries kBT709Primaries = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.329f};
const Primaries kBT470BGPrimaries = {0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.329f};
const Primaries kSMPTE170MPrimaries = {0.63f, 0.34f, 0.31f, 0.595f, 0.155f, 0.07f, 0.3127f, 0.329f};
const Primaries kBT2100Primaries = {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f};
const Primaries kXYZPrimaries = {0.735f, 0.265f, 0.274f, 0.718f, 0.167f, 0.009f, 1.0f / 3, 1.0f / 3};
const Primaries kDCIP3Primaries = {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.314f, 0.351f};
const Primaries kP3D65Primaries = {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f};
const Primaries kBWGPrimaries = {0.717722f, 0.317118f, 0.228041f, 0.861569f,
                                 0.100584f, -0.082045f, 0.312717f, 0.329031f};

}  // namespace

bool isUnknown(ColorSpace::Primary p) { return p == P::INVALID || p == P::UNSPECIFIED || p == P::RESERVED; }
bool isUnknown(ColorSpace::Transfer t) { return t == T::INVALID || t == T::UNSPECIFIED || t == T::RESERVED; }
bool isUnknown(ColorSpace::Matrix m) { return m == M::UNSPECIFIED || m == M::RESERVED; }
bool isUnknown(ColorSpace::Range r) { return r == R::INVALID; }

const char* to_string(ColorSpace::Primary v) { return nameOf(kPrimaries, v); }
const char* to_string(ColorSpace::Transfer v) { return nameOf(kTransfers, v); }
const char* to_string(ColorSpace::Matrix v) { return nameOf(kMatrices, v); }
const char* to_string(ColorSpace::Range v) { return nameOf(kRanges, v); }

// The four fields are handled independently: a null or unknown name skips its own field and the
// others are still set.
void from_string(ColorSpace* cs, const char* primaries, const char* transfer, const char* matrix,
                 const char* range) {
  if (!cs) return;
  setFromName(kPrimaries, primaries, &cs->primaries);
  setFromName(kTransfers, transfer, &cs->transfer);
  setFromName(kMatrices, matrix, &cs->matrix);
  setFromName(kRanges, range, &cs->range);
}

// The reference stays valid for the whole program. Primaries without a case, such as BT470M, FILM
// and the unknown ones, share the BT.709 set; use isUnknown to tell them apart.
const Primaries& GetPrimariesData(ColorSpace::Primary p) {
  switch (p) {
    case P::BT470BG:
      return kBT470BGPrimaries;
    case P::SMPTE170M:
    case P::SMPTE240M:
      return kSMPTE170MPrimaries;
    case P::BT2100:
      return kBT2100Primaries;
    case P::XYZ:
      return kXYZPrimaries;
    case P::DCI_P3:
      return kDCIP3Primaries;
    case P::P3_D65:
      return kP3D65Primaries;
    case P::BWG:
      return kBWGPrimaries;
    default:
      return kBT709Primaries;
  }
}

// Builds the 4x4 matrix from normalised YUV (code / max) to RGB. For 8-bit limited white, luma
// 235/255 loses 16/255 and is scaled by 255/219 to 1; chroma 128/255 becomes 112/255, then 0.5,
// then 0 once centred, which gives RGB (1, 1, 1).
void MatrixToRGB(float* m, int depth, ColorSpace::Matrix matrix, ColorSpace::Range yuvRange,
                 ColorSpace::Range rgbRange, bool transpose) {
  // Each factor multiplies on the right: the last one applies first to the input.
  Mat4 r = yuvToRgbCoefficients(matrix) * translate4(0, -0.5, -0.5);
  // Anything but Full is treated as limited, INVALID and Wide included.
  if (yuvRange != R::Full) {
    const LimitedRange l = limitedRange(depth);
    const double o = -l.offset();
    // Chroma loses the black offset too, though its centre is 128: (128 - 16) / 224 = 0.5, and the
    // -0.5 translation already in r then centres it.
    r = r * scale4(l.lumaScale(), l.chromaScale(), l.chromaScale()) * translate4(o, o, o);
  }
  if (rgbRange == R::Limited) {
    // 8-bit limited RGB output whatever the depth.
    const double s = 219.0 / 255.0, o = 16.0 / 255.0;
    // Multiplied from the left, so it applies after the conversion: 1 becomes 219/255 + 16/255 =
    // 235/255.
    r = translate4(o, o, o) * scale4(s, s, s) * r;
  }
  writeOut(r, m, transpose);
}

// Undoes MatrixToRGB for the same arguments by taking its steps in reverse. RGB white at 10-bit
// limited gives luma 876/1023 + 64/1023 = 940/1023 and chroma 0.5 * 896/1023 + 64/1023 = 512/1023.
void MatrixFromRGB(float* m, int depth, ColorSpace::Matrix matrix, ColorSpace::Range yuvRange,
                   ColorSpace::Range rgbRange, bool transpose) {
  Mat4 r = rgbToYuvCoefficients(matrix);
  if (rgbRange == R::Limited) {
    const double s = 255.0 / 219.0, o = -16.0 / 255.0;
    r = r * scale4(s, s, s) * translate4(o, o, o);
  }
  r = translate4(0, 0.5, 0.5) * r;
  if (yuvRange != R::Full) {
    const LimitedRange l = limitedRange(depth);
    const double o = l.offset();
    r = translate4(o, o, o) * scale4(219 * l.w / l.max, 224 * l.w / l.max, 224 * l.w / l.max) * r;
  }
  writeOut(r, m, transpose);
}

void MatrixLinearRGB2XYZ(float* m, const Primaries& p, bool transpose) {
  writeOut(normalisedPrimaryMatrix(p), m, transpose);
}

void MatrixXYZ2LinearRGB(float* m, const Primaries& p, bool transpose) {
  writeOut(inverse(normalisedPrimaryMatrix(p)), m, transpose);
}

// Goes through XYZ: source RGB to XYZ on the right, XYZ to target RGB on the left. White points
// are not adapted, so when they differ source white does not come out as (1, 1, 1).
void MatrixLinearRGB2RGB(float* m, const Primaries& from, const Primaries& to, bool transpose) {
  writeOut(inverse(normalisedPrimaryMatrix(to)) * normalisedPrimaryMatrix(from), m, transpose);
}

void mat4Identity(float* m) { writeOut(identity4(), m, false); }
void mat4Scale(float* m, float x, float y, float z) { writeOut(scale4(x, y, z), m, false); }
void mat4Translate(float* m, float x, float y, float z) { writeOut(translate4(x, y, z), m, false); }

void mat4Multiply(float* out, const float* a, const float* b) { multiplyColumnMajor<4>(out, a, b); }
void mat3Multiply(float* out, const float* a, const float* b) { multiplyColumnMajor<3>(out, a, b); }

// Either half may be missing: rx stands for the whole set of primaries and maxLuminance for both
// luminances. With neither above 0 the text is empty.
std::string masteringMetadataToString(const MasteringMetadata& m) {
  std::string text;
  if (m.rx > 0)
    text = formatString("primary: (%f,%f) (%f,%f) (%f,%f), white point: (%f,%f)", m.rx, m.ry, m.gx, m.gy, m.bx,
                        m.by, m.wx, m.wy);
  if (m.maxLuminance > 0) {
    if (!text.empty()) text += ", ";
    text += formatString("luminance: [%f,%f]", m.minLuminance, m.maxLuminance);
  }
  return text;
}

std::string contentLightToString(const ContentLightMetadata& c) {
  // A MaxCLL of 0 counts as no metadata, and a MaxFALL on its own is then not printed.
  if (c.MaxCLL == 0) return {};
  return formatString("MaxCLL: %u, MaxFALL: %u", c.MaxCLL, c.MaxFALL);
}

std::string hdrMetadataToString(const HDRMetadata& hdr) {
  std::string light = contentLightToString(hdr.contentLight);
  const std::string mastering = masteringMetadataToString(hdr.mastering);
  if (!light.empty() && !mastering.empty()) return light + ", " + mastering;
  return light.empty() ? mastering : light;
}

// A major version of 0 gives an empty text. Version 1.0, profile 8, compatibility id 1 and level 6
// start as "Dolby Vision 1.0 Profile 8.1 Level 6", followed by the layers present and "HDR10
// compatible".
std::string dolbyVisionConfigToString(const DolbyVisionConfig& c) {
  if (c.versionMajor == 0) return {};
  std::string text = formatString("Dolby Vision %d.%d Profile %d", c.versionMajor, c.versionMinor, c.profile);
  if (c.blCompatibilityId) text += formatString(".%d", c.blCompatibilityId);
  text += formatString(" Level %d, ", c.level);
  if (c.blPresent) text += " BL";
  if (c.elPresent) text += " EL";
  if (c.rpuPresent) text += " RPU";
  if (c.blCompatibilityId) {
    const char* name = "";
    switch (c.blCompatibilityId) {
      case 1: name = "HDR10"; break;
      case 2: name = "SDR"; break;
      case 4: name = "HLG"; break;
      case 6: name = "Blu-ray"; break;
      default: break;
    }
    text += formatString(", %s compatible", name);
  }
  return text;
}

}  // namespace zel::abi
