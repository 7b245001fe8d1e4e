/// @file
/// Registration of the framework's streamable component classes (TDataSource) with the
/// class registry of the streaming layer; the property metadata itself is declared beside
/// each class (ClassInfo).
#pragma once

namespace ostrel {

/// Makes TDataSource known to readers by name. Repeated calls do nothing.
void RegisterDBClasses();

}  // namespace ostrel
