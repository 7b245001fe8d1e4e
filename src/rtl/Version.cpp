// The library's version, as built.
#include "rtl/Version.h"

namespace ostrel {

const char* OstrelVersion() { return "0.1.0"; }

}  // namespace ostrel
