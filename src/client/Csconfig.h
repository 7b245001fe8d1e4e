// The configuration and the loader of the Client-Library binding: the library file names
// tried, the binding of CS-Library and Client-Library from one installation at start-up,
// the reason when it fails, and the release when the process ends or ostrel is unloaded.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "../rtl/SysUtils.h"

namespace ostrel {

// ---- Configuration ----------------------------------------------------------------------

// The file names tried, as compiled in (CMake option OSTREL_CLIENT_LIBS; by default
// "libct.so.4;libsybcs64.so+libsybct64.so"). Candidates are separated by ';' and tried in
// order. A candidate is one file that holds both libraries (FreeTDS's libct.so.4), or the
// files of one installation joined by '+' (a vendor Open Client: CS-Library and
// Client-Library); blanks around names are ignored. A name without '/' is found by the
// dynamic loader's standard search, so LD_LIBRARY_PATH applies.
const char* ClientLibraryNames() noexcept;

// ---- Binding ----------------------------------------------------------------------------
//
// States (guarded by one lock; the flags and entry-point variables are read without it):
//   unbound: csDLLLoaded and ctDLLLoaded false, every entry-point variable nullptr; the
//            reason says why (before the first attempt it is empty).
//   bound:   both flags true; every entry point of the chosen installation that it exports
//            is set, and the 23 that the components call are all there.
// The first candidate whose files all load and which exports those 23 is bound; its files
// stay loaded until the process ends or ostrel is unloaded (a destructor function of this
// module closes them, so nothing of an unloaded module stays registered). Nothing retries
// by itself: a failed start-up stays unbound for the life of the process.

// The start-up binding, run from the initialisation of the units Cspublic and Ctpublic
// (before main, also when ostrel is linked statically). Only the first call in a process
// loads; every later call only counts. Never throws.
void InitClientLibraries() noexcept;

// Releases the current binding and binds again from Names (the syntax of
// ClientLibraryNames); true when bound. For tests and tools that must try other files: call
// it only while no handle of the current binding is alive. Never throws.
bool LoadClientLibraries(std::string_view Names) noexcept;

// Why the libraries are not bound: each candidate tried with its failure (the loader's
// text, which names the file, or the missing entry point), separated by "; ". Empty when
// bound.
std::string ClientLibraryError();
// "Client-Library not loaded: " followed by Why.
std::string ClientLibraryNotLoadedMessage(std::string_view Why);

// Raises Exception "Client-Library not loaded: " followed by ClientLibraryError() when the
// libraries are not bound. The components call it before their first Client-Library call.
// (Inline, so that the loader itself needs nothing of the run-time layer.)
inline void CheckClientLibrary() {
  const std::string Why = ClientLibraryError();
  if (!Why.empty()) throw Exception(ClientLibraryNotLoadedMessage(Why));
}

// The candidate that is bound, as written in the names ("libct.so.4"); empty when unbound.
std::string ClientLibraryFiles();

// How many times InitClientLibraries was called, and how many times the loader opened
// library files (once at start-up, once more per LoadClientLibraries).
int ClientLibraryInitCount() noexcept;
int ClientLibraryLoadCount() noexcept;

// ---- Entry-point tables -----------------------------------------------------------------

// One row per entry-point variable, in binding order: its name in the library, whether the
// components call it (then the binding fails without it), and how to set and read it.
struct TClientEntryPoint {
  const char* Name;
  bool Required;
  void (*Assign)(void* Address) noexcept;
  void* (*Address)() noexcept;
};

// The 22 entry points of CS-Library (Cspublic) and the 48 of Client-Library (Ctpublic).
std::span<const TClientEntryPoint> CsEntryPoints() noexcept;
std::span<const TClientEntryPoint> CtEntryPoints() noexcept;

// Row helpers for the tables: Var is an entry-point variable.
template <auto& Var>
void AssignEntryPoint(void* Address) noexcept {
  Var = reinterpret_cast<std::remove_reference_t<decltype(Var)>>(Address);
}
template <auto& Var>
void* EntryPointAddress() noexcept {
  return reinterpret_cast<void*>(Var);
}

// The three expansions of an entry-point list (OSTREL_CS_ENTRY_POINTS in Cspublic.h,
// OSTREL_CT_ENTRY_POINTS in Ctpublic.h): the variable's declaration, its definition, and its
// row of the binding table.
#define OSTREL_DECLARE_ENTRY_POINT(Name, Required, Params) extern CS_RETCODE(*Name) Params;
#define OSTREL_DEFINE_ENTRY_POINT(Name, Required, Params) constinit decltype(Name) Name = nullptr;
#define OSTREL_ENTRY_POINT_ROW(Name, Required, Params) \
  {#Name, Required, &AssignEntryPoint<Name>, &EntryPointAddress<Name>},

}  // namespace ostrel
