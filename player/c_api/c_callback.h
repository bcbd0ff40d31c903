// The emptiness rule of the C interface's callback records {function, opaque}: a record without an
// opaque word, or without a function, is empty, so it installs nothing and is never called.
#pragma once

namespace zel::capi {

template <typename Function>
bool isEmptyRecord(Function function, const void* opaque) {
  return function == nullptr || opaque == nullptr;
}

}  // namespace zel::capi
