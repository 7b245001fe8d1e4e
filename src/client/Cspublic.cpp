// The CS-Library entry-point variables, the flag csDLLLoaded, their binding table and the
// unit's initialisation.
#include "client/Cspublic.h"

#include "client/Csconfig.h"

namespace ostrel {

constinit bool csDLLLoaded = false;

OSTREL_CS_ENTRY_POINTS(OSTREL_DEFINE_ENTRY_POINT)

namespace {

constexpr TClientEntryPoint CsEntryPointTable[] = {OSTREL_CS_ENTRY_POINTS(OSTREL_ENTRY_POINT_ROW)};

// The unit's initialisation: binds both libraries at start-up (the first unit to run
// loads, the other only counts). Referencing any variable of this file links it in, and
// with it this initialisation, also when ostrel is linked statically.
struct TCspublicInit {
  TCspublicInit() noexcept { InitClientLibraries(); }
};
TCspublicInit CspublicInit;

}  // namespace

std::span<const TClientEntryPoint> CsEntryPoints() noexcept {
  return CsEntryPointTable;
}

}  // namespace ostrel
