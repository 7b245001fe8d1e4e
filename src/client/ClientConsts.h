// The fixed texts of the Client-Library binding, in one place. The loader fills their %s
// itself: it runs during start-up and needs nothing of the run-time layer.
#pragma once

namespace ostrel::clientconsts {

// CheckClientLibrary's message, filled with the reason.
inline constexpr const char* SClientLibraryNotLoaded = "Client-Library not loaded: %s";
// Reasons.
inline constexpr const char* SNoLibraryNames = "no Client-Library file names are configured";
inline constexpr const char* SCannotLoad = "%s: cannot be loaded";
inline constexpr const char* SEntryPointMissing = "%s: entry point %s not found";
inline constexpr const char* SOutOfMemory = "out of memory while loading Client-Library";
// Separates the reasons of the candidates tried.
inline constexpr const char* SReasonSeparator = "; ";

}  // namespace ostrel::clientconsts
