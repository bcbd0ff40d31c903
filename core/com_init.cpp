/*
 * Joins the calling thread to COM through a per-thread record, whose destroy function leaves COM
 * only if the join succeeded, so that initialise and uninitialise calls stay paired.
 */
#include "core/com_init.h"

#include <iostream>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "core/thread_local.h"
#include "zel/log.h"

namespace zel {

namespace {
struct ComInit {
  bool undo = false;
};
}  // namespace

bool ensureComInit() {
  static ThreadLocal<ComInit> records(
      [] {
        auto* record = new ComInit();
        record->undo = platform::comInitialize();
        return record;
      },
      [](ComInit* record) {
        if (record->undo) platform::comUninitialize();
        delete record;
      });
  const ComInit* record = records.get();
  // A null record reads as nothing to undo, so the caller gets false.
  const bool undo = record && record->undo;
  std::clog << abi::LogLevel::Debug
            << formatString("thread: %llx uninit com: %d", static_cast<unsigned long long>(platform::currentThreadId()),
                            undo ? 1 : 0)
            << std::endl;
  return undo;
}

}  // namespace zel
