// MemIO ("Mem"): reads a block of the application's memory named by the URL "mem:" followed by the
// block's address and size, separated by white space ("mem:0x7f001000 4096"). The block is neither copied
// nor owned: the application keeps it alive and unchanged while the io is open.
//
// Each number is the whole of its text in C notation and in int64 range; the address and the size are
// positive and their sum does not wrap. Any other text does not open (logged), and the io stays closed
// with size 0.
//
// Safety: such a URL dereferences a raw address, so only the application's own URL may carry it; URLs
// read from inside media, playlists or URL-embedded options must never reach this back-end.
//
// Threads: no synchronisation; one thread at a time.
#pragma once

#include "zel/media_io.h"

namespace zel {

class MemIO final : public abi::MediaIO {
 public:
  const char* name() const override { return "Mem"; }
  std::set<std::string> protocols() const override { return {"mem"}; }
  bool isSeekable() const override { return true; }
  int64_t read(uint8_t* data, int64_t maxSize) override;
  bool seek(int64_t offset, int whence) override;
  int64_t position() const override { return position_; }
  int64_t size() const override { return size_; }

 protected:
  bool onUrlChanged() override;

 private:
  int64_t address_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace zel
