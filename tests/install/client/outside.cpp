// A C++ application of the installed library: a Player made and configured through its properties.
#include <cstdio>

#include "zel/player.h"
#include "zel/version.h"
#include "zel/version_numbers.h"

int main() {
  zel::abi::Player player;
  player.setProperty("outside.key", "1");
  if (player.property("outside.key") != "1") return 1;
  // The headers' version is the installed library's.
  if (zel::abi::version() != ZEL_VERSION || zel::abi::abiVersion() != ZEL_ABI_VERSION) {
    std::printf("headers %x, library %x\n", static_cast<unsigned>(ZEL_VERSION), static_cast<unsigned>(zel::abi::version()));
    return 1;
  }
  std::printf("outside C++ client: a Player made (version %x)\n", static_cast<unsigned>(zel::abi::version()));
  return 0;
}
