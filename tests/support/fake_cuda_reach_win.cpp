/*
 * Adds the directory named by FAKE_CUDA_DIR to the DLL search; unset or empty, it changes nothing.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/fake_cuda.h"

namespace zel::test {

void reachFakeCudaDriver() {
  const char* dir = std::getenv("FAKE_CUDA_DIR");
  if (!dir || !*dir) return;
  std::wstring wide(dir, dir + std::char_traits<char>::length(dir));
  AddDllDirectory(wide.c_str());
}

}  // namespace zel::test
