// A program built against an installed ostrel: it only needs the umbrella header.
#include <ostrel.h>

#include <cstdio>

int main() {
  std::printf("ostrel %s\n", ostrel::OstrelVersion());
  return 0;
}
