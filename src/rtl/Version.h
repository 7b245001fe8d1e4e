// The library's version, as built.
#pragma once

namespace ostrel {

// "MAJOR.MINOR.PATCH" of the library that is linked.
const char* OstrelVersion();

}  // namespace ostrel
