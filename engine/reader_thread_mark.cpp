/*
 * Keeps one reader pointer per thread; each mark saves the pointer it replaces, so nested marks
 * unwind in reverse order.
 */
#include "engine/reader_thread_mark.h"

namespace zel {
namespace {

thread_local const abi::FrameReader* t_owner = nullptr;

}  // namespace

ReaderThreadMark::ReaderThreadMark(const abi::FrameReader* reader) : previous_(t_owner) { t_owner = reader; }

ReaderThreadMark::~ReaderThreadMark() { t_owner = previous_; }

bool onThreadOf(const abi::FrameReader* reader) { return reader && t_owner == reader; }

}  // namespace zel
