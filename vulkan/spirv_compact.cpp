/*
 * Converts SPIR-V to a smaller byte form and back. A header of six words, the last being the
 * decoded size, precedes the instructions; each is stored as a varint packing opcode and length,
 * followed by its operands, with member decorations of one target merged into groups.
 * compactOpcode describes the operands to both directions. encodeSpirvCompact and
 * decodeSpirvCompact must advance lastResult and lastTarget in the same steps, since ids are
 * rebuilt from them.
 */
#include "vulkan/spirv_compact.h"

#include <cstring>

namespace Vk {

namespace {

constexpr uint32_t kCompactMagic = 0x534D4F4C;
constexpr uint32_t kSpirvMagic = 0x07230203;
// SPIR-V leaves opcode 13 unassigned, so the encoding borrows it for a shuffle with small
// components; the decoder writes OpVectorShuffle back in its place.
constexpr uint32_t kOpDecorate = 71, kOpMemberDecorate = 72, kOpVectorShuffle = 79, kCompactShuffle = 13;
constexpr uint32_t kDecorationOffset = 35;

// Rows by opcode; opcodes not listed are all zero (their operands stay raw words).
struct Row {
  uint16_t opcode;
  CompactOpcode row;
};
// The rows are part of the format: after a change, data encoded with the old row decodes wrongly
// or not at all. compactOpcode scans them from the start, so their order is free.
constexpr Row kRows[] = {
    {1, {1, 1, 0, 0}},   {3, {0, 0, 0, 1}},   {7, {1, 0, 0, 0}},   {8, {0, 0, 0, 1}},   {11, {1, 0, 0, 0}},
    {12, {1, 1, 0, 1}},  {13, {1, 1, 2, 1}},  {14, {0, 0, 0, 1}},  {15, {0, 0, 0, 1}},  {16, {0, 0, 0, 1}},
    {17, {0, 0, 0, 1}},  {19, {1, 0, 0, 1}},  {20, {1, 0, 0, 1}},  {21, {1, 0, 0, 1}},  {22, {1, 0, 0, 1}},
    {23, {1, 0, 0, 1}},  {24, {1, 0, 0, 1}},  {25, {1, 0, 0, 1}},  {26, {1, 0, 0, 1}},  {27, {1, 0, 0, 1}},
    {28, {1, 0, 0, 1}},  {29, {1, 0, 0, 1}},  {30, {1, 0, 0, 1}},  {31, {1, 0, 0, 1}},  {32, {1, 0, 0, 1}},
    {33, {1, 0, 0, 1}},  {41, {1, 1, 0, 0}},  {42, {1, 1, 0, 0}},  {43, {1, 1, 0, 0}},  {44, {1, 1, 9, 0}},
    {46, {1, 1, 0, 0}},  {48, {1, 1, 0, 0}},  {49, {1, 1, 0, 0}},  {50, {1, 1, 0, 0}},  {51, {1, 1, 9, 0}},
    {54, {1, 1, 0, 1}},  {55, {1, 1, 0, 0}},  {57, {1, 1, 9, 0}},  {59, {1, 1, 0, 1}},  {60, {1, 1, 3, 0}},
    {61, {1, 1, 1, 1}},  {62, {0, 0, 2, 1}},  {63, {0, 0, 2, 1}},  {65, {1, 1, 0, 1}},  {66, {1, 1, 0, 1}},
    {71, {0, 0, 0, 1}},  {72, {0, 0, 0, 1}},  {73, {1, 0, 0, 0}},  {77, {1, 1, 2, 0}},  {78, {1, 1, 3, 0}},
    {79, {1, 1, 2, 1}},  {80, {1, 1, 9, 0}},  {81, {1, 1, 1, 1}},  {82, {1, 1, 2, 1}},  {83, {1, 1, 1, 0}},
    {84, {1, 1, 1, 0}},  {86, {1, 1, 2, 0}},  {87, {1, 1, 2, 1}},  {88, {1, 1, 2, 1}},  {89, {1, 1, 3, 1}},
    {90, {1, 1, 3, 1}},  {95, {1, 1, 2, 1}},  {96, {1, 1, 3, 1}},  {100, {1, 1, 1, 0}}, {103, {1, 1, 1, 1}},
    {104, {1, 1, 1, 0}}, {109, {1, 1, 1, 0}}, {110, {1, 1, 1, 0}}, {111, {1, 1, 1, 0}}, {112, {1, 1, 1, 0}},
    {113, {1, 1, 1, 0}}, {114, {1, 1, 1, 0}}, {115, {1, 1, 1, 0}}, {124, {1, 1, 1, 0}}, {126, {1, 1, 1, 0}},
    {127, {1, 1, 1, 0}}, {128, {1, 1, 2, 0}}, {129, {1, 1, 2, 0}}, {130, {1, 1, 2, 0}}, {131, {1, 1, 2, 0}},
    {132, {1, 1, 2, 0}}, {133, {1, 1, 2, 0}}, {134, {1, 1, 2, 0}}, {135, {1, 1, 2, 0}}, {136, {1, 1, 2, 0}},
    {137, {1, 1, 2, 0}}, {138, {1, 1, 2, 0}}, {139, {1, 1, 2, 0}}, {140, {1, 1, 2, 0}}, {141, {1, 1, 2, 0}},
    {142, {1, 1, 2, 0}}, {143, {1, 1, 2, 0}}, {144, {1, 1, 2, 0}}, {145, {1, 1, 2, 0}}, {146, {1, 1, 2, 0}},
    {147, {1, 1, 2, 0}}, {148, {1, 1, 2, 0}}, {154, {1, 1, 1, 0}}, {155, {1, 1, 1, 0}}, {156, {1, 1, 1, 0}},
    {157, {1, 1, 1, 0}}, {164, {1, 1, 2, 0}}, {165, {1, 1, 2, 0}}, {166, {1, 1, 2, 0}}, {167, {1, 1, 2, 0}},
    {168, {1, 1, 1, 0}}, {169, {1, 1, 3, 0}}, {170, {1, 1, 2, 0}}, {171, {1, 1, 2, 0}}, {172, {1, 1, 2, 0}},
    {173, {1, 1, 2, 0}}, {174, {1, 1, 2, 0}}, {175, {1, 1, 2, 0}}, {176, {1, 1, 2, 0}}, {177, {1, 1, 2, 0}},
    {178, {1, 1, 2, 0}}, {179, {1, 1, 2, 0}}, {180, {1, 1, 2, 0}}, {181, {1, 1, 2, 0}}, {182, {1, 1, 2, 0}},
    {183, {1, 1, 2, 0}}, {184, {1, 1, 2, 0}}, {185, {1, 1, 2, 0}}, {186, {1, 1, 2, 0}}, {187, {1, 1, 2, 0}},
    {188, {1, 1, 2, 0}}, {189, {1, 1, 2, 0}}, {190, {1, 1, 2, 0}}, {191, {1, 1, 2, 0}}, {194, {1, 1, 2, 0}},
    {195, {1, 1, 2, 0}}, {196, {1, 1, 2, 0}}, {197, {1, 1, 2, 0}}, {198, {1, 1, 2, 0}}, {199, {1, 1, 2, 0}},
    {200, {1, 1, 1, 0}}, {207, {1, 1, 1, 0}}, {208, {1, 1, 1, 0}}, {209, {1, 1, 1, 0}}, {245, {1, 1, 0, 1}},
    {246, {0, 0, 2, 1}}, {247, {0, 0, 1, 1}}, {248, {1, 0, 0, 0}}, {249, {0, 0, 1, 0}}, {250, {0, 0, 3, 1}},
    {251, {0, 0, 1, 1}}, {254, {0, 0, 1, 0}},
};

uint32_t opcodeBound(uint32_t encodingVersion) { return encodingVersion == 0 ? 331 : 367; }

// Self-inverse swap of frequent opcodes into the values that pack into one byte.
uint32_t remapOpcode(uint32_t op) {
  // No opcode may occur in two pairs, or the swap would stop being its own inverse. OpLoad (61)
  // becomes 1; with four words, less its bias of 4, its whole header is the byte 0x01.
  static const uint16_t pairs[][2] = {{0, 71}, {1, 61},  {2, 62},   {3, 65},   {4, 79},  {7, 72},
                                      {8, 248}, {9, 59}, {10, 133}, {11, 129}, {14, 32}, {15, 127}};
  for (const auto& p : pairs) {
    if (op == p[0]) return p[1];
    if (op == p[1]) return p[0];
  }
  return op;
}

uint32_t wordCountBias(uint32_t op) {
  // The bias is subtracted from the word count to keep the stored length small: a nine-word
  // shuffle stores 4. Both directions pass the opcode as it is before remapping.
  if (op == kCompactShuffle || op == kOpVectorShuffle) return 5;
  if (op == kOpDecorate) return 3;
  if (op == 61 || op == 65) return 4;
  return 1;
}

// Extra operands of a member decoration; -1 when the count is stored.
int knownDecorationOperands(uint32_t d) {
  if (d <= 5 && d != 1) return 0;
  if (d >= 29 && d <= 37) return 1;
  return -1;
}

// Gives small differences of either sign small codes: 0, -1, 1 and -2 become 0, 1, 2 and 3.
// Without it -1 would take a five-byte varint.
uint32_t zigzagDecode(uint32_t v) { return (v >> 1) ^ (0u - (v & 1)); }
uint32_t zigzagEncode(uint32_t v) { return (v << 1) ^ (0u - (v >> 31)); }

// Accepts SPIR-V 1.0 to 1.5 in the low 24 bits of the second word and encoding 0 or 1 in its top
// byte. The copy into words avoids any alignment demand on data.
bool validHeader(const uint8_t* data, size_t size, uint32_t* words) {
  if (!data || size < 24) return false;
  std::memcpy(words, data, 24);
  const uint32_t version = words[1] & 0xFFFFFF;
  return words[0] == kCompactMagic && (version & 0xFF0000) != 0 && version <= 0x10500 && (words[1] >> 24) <= 1;
}

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool atEnd() const { return p_ == end_; }
  // Seven bits a byte, lowest group first, the top bit meaning that more follow: 0xAC 0x02 is 44 +
  // (2 << 7) = 300. On failure *out is left alone.
  bool varint(uint32_t* out) {
    uint32_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (p_ == end_) return false;
      const uint8_t b = *p_++;
      v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) {
        *out = v;
        return true;
      }
    }
    return false;  // more than five bytes
  }
  bool byte(uint8_t* out) {
    if (p_ == end_) return false;
    *out = *p_++;
    return true;
  }
  bool word(uint32_t* out) {
    if (end_ - p_ < 4) return false;
    std::memcpy(out, p_, 4);
    p_ += 4;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

class Writer {
 public:
  Writer(uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool put(uint32_t w) {
    if (n_ - used_ < 4) return false;
    std::memcpy(p_ + used_, &w, 4);
    used_ += 4;
    return true;
  }
  size_t used() const { return used_; }

 private:
  uint8_t* p_;
  size_t n_;
  size_t used_ = 0;
};

// One member-decoration group after its target: k entries, the first in the instruction already begun.
bool decodeMemberGroup(Reader& in, Writer& out, uint32_t target) {
  uint8_t k = 0;
  if (!in.byte(&k)) return false;
  // Both restart at 0 in each group, and the stored values are differences: member offsets 0, 16
  // and 32 are stored as 0, 16 and 16.
  uint32_t member = 0, offset = 0;
  for (int i = 0; i < k; ++i) {
    uint32_t delta = 0, d = 0;
    if (!in.varint(&delta) || !in.varint(&d)) return false;
    member += delta;
    uint32_t count = 0;
    const int known = knownDecorationOperands(d);
    if (known >= 0) {
      count = static_cast<uint32_t>(known);
    } else if (!in.varint(&count) || count > 0xFFFF - 4) {
      return false;
    }
    if (i > 0 && (!out.put(kOpMemberDecorate | (count + 4) << 16) || !out.put(target))) return false;
    if (!out.put(member) || !out.put(d)) return false;
    if (d == kDecorationOffset) {
      uint32_t v = 0;
      if (count != 1 || !in.varint(&v)) return false;
      offset += v;
      if (!out.put(offset)) return false;
      continue;
    }
    for (uint32_t j = 0; j < count; ++j) {
      uint32_t v = 0;
      if (!in.varint(&v) || !out.put(v)) return false;
    }
  }
  return true;
}

}  // namespace

CompactOpcode compactOpcode(uint32_t opcode, uint32_t encodingVersion) {
  if (opcode >= opcodeBound(encodingVersion)) return {};
  for (const Row& r : kRows)
    if (r.opcode == opcode) return r.row;
  return {};
}

// Reads the header alone, so a non-zero result says nothing about the instructions; 0 stands for a
// bad header or a stated size of 0.
uint32_t compactDecodedSize(const uint8_t* data, size_t size) {
  uint32_t h[6];
  return validHeader(data, size, h) ? h[5] : 0;
}

bool decodeSpirvCompact(const uint8_t* data, size_t size, uint8_t* output, size_t capacity) {
  uint32_t h[6];
  if (!validHeader(data, size, h) || h[5] == 0 || capacity < h[5] || !output) return false;
  // Limited to the stated size, not to capacity: longer output fails in put, and shorter output
  // fails the comparison at the end.
  Writer out(output, h[5]);
  out.put(kSpirvMagic);
  out.put(h[1] & 0xFFFFFF);
  out.put(h[2]);
  out.put(h[3]);
  out.put(h[4]);
  const uint32_t encoding = h[1] >> 24;
  Reader in(data + 24, size - 24);
  uint32_t lastResult = 0, lastTarget = 0;
  while (!in.atEnd()) {
    uint32_t v = 0;
    if (!in.varint(&v)) return false;
    // Undoes putHeader. For v = 0x944 the opcode is 0x90 | 4 = 148 and the stored length 4, which
    // with a bias of 1 makes five words.
    const uint32_t op = remapOpcode(((v >> 4) & 0xFFF0) | (v & 0xF));
    const uint32_t words = ((((v >> 20) << 4) | ((v >> 4) & 0xF)) & 0xFFFF) + wordCountBias(op);
    const CompactOpcode row = compactOpcode(op, encoding);
    // The bias is added after the 16-bit mask, so the sum can exceed what an instruction word
    // holds.
    if (words > 0xFFFF || !out.put((op == kCompactShuffle ? kOpVectorShuffle : op) | words << 16)) return false;
    // Words of this instruction written so far, the opcode word included.
    uint32_t count = 1;
    uint32_t x = 0;
    if (row.hasType) {
      if (!in.varint(&x) || !out.put(x)) return false;
      ++count;
    }
    if (row.hasResult) {
      if (!in.varint(&x)) return false;
      lastResult += zigzagDecode(x);
      if (!out.put(lastResult)) return false;
      ++count;
    }
    if (op == kOpDecorate || op == kOpMemberDecorate) {
      if (!in.varint(&x)) return false;
      lastTarget += zigzagDecode(x);
      if (!out.put(lastTarget)) return false;
      if (op == kOpMemberDecorate) {
        // A group writes whole instructions, possibly several, so the loops below, which run up to
        // words, must be skipped.
        if (!decodeMemberGroup(in, out, lastTarget)) return false;
        continue;
      }
      ++count;
    }
    // Operands are stored as distances back from the newest result: with lastResult at 50, id 48
    // is stored as zigzag 4. deltaCount is only an upper limit; the loop also ends with the
    // instruction, so 9 suits short id lists as well.
    for (uint32_t i = 0; i < row.deltaCount && count < words; ++i, ++count) {
      if (!in.varint(&x) || !out.put(lastResult - zigzagDecode(x))) return false;
    }
    // Up to four components share one byte, two bits each, the first in the top bits: 0, 1, 2, 3
    // make 0x1B. The word count tells how many are real.
    if (op == kCompactShuffle && words <= 9) {
      uint8_t m = 0;
      if (!in.byte(&m)) return false;
      if (words > 5 && !out.put(m >> 6)) return false;
      if (words > 6 && !out.put((m >> 4) & 3)) return false;
      if (words > 7 && !out.put((m >> 2) & 3)) return false;
      if (words == 9 && !out.put(m & 3)) return false;
      continue;
    }
    for (; count < words; ++count) {
      if (row.variableRest ? !in.varint(&x) : !in.word(&x)) return false;
      if (!out.put(x)) return false;
    }
  }
  return out.used() == h[5];
}

namespace {

void putVarint(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
// Writes the lowest byte first, whatever the host's byte order.
void putWord(std::vector<uint8_t>& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}
void putHeader(std::vector<uint8_t>& out, uint32_t field, uint32_t length) {
  // The low four bits of both values fill the first byte, the rest of the opcode starts at bit 8
  // and the rest of the length at bit 20. An opcode below 16 with a length below 8 thus takes one
  // byte.
  putVarint(out, (field & 0xF) | ((field >> 4) << 8) | ((length & 0xF) << 4) | ((length >> 4) << 20));
}

bool compactShuffle(const uint32_t* ins, uint32_t words) {
  if (words < 5 || words > 9) return false;
  for (uint32_t i = 5; i < words; ++i)
    if (ins[i] > 3) return false;
  return true;
}

// Member decorations of one target that follow at i, as one group (at most 255 entries); the number of
// instructions taken, 0 when the first cannot be encoded.
size_t encodeMemberGroup(std::vector<uint8_t>& out, const uint32_t* w, size_t count, size_t i, uint32_t* lastTarget) {
  const uint32_t target = w[i + 1];
  size_t end = i;
  size_t entries = 0;
  uint32_t member = 0, offset = 0;
  // Collected apart because the entry count goes before it and is known only after the loop.
  std::vector<uint8_t> body;
  while (end < count && entries < 255) {
    const uint32_t words = w[end] >> 16;
    // The length tests must come before w[end + 1] is read, which could lie past the array.
    if ((w[end] & 0xFFFF) != kOpMemberDecorate || words < 4 || end + words > count || w[end + 1] != target) break;
    const uint32_t d = w[end + 3];
    const int known = knownDecorationOperands(d);
    // The decoder derives this count from the decoration alone, so a differing one cannot be
    // expressed. It ends the group, and as the first entry it makes the whole encoding fail.
    if (known >= 0 && static_cast<uint32_t>(known) != words - 4) break;
    // The subtraction wraps, so a falling member number still decodes, at the cost of a longer
    // varint.
    putVarint(body, w[end + 2] - member);
    member = w[end + 2];
    putVarint(body, d);
    if (known < 0) putVarint(body, words - 4);
    if (d == kDecorationOffset) {
      putVarint(body, w[end + 4] - offset);
      offset = w[end + 4];
    } else {
      for (uint32_t j = 4; j < words; ++j) putVarint(body, w[end + j]);
    }
    end += words;
    ++entries;
  }
  if (!entries) return 0;
  const uint32_t firstWords = w[i] >> 16;
  putHeader(out, remapOpcode(kOpMemberDecorate), firstWords - wordCountBias(kOpMemberDecorate));
  putVarint(out, zigzagEncode(target - *lastTarget));
  *lastTarget = target;
  out.push_back(static_cast<uint8_t>(entries));
  out.insert(out.end(), body.begin(), body.end());
  return end - i;
}

}  // namespace

std::vector<uint8_t> encodeSpirvCompact(const uint32_t* w, size_t count) {
  // The cap on count keeps the byte size, count * 4, within the header's 32 bits.
  if (!w || count < 5 || w[0] != kSpirvMagic || (w[1] & 0xFF0000) == 0 || w[1] > 0x10500 || count > (1u << 28))
    return {};
  std::vector<uint8_t> out;
  putWord(out, kCompactMagic);
  // The top byte marks encoding 1, which the compactOpcode call below must match.
  putWord(out, w[1] | 1u << 24);
  putWord(out, w[2]);
  putWord(out, w[3]);
  putWord(out, w[4]);
  putWord(out, static_cast<uint32_t>(count * 4));
  uint32_t lastResult = 0, lastTarget = 0;
  size_t i = 5;
  while (i < count) {
    const uint32_t words = w[i] >> 16;
    uint32_t op = w[i] & 0xFFFF;
    // A zero length would never advance i, and one past the end would read outside w.
    if (words == 0 || i + words > count) return {};
    const uint32_t* ins = w + i;
    if (op == kOpMemberDecorate) {
      const size_t taken = encodeMemberGroup(out, w, count, i, &lastTarget);
      if (!taken) return {};
      i += taken;
      continue;
    }
    const bool shuffle = op == kOpVectorShuffle && compactShuffle(ins, words);
    if (shuffle) op = kCompactShuffle;
    const CompactOpcode row = compactOpcode(op, 1);
    const uint32_t bias = wordCountBias(op);
    const uint32_t fixed = 1 + row.hasType + row.hasResult + (op == kOpDecorate);
    // Ensures that the type, result and target reads below stay inside the instruction.
    if (words < bias || words < fixed || op >= 0x10000) return {};
    putHeader(out, remapOpcode(op), words - bias);
    uint32_t n = 1;
    if (row.hasType) putVarint(out, ins[n++]);
    if (row.hasResult) {
      putVarint(out, zigzagEncode(ins[n] - lastResult));
      lastResult = ins[n++];
    }
    if (op == kOpDecorate) {
      putVarint(out, zigzagEncode(ins[n] - lastTarget));
      lastTarget = ins[n++];
    }
    for (uint32_t k = 0; k < row.deltaCount && n < words; ++k, ++n) putVarint(out, zigzagEncode(lastResult - ins[n]));
    if (shuffle) {
      uint8_t m = 0;
      // Absent components are packed as 0; the decoder skips them by the word count.
      for (uint32_t k = 5; k < 9; ++k) m = static_cast<uint8_t>(m | (k < words ? ins[k] : 0) << (2 * (8 - k)));
      out.push_back(m);
    } else {
      for (; n < words; ++n) row.variableRest ? putVarint(out, ins[n]) : putWord(out, ins[n]);
    }
    i += words;
  }
  return out;
}

}  // namespace Vk
