// UniformNode: one value of a shader's uniform block (scalar, vector, matrix, array or struct) with its
// current value, and the three packing rules that place such values in a block (HLSL constant buffers,
// std140 uniform blocks, Metal argument structs).
//
// Threads: not synchronised; nodes are built, changed, laid out and written on one thread at a time (the
// renderer's render thread).
// Ownership: a node owns its leaf value cells. Names and children live in a shared name record: copies
// (copy constructor, assignment) share it, so a copy sees the children, and their values, of the node it
// came from; deepCopy makes new records for a whole subtree. A record's parent is a raw pointer to the
// record of the enclosing struct (null at top level), valid while that struct's record lives.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zel {

enum class UniformLayout : int { HLSL = 0, Std140 = 1, Metal = 2 };

class UniformNode {
 public:
  enum Type : int { Empty = 0, Struct = 1, Float = 194, Int = 322 };
  // Shape: components | columns << 8 | array size << 16.
  static constexpr int kScalar = 0x10101, kVec2 = 0x10102, kVec4 = 0x10104, kMat3 = 0x10303,
                       kMat4 = 0x10404;

  struct NameRecord {
    NameRecord* parent = nullptr;
    std::string name;
    std::vector<UniformNode> children;
  };

  UniformNode() = default;  // float scalar without a name record
  explicit UniformNode(Type emptyType);
  // An array size above 1 makes that many elements named name + "[i]".
  UniformNode(const std::string& name, int shape, int type = Float);
  // Also copies components × columns values (floats or int32 by type).
  UniformNode(const std::string& name, int shape, int type, const void* values);

  int type() const { return type_; }
  int components() const { return components_; }
  int columns() const { return columns_; }
  int arraySize() const { return arraySize_; }
  bool isArray() const { return arraySize_ > 1; }
  bool isStruct() const { return type_ == Struct; }
  uint32_t align() const { return align_; }
  uint32_t stride() const { return stride_; }
  uint32_t size() const { return size_; }
  uint32_t offset() const { return offset_; }
  const float* floats() const { return reinterpret_cast<const float*>(value_); }
  const int32_t* ints() const { return reinterpret_cast<const int32_t*>(value_); }
  const NameRecord* record() const { return record_.get(); }

  std::string name() const;
  std::string path() const;
  // First child and count (members of a struct, elements of an array); empty without a record.
  UniformNode* children();
  const UniformNode* children() const;
  int childCount() const;
  UniformNode& operator[](int index);  // the empty node outside 0 ... childCount() - 1

  const std::string& structTypeName() const { return typeName_; }
  UniformNode& setStructTypeName(const std::string& name) {
    typeName_ = name;
    return *this;
  }
  // Appends a member to a struct; returns this node so calls chain.
  UniformNode& addChild(const UniformNode& child);
  // Replaces element i of an array with node (names, parents and struct type names reconciled).
  void setElement(int index, const UniformNode& node);
  // Depth-first member search of a struct: a name with '.' is compared with member paths, else with
  // member names. The shared empty node (type 0) when nothing matches.
  UniformNode& find(const std::string& name);
  // Leaf: components × columns values; array: each element the next values; struct and empty: nothing.
  void set(const void* values);
  std::string typeName(bool withArray) const;
  // Copies the value into buffer + offset() (columns stride() apart); arrays and structs write children.
  void write(uint8_t* buffer) const;
  // Appends the struct types the node uses (inner types first, each once per `defined` set) and the
  // node's member declaration line.
  void declare(std::string& structs, std::string& members, std::set<std::string>& defined) const;
  UniformNode deepCopy() const;
  // Places the node at *offset under the rule; *offset moves past it.
  void layout(uint32_t* offset, UniformLayout rule, uint32_t minAlign);
  // Dump lines of this node, numbers `width` wide (width <= 0: its own width, logged).
  void dump(std::string& out, int width, int indent) const;

  static UniformNode& emptyNode();

 private:
  static void fixParents(UniformNode& node, NameRecord* parent);
  uint32_t largestLeafAlign(UniformLayout rule) const;

  int type_ = Float;
  uint8_t components_ = 1;
  uint8_t columns_ = 1;
  uint16_t arraySize_ = 1;
  uint32_t value_[16] = {};
  std::string typeName_;
  uint16_t align_ = 0;
  uint16_t stride_ = 0;
  uint32_t size_ = 0;
  uint32_t offset_ = 0;
  std::shared_ptr<NameRecord> record_;
};

// Struct definitions into `structs` and member declarations into `members` for every node.
void declareUniforms(const UniformNode* nodes, int count, std::string& structs, std::string& members);
// Lays out every node from offset 0 and logs the dump; the block size.
uint32_t layoutUniforms(UniformNode* nodes, int count, UniformLayout rule);
// Zero-filled block bytes with every node written, sized to a multiple of the rule's boundary.
std::vector<uint8_t> uniformBlockData(UniformNode* nodes, int count, UniformLayout rule);

}  // namespace zel
