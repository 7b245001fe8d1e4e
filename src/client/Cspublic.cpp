// The CS-Library entry-point variables, the flag csDLLLoaded, their binding table and the
// unit's initialisation.
#include "client/Cspublic.h"

#include "client/Csconfig.h"

namespace ostrel {

constinit bool csDLLLoaded = false;

constinit decltype(cs_calc) cs_calc = nullptr;
constinit decltype(cs_cmp) cs_cmp = nullptr;
constinit decltype(cs_convert) cs_convert = nullptr;
constinit decltype(cs_will_convert) cs_will_convert = nullptr;
constinit decltype(cs_set_convert) cs_set_convert = nullptr;
constinit decltype(cs_setnull) cs_setnull = nullptr;
constinit decltype(cs_config) cs_config = nullptr;
constinit decltype(cs_ctx_alloc) cs_ctx_alloc = nullptr;
constinit decltype(cs_ctx_drop) cs_ctx_drop = nullptr;
constinit decltype(cs_ctx_global) cs_ctx_global = nullptr;
constinit decltype(cs_objects) cs_objects = nullptr;
constinit decltype(cs_diag) cs_diag = nullptr;
constinit decltype(cs_dt_crack) cs_dt_crack = nullptr;
constinit decltype(cs_dt_info) cs_dt_info = nullptr;
constinit decltype(cs_locale) cs_locale = nullptr;
constinit decltype(cs_loc_alloc) cs_loc_alloc = nullptr;
constinit decltype(cs_loc_drop) cs_loc_drop = nullptr;
constinit decltype(cs_strbuild) cs_strbuild = nullptr;
constinit decltype(cs_strcmp) cs_strcmp = nullptr;
constinit decltype(cs_time) cs_time = nullptr;
constinit decltype(cs_manage_convert) cs_manage_convert = nullptr;
constinit decltype(cs_conv_mult) cs_conv_mult = nullptr;

namespace {

// clang-format off
// A row: the name in the library, whether the components call it, its setter and reader.
#define OSTREL_ENTRY(Name, Required) \
  { #Name, Required, &AssignEntryPoint<Name>, &EntryPointAddress<Name> }

constexpr TClientEntryPoint CsEntryPointTable[] = {
    OSTREL_ENTRY(cs_calc, false),
    OSTREL_ENTRY(cs_cmp, false),
    OSTREL_ENTRY(cs_convert, false),
    OSTREL_ENTRY(cs_will_convert, false),
    OSTREL_ENTRY(cs_set_convert, false),
    OSTREL_ENTRY(cs_setnull, false),
    OSTREL_ENTRY(cs_config, false),
    OSTREL_ENTRY(cs_ctx_alloc, true),
    OSTREL_ENTRY(cs_ctx_drop, true),
    OSTREL_ENTRY(cs_ctx_global, false),
    OSTREL_ENTRY(cs_objects, false),
    OSTREL_ENTRY(cs_diag, false),
    OSTREL_ENTRY(cs_dt_crack, true),
    OSTREL_ENTRY(cs_dt_info, false),
    OSTREL_ENTRY(cs_locale, false),
    OSTREL_ENTRY(cs_loc_alloc, false),
    OSTREL_ENTRY(cs_loc_drop, false),
    OSTREL_ENTRY(cs_strbuild, false),
    OSTREL_ENTRY(cs_strcmp, false),
    OSTREL_ENTRY(cs_time, false),
    OSTREL_ENTRY(cs_manage_convert, false),
    OSTREL_ENTRY(cs_conv_mult, false),
};
// clang-format on

#undef OSTREL_ENTRY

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
