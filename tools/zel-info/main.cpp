// zel-info: what this zel library is and what it has registered.
#include <cstdio>

int main() {
  std::printf("zel-info\n");
  return 0;
}
