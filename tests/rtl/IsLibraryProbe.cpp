// A module that answers what IsLibrary says inside a shared library.
#include "rtl/SysUtils.h"

extern "C" __attribute__((visibility("default"))) int ostrel_probe_is_library() {
  return ostrel::IsLibrary() ? 1 : 0;
}
