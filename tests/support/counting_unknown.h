// CountingUnknown: a COM-shaped object that only counts its references, to check that code holding
// objects by reference count takes and gives back exactly what it should. It is not freed by Release:
// the test owns it, and references() tells what others still hold (underflows() any Release too many).
//
// Threads: AddRef and Release from any thread (atomic counts).
#pragma once

#include <atomic>
#include <cstdint>

#include "d3d/com_unknown.h"

namespace zel::test {

class CountingUnknown : public ComUnknown {
 public:
  int32_t QueryInterface(const void*, void** object) override {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80004002u);  // E_NOINTERFACE
  }
  unsigned long AddRef() override { return static_cast<unsigned long>(++count_); }
  unsigned long Release() override {
    const long left = --count_;
    if (left < 0) ++underflows_;
    return static_cast<unsigned long>(left < 0 ? 0 : left);
  }
  long references() const { return count_.load(); }
  int underflows() const { return underflows_.load(); }
  void* pointer() { return static_cast<ComUnknown*>(this); }

 private:
  std::atomic<long> count_{0};
  std::atomic<int> underflows_{0};
};

}  // namespace zel::test
