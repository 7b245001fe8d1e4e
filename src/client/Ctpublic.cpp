// The Client-Library entry-point variables, the flag ctDLLLoaded, their binding table and
// the unit's initialisation.
#include "client/Ctpublic.h"

#include "client/Csconfig.h"

namespace ostrel {

constinit bool ctDLLLoaded = false;

OSTREL_CT_ENTRY_POINTS(OSTREL_DEFINE_ENTRY_POINT)

namespace {

constexpr TClientEntryPoint CtEntryPointTable[] = {OSTREL_CT_ENTRY_POINTS(OSTREL_ENTRY_POINT_ROW)};

// The unit's initialisation: binds both libraries at start-up (the first unit to run
// loads, the other only counts). Referencing any variable of this file links it in, and
// with it this initialisation, also when ostrel is linked statically.
struct TCtpublicInit {
  TCtpublicInit() noexcept { InitClientLibraries(); }
};
TCtpublicInit CtpublicInit;

}  // namespace

std::span<const TClientEntryPoint> CtEntryPoints() noexcept {
  return CtEntryPointTable;
}

}  // namespace ostrel
