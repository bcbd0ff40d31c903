/*
 * Places trees of uniform values in a constant block and writes the matching struct and member
 * declarations for the shader. declareUniforms produces the text, while uniformBlockData first has
 * layoutUniforms store an offset and stride in the nodes and then copies the values to those
 * places. Both need the same nodes in the same order, or the shader reads the wrong bytes. Names,
 * parent links and children live in a record held by shared pointer, and an array keeps one child
 * per element. Failed lookups return one shared Empty node, which layout, writing and declaration
 * skip.
 */
#include "render/shader/uniform_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "core/env_number.h"
#include "core/format_string.h"
#include "render/shader/shader_number.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;

namespace {

// baseAlign is the least alignment of structs, arrays and the whole block; boundary is the span
// that a leaf's column may not straddle.
struct Rule {
  uint8_t baseAlign;
  uint8_t boundary;
};
// Indexed by the numeric value of UniformLayout, so the entries must keep the order of that enum.
constexpr Rule kRules[] = {{16, 16}, {16, 16}, {4, 32}};

const Rule& ruleOf(UniformLayout r) { return kRules[static_cast<int>(r)]; }

// Rounds up to a multiple of a, which need not be a power of two: 20 with 16 gives 32. A zero a
// leaves v alone.
uint32_t alignUp(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

// stride is the distance between matrix columns in bytes; size is how far the layout moves on
// after the leaf.
struct LeafShape {
  uint32_t align, stride, size;
};

// The low four bits of type hold the base-2 logarithm of the cell size, so 2 there means 4 bytes.
LeafShape leafShape(UniformLayout rule, int type, int components, int columns) {
  const uint32_t e = 1u << (type & 15);
  const uint32_t n = static_cast<uint32_t>(components);
  const uint32_t cols = static_cast<uint32_t>(columns);
  LeafShape s{};
  switch (rule) {
    // The last column is not padded: a mat3 of 4-byte cells takes 16 * 2 + 12 = 44 bytes, and a
    // scalar can follow in the remaining 4.
    case UniformLayout::HLSL:
      s.align = cols > 1 ? 16 : e;
      s.stride = cols > 1 ? 16 : e * n;
      s.size = s.stride * (cols - 1) + e * n;
      break;
    // Here a mat3 takes the full 48 bytes. A vec3 aligns to 16 but has size 12, so a following
    // float fits right behind it.
    case UniformLayout::Std140:
      if (cols > 1) {
        s.align = 16;
        s.stride = alignUp(e * n, 16);
      } else {
        s.align = e * (n == 1 ? 1 : n == 2 ? 2 : 4);
        s.stride = e * n;
      }
      s.size = s.stride * cols;
      break;
    // Components round up to a power of two, so a vec3 occupies 16 bytes and nothing is packed
    // behind it.
    case UniformLayout::Metal: {
      uint32_t p = 1;
      while (p < n) p <<= 1;
      s.align = p * e;
      s.stride = s.align;
      s.size = s.stride * cols;
      break;
    }
  }
  return s;
}

bool dumpValues() {
  // The environment is read once, at the first call; later changes have no effect.
  static const bool on = [] {
    int32_t v = 0;
    return envInt32("UNIFORM_DUMP_VALUE", &v) && v != 0;
  }();
  return on;
}

std::string pointerText(const void* p) { return formatString("%p", p); }

}  // namespace

UniformNode::UniformNode(Type emptyType) : type_(emptyType) {}

// shape packs the components in bits 0 to 7, the columns in bits 8 to 15 and the array length from
// bit 16: 0x00010303 is one 3x3 matrix. Values out of range become 1.
UniformNode::UniformNode(const std::string& name, int shape, int type)
    : type_(type),
      components_(static_cast<uint8_t>(shape & 0xFF)),
      columns_(static_cast<uint8_t>((shape >> 8) & 0xFF)),
      arraySize_(static_cast<uint16_t>((shape >> 16) & 0xFFFF)),
      record_(std::make_shared<NameRecord>()) {
  if (components_ < 1 || components_ > 4) components_ = 1;
  if (columns_ < 1 || columns_ > 4) columns_ = 1;
  if (arraySize_ < 1) arraySize_ = 1;
  record_->name = name;
  if (arraySize_ > 1) {
    // Elements get an array length of 1, which ends the recursion after one level.
    const int elementShape = components_ | columns_ << 8 | 1 << 16;
    record_->children.reserve(arraySize_);
    for (int i = 0; i < arraySize_; ++i) {
      UniformNode e(name + "[" + std::to_string(i) + "]", elementShape, type);
      e.record_->parent = nullptr;  // an element's parent is the array's parent
      record_->children.push_back(std::move(e));
    }
  }
}

UniformNode::UniformNode(const std::string& name, int shape, int type, const void* values)
    : UniformNode(name, shape, type) {
  set(values);
}

// Callers recognise a miss by the Empty type. The node is shared by all misses; set and addChild
// leave it unchanged.
UniformNode& UniformNode::emptyNode() {
  static UniformNode empty(Empty);
  return empty;
}

std::string UniformNode::name() const { return record_ ? record_->name : std::string(); }

// Array elements have the array's parent as their own, so an element's path reads "s.a[0]" and not
// "s.a.a[0]".
std::string UniformNode::path() const {
  if (!record_) return {};
  std::string p = record_->name;
  for (const NameRecord* r = record_->parent; r; r = r->parent) p = r->name + "." + p;
  return p;
}

UniformNode* UniformNode::children() {
  return record_ && !record_->children.empty() ? record_->children.data() : nullptr;
}
const UniformNode* UniformNode::children() const {
  return record_ && !record_->children.empty() ? record_->children.data() : nullptr;
}
int UniformNode::childCount() const { return record_ ? static_cast<int>(record_->children.size()) : 0; }

UniformNode& UniformNode::operator[](int index) {
  if (index < 0 || index >= childCount()) return emptyNode();
  return record_->children[static_cast<size_t>(index)];
}

// Parents are raw pointers to records, so the links must be set again whenever a node moves under
// another record.
void UniformNode::fixParents(UniformNode& node, NameRecord* parent) {
  if (!node.record_) return;
  node.record_->parent = parent;
  for (UniformNode& child : node.record_->children)
    fixParents(child, node.isArray() ? parent : node.record_.get());
}

// Anything but a single struct is returned unchanged. Adding a child may reallocate the list,
// which invalidates references from find, operator[] and children().
UniformNode& UniformNode::addChild(const UniformNode& child) {
  if (type_ != Struct || isArray() || !record_) return *this;
  record_->children.push_back(child);
  fixParents(record_->children.back(), record_.get());
  return *this;
}

void UniformNode::setElement(int index, const UniformNode& node) {
  if (!isArray() || index < 0 || index >= childCount()) return;
  UniformNode e = node;
  // All elements must declare the same struct type: the array's type name wins, then the
  // element's, then the element's own name. That last case needs the name as it was before the
  // indexed one replaces it below.
  if (e.isStruct()) {
    if (!typeName_.empty())
      e.typeName_ = typeName_;
    else if (!e.typeName_.empty())
      typeName_ = e.typeName_;
    else
      typeName_ = e.typeName_ = e.name();
  }
  if (!e.record_) e.record_ = std::make_shared<NameRecord>();
  e.record_->name = name() + "[" + std::to_string(index) + "]";
  record_->children[static_cast<size_t>(index)] = e;
  fixParents(record_->children[static_cast<size_t>(index)], record_->parent);
}

// Searches depth first in declaration order, so a bare name finds the first match. A name with a
// dot is compared with the full path, which starts at the outermost struct.
UniformNode& UniformNode::find(const std::string& name) {
  if (type_ != Struct || !record_) return emptyNode();
  const bool byPath = name.find('.') != std::string::npos;
  for (UniformNode& child : record_->children) {
    if (child.type_ != Empty && (byPath ? child.path() : child.name()) == name) return child;
    UniformNode& inner = child.find(name);
    if (inner.type_ != Empty) return inner;
  }
  return emptyNode();
}

// The input is tightly packed with 4 bytes per cell, whatever the block layout: a mat3 array of 2
// reads 72 bytes. Null leaves the old values in place.
void UniformNode::set(const void* values) {
  if (type_ == Struct || type_ == Empty || !values) return;
  const size_t cells = static_cast<size_t>(components_) * columns_;
  if (!isArray()) {
    std::memcpy(value_, values, cells * 4);
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(values);
  for (UniformNode& e : record_->children) {
    e.set(p);
    p += cells * 4;
  }
}

std::string UniformNode::typeName(bool withArray) const {
  std::string t;
  if (type_ == Struct) {
    t = typeName_.empty() ? "struct" : typeName_;
  } else if (columns_ > 1) {
    t = "mat" + std::to_string(columns_);
  } else if (components_ > 1) {
    t = (type_ == Int ? "ivec" : "vec") + std::to_string(components_);
  } else {
    t = type_ == Int ? "int" : "float";
  }
  if (withArray && arraySize_ > 1) t += "[" + std::to_string(arraySize_) + "]";
  return t;
}

// Needs a layout first. Offsets count from the start of the block, so children receive the same
// buffer pointer.
void UniformNode::write(uint8_t* buffer) const {
  if (type_ == Empty) return;
  if (type_ == Struct || isArray()) {
    for (int i = 0; i < childCount(); ++i) record_->children[static_cast<size_t>(i)].write(buffer);
    return;
  }
  const uint32_t e = 1u << (type_ & 15);
  // Columns are copied one by one because the block may pad them: with stride 16, a mat3 puts 12
  // bytes at 0, 16 and 32.
  for (int i = 0; i < columns_; ++i)
    std::memcpy(buffer + offset_ + static_cast<uint32_t>(i) * stride_, value_ + i * components_, components_ * e);
}

// Children go first, so nested structs stand in structs before the struct that uses them. defined
// holds the type names already written; for a repeated name the first body stays.
void UniformNode::declare(std::string& structs, std::string& members, std::set<std::string>& defined) const {
  if (type_ == Empty) return;
  if (type_ == Struct) {
    // The first element stands for the whole array, since all elements share its type.
    const UniformNode* proto = isArray() ? children() : this;
    if (proto) {
      std::string body;
      std::string inner;
      for (int i = 0; i < proto->childCount(); ++i) proto->children()[i].declare(structs, body, defined);
      const std::string tn = typeName(false);
      if (!defined.count(tn)) {
        defined.insert(tn);
        structs += "struct " + tn + " {\n";
        // Member lines are declared with four spaces; struct bodies use two.
        size_t pos = 0;
        while (pos < body.size()) {
          size_t end = body.find('\n', pos);
          if (end == std::string::npos) end = body.size();
          structs += "  " + body.substr(pos + 4, end - pos - 4) + "\n";
          pos = end + 1;
        }
        structs += "};\n";
      }
    }
  }
  members += "    " + typeName(false) + " " + name();
  if (arraySize_ > 1) members += "[" + std::to_string(arraySize_) + "]";
  members += ";\n";
}

// The copied record still holds children that point at the old parents, so the children are copied
// in turn and then the links are rebuilt. The copy keeps the original's parent.
UniformNode UniformNode::deepCopy() const {
  UniformNode copy = *this;
  if (record_) {
    copy.record_ = std::make_shared<NameRecord>(*record_);
    for (UniformNode& child : copy.record_->children) child = child.deepCopy();
    fixParents(copy, record_->parent);
  }
  return copy;
}

uint32_t UniformNode::largestLeafAlign(UniformLayout rule) const {
  if (type_ == Empty) return 0;
  if (type_ != Struct && !isArray()) return leafShape(rule, type_, components_, columns_).align;
  uint32_t a = 0;
  for (int i = 0; i < childCount(); ++i) a = std::max(a, children()[i].largestLeafAlign(rule));
  return a;
}

// offset is a cursor: it enters as the first free byte and leaves just past this node. minAlign
// lets an array impose its element alignment.
void UniformNode::layout(uint32_t* offset, UniformLayout rule, uint32_t minAlign) {
  if (type_ == Empty) return;
  const Rule& r = ruleOf(rule);
  if (type_ != Struct && !isArray()) {
    const LeafShape s = leafShape(rule, type_, components_, columns_);
    const uint32_t a = std::max(s.align, minAlign);
    uint32_t o = alignUp(*offset, a);
    // The test uses the stride, so a matrix is judged by one column. With a boundary of 16, 12
    // bytes at offset 8 would end at 20 and move to 16 instead.
    if (o % r.boundary + s.stride > r.boundary) o = alignUp(o, r.boundary);
    align_ = static_cast<uint16_t>(a);
    stride_ = static_cast<uint16_t>(s.stride);
    size_ = s.size;
    offset_ = o;
    *offset = o + s.size;
    return;
  }
  const uint32_t a = std::max<uint32_t>(r.baseAlign, largestLeafAlign(rule));
  offset_ = alignUp(*offset, std::max(a, minAlign));
  align_ = static_cast<uint16_t>(a);
  stride_ = 0;
  *offset = offset_;
  // Array elements each start at a multiple of a: with a = 16, float[3] lands at 0, 16 and 32.
  // Rounding the cursor afterwards makes the size 48.
  for (int i = 0; i < childCount(); ++i) children()[i].layout(offset, rule, isArray() ? a : 1);
  *offset = alignUp(*offset, a);
  size_ = *offset - offset_;
}

// A width of 0 or less is taken from the node's size, so 144 gives 3 digits. Nodes without a
// layout have align_ 0 and print no numbers in front.
void UniformNode::dump(std::string& out, int width, int indent) const {
  if (width <= 0) {
    width = size_ ? static_cast<int>(std::log10(static_cast<double>(size_))) + 1 : 1;
    std::clog << LogLevel::Debug << "size: " << size_ << ", offsetWidth: " << width << std::endl;
  }
  std::string prefix;
  if (align_) prefix = formatString("%-2u@%-*u+%-*u/%-2u ", align_, width, offset_, width, size_, stride_);
  out += prefix;
  out.append(static_cast<size_t>(indent), ' ');
  out += pointerText(record_.get()) + " " + name() + " ~ " + path() + ": " + typeName(true) + " -> " +
         pointerText(record_ ? record_->parent : nullptr);
  const std::string closing(prefix.size() + static_cast<size_t>(indent), ' ');
  if (type_ == Struct || isArray()) {
    out += type_ == Struct && !isArray() ? " {\n" : " [\n";
    for (int i = 0; i < childCount(); ++i) children()[i].dump(out, width, indent + 2);
    out += closing + (type_ == Struct && !isArray() ? "}\n" : "]\n");
    return;
  }
  if (dumpValues()) {
    const int n = type_ == Int ? components_ : components_ * columns_;
    for (int i = 0; i < n; ++i) out += " " + (type_ == Int ? std::to_string(ints()[i]) : fixedText(floats()[i]));
  }
  out += "\n";
}

void declareUniforms(const UniformNode* nodes, int count, std::string& structs, std::string& members) {
  // One set for all nodes, so a struct used by several of them is written once.
  std::set<std::string> defined;
  for (int i = 0; i < count; ++i) nodes[i].declare(structs, members, defined);
}

// Returns the size rounded up to the strictest alignment in the block. The dump needs a loop of
// its own because its column width depends on the largest node.
uint32_t layoutUniforms(UniformNode* nodes, int count, UniformLayout rule) {
  uint32_t offset = 0;
  uint32_t align = ruleOf(rule).baseAlign;
  uint32_t largest = 0;
  for (int i = 0; i < count; ++i) {
    nodes[i].layout(&offset, rule, 1);
    align = std::max(align, nodes[i].align());
    largest = std::max(largest, nodes[i].size());
  }
  const uint32_t size = alignUp(offset, align);
  const int width = largest ? static_cast<int>(std::log10(static_cast<double>(largest))) + 1 : 1;
  std::string text = "dump UBO layout:\nalign @offset +size /stride address name ~ path: type -> parent\n";
  for (int i = 0; i < count; ++i) nodes[i].dump(text, width, 0);
  std::clog << LogLevel::Debug << text << std::endl;
  return size;
}

// The buffer starts as zeros, so padding is defined. The final size is a multiple of the boundary:
// 48 bytes become 64 when it is 32.
std::vector<uint8_t> uniformBlockData(UniformNode* nodes, int count, UniformLayout rule) {
  std::vector<uint8_t> data(layoutUniforms(nodes, count, rule), 0);
  for (int i = 0; i < count; ++i) nodes[i].write(data.data());
  data.resize(alignUp(static_cast<uint32_t>(data.size()), ruleOf(rule).boundary), 0);
  return data;
}

}  // namespace zel
