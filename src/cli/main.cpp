#include <cstdio>

int main() {
  std::fputs("Error: not implemented: tessaline\n", stderr);
  return 1;
}
