#include "support/fake_cuda.h"

namespace zel::test {

void reachFakeCudaDriver() {}

}  // namespace zel::test
