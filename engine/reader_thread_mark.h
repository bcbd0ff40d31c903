// Which reader owns the calling thread. A reader marks its read and decode threads for their whole run,
// so the reader's deleter can tell that it was called from inside one of the reader's own callbacks or
// sinks, where destroying the reader would join the thread that is running it.
//
// Threads: each thread sets and reads only its own mark. The mark is a plain pointer, never dereferenced.
#pragma once

namespace zel::abi {
class FrameReader;
}

namespace zel {

// Marks the calling thread as owned by reader while it lives; the previous mark comes back after it.
class ReaderThreadMark {
 public:
  explicit ReaderThreadMark(const abi::FrameReader* reader);
  ~ReaderThreadMark();
  ReaderThreadMark(const ReaderThreadMark&) = delete;
  ReaderThreadMark& operator=(const ReaderThreadMark&) = delete;

 private:
  const abi::FrameReader* previous_;
};

// True on a thread that reader marked.
bool onThreadOf(const abi::FrameReader* reader);

}  // namespace zel
