// Copies a debug layer's stored messages into the library's log and empties the store. A template over
// the queue, so that ID3D11InfoQueue, ID3D12InfoQueue and the tests' stand-ins share it: the queue has
// GetNumStoredMessages, GetMessage (index, message or null, byte length) and ClearStoredMessages; the
// message has ID, Severity, pDescription and DescriptionByteLength.
//
// Threads: the caller's thread, which owns the queue for the call.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "core/format_string.h"
#include "d3d/d3d_log.h"

namespace zel {

template <typename Message, typename Queue>
void debugMessagesToLog(Queue* queue) {
  if (!queue) return;
  const uint64_t count = queue->GetNumStoredMessages();
  for (uint64_t i = 0; i < count; ++i) {
    auto length = decltype(Message::DescriptionByteLength){0};
    auto hr = queue->GetMessage(i, nullptr, &length);
    if (hr < 0) {
      ZEL_D3D_FAILED("debug_to_log", "queue->GetMessage(i, nullptr, &length)", hr);
      return;
    }
    if (length < sizeof(Message)) return;  // no room for the record itself: the queue is broken
    std::unique_ptr<uint64_t[]> buffer(new (std::nothrow) uint64_t[(length + 7) / 8]);
    if (!buffer) return;
    auto* message = reinterpret_cast<Message*>(buffer.get());
    hr = queue->GetMessage(i, message, &length);
    if (hr < 0) {
      ZEL_D3D_FAILED("debug_to_log", "queue->GetMessage(i, message, &length)", hr);
      return;
    }
    std::clog << abi::LogLevel::Warning
              << formatString("ID %d(Severity %d): %.*s", static_cast<int>(message->ID),
                              static_cast<int>(message->Severity), static_cast<int>(message->DescriptionByteLength),
                              message->pDescription ? message->pDescription : "")
              << std::endl;
  }
  queue->ClearStoredMessages();
}

}  // namespace zel
