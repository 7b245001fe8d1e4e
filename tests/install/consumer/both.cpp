// A program that uses FreeTDS's own Client-Library header and ostrel's umbrella side by
// side: ostrel's public headers declare no name that the vendor's headers define as a
// macro. It also uses the modern layer's header and reads the version.
#include <ctpublic.h>

#include <ostrel/db/Records.h>
#include <ostrel/ostrel.h>

#include <cstdio>

int main() {
  // The vendor's constants stay the vendor's; ostrel's types live in its namespace.
  static_assert(CS_SUCCEED == 1);
  ostrel::CS_INT Mine = CS_MAX_MSG;
  CS_INT Theirs = 0;
  ostrel::TSybQuery Query(nullptr);
  std::printf("ostrel %s beside ctpublic.h: %d %d %s\n", ostrel::OstrelVersion(), Mine, Theirs,
              Query.ExactNumbers() ? "exact" : "float");
  return 0;
}
