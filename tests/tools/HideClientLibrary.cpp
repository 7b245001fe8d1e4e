// Preloaded (LD_PRELOAD) into the SQL tool by the test of a missing Client-Library: every
// dlopen of a file whose name starts with "libct" or "libsyb" fails as for a file that is
// not installed; every other file opens as usual.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const Open Real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  if (file) {
    const char* slash = std::strrchr(file, '/');
    const char* base = slash ? slash + 1 : file;
    if (std::strncmp(base, "libct", 5) == 0 || std::strncmp(base, "libsyb", 6) == 0)
      return nullptr;
  }
  return Real ? Real(file, mode) : nullptr;
}
