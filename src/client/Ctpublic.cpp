// The Client-Library entry-point variables, the flag ctDLLLoaded, their binding table and
// the unit's initialisation.
#include "client/Ctpublic.h"

#include "client/Csconfig.h"

namespace ostrel {

constinit bool ctDLLLoaded = false;

constinit decltype(ct_debug) ct_debug = nullptr;
constinit decltype(ct_bind) ct_bind = nullptr;
constinit decltype(ct_br_column) ct_br_column = nullptr;
constinit decltype(ct_br_table) ct_br_table = nullptr;
constinit decltype(ct_callback) ct_callback = nullptr;
constinit decltype(ct_cancel) ct_cancel = nullptr;
constinit decltype(ct_capability) ct_capability = nullptr;
constinit decltype(ct_compute_info) ct_compute_info = nullptr;
constinit decltype(ct_close) ct_close = nullptr;
constinit decltype(ct_cmd_alloc) ct_cmd_alloc = nullptr;
constinit decltype(ct_cmd_drop) ct_cmd_drop = nullptr;
constinit decltype(ct_cmd_props) ct_cmd_props = nullptr;
constinit decltype(ct_command) ct_command = nullptr;
constinit decltype(ct_con_alloc) ct_con_alloc = nullptr;
constinit decltype(ct_con_drop) ct_con_drop = nullptr;
constinit decltype(ct_con_props) ct_con_props = nullptr;
constinit decltype(ct_connect) ct_connect = nullptr;
constinit decltype(ct_config) ct_config = nullptr;
constinit decltype(ct_cursor) ct_cursor = nullptr;
constinit decltype(ct_dyndesc) ct_dyndesc = nullptr;
constinit decltype(ct_describe) ct_describe = nullptr;
constinit decltype(ct_diag) ct_diag = nullptr;
constinit decltype(ct_dynamic) ct_dynamic = nullptr;
constinit decltype(ct_exit) ct_exit = nullptr;
constinit decltype(ct_fetch) ct_fetch = nullptr;
constinit decltype(ct_getformat) ct_getformat = nullptr;
constinit decltype(ct_keydata) ct_keydata = nullptr;
constinit decltype(ct_init) ct_init = nullptr;
constinit decltype(ct_options) ct_options = nullptr;
constinit decltype(ct_param) ct_param = nullptr;
constinit decltype(ct_getloginfo) ct_getloginfo = nullptr;
constinit decltype(ct_setloginfo) ct_setloginfo = nullptr;
constinit decltype(ct_recvpassthru) ct_recvpassthru = nullptr;
constinit decltype(ct_sendpassthru) ct_sendpassthru = nullptr;
constinit decltype(ct_poll) ct_poll = nullptr;
constinit decltype(ct_remote_pwd) ct_remote_pwd = nullptr;
constinit decltype(ct_results) ct_results = nullptr;
constinit decltype(ct_res_info) ct_res_info = nullptr;
constinit decltype(ct_send) ct_send = nullptr;
constinit decltype(ct_get_data) ct_get_data = nullptr;
constinit decltype(ct_send_data) ct_send_data = nullptr;
constinit decltype(ct_data_info) ct_data_info = nullptr;
constinit decltype(ct_wakeup) ct_wakeup = nullptr;
constinit decltype(ct_labels) ct_labels = nullptr;
constinit decltype(ct_ds_lookup) ct_ds_lookup = nullptr;
constinit decltype(ct_ds_dropobj) ct_ds_dropobj = nullptr;
constinit decltype(ct_ds_objinfo) ct_ds_objinfo = nullptr;
constinit decltype(ct_setparam) ct_setparam = nullptr;

namespace {

// clang-format off
// A row: the name in the library, whether the components call it, its setter and reader.
#define OSTREL_ENTRY(Name, Required) \
  { #Name, Required, &AssignEntryPoint<Name>, &EntryPointAddress<Name> }

constexpr TClientEntryPoint CtEntryPointTable[] = {
    OSTREL_ENTRY(ct_debug, false),
    OSTREL_ENTRY(ct_bind, true),
    OSTREL_ENTRY(ct_br_column, false),
    OSTREL_ENTRY(ct_br_table, false),
    OSTREL_ENTRY(ct_callback, false),
    OSTREL_ENTRY(ct_cancel, true),
    OSTREL_ENTRY(ct_capability, false),
    OSTREL_ENTRY(ct_compute_info, false),
    OSTREL_ENTRY(ct_close, true),
    OSTREL_ENTRY(ct_cmd_alloc, true),
    OSTREL_ENTRY(ct_cmd_drop, true),
    OSTREL_ENTRY(ct_cmd_props, false),
    OSTREL_ENTRY(ct_command, true),
    OSTREL_ENTRY(ct_con_alloc, true),
    OSTREL_ENTRY(ct_con_drop, true),
    OSTREL_ENTRY(ct_con_props, true),
    OSTREL_ENTRY(ct_connect, true),
    OSTREL_ENTRY(ct_config, true),
    OSTREL_ENTRY(ct_cursor, false),
    OSTREL_ENTRY(ct_dyndesc, false),
    OSTREL_ENTRY(ct_describe, true),
    OSTREL_ENTRY(ct_diag, true),
    OSTREL_ENTRY(ct_dynamic, false),
    OSTREL_ENTRY(ct_exit, true),
    OSTREL_ENTRY(ct_fetch, true),
    OSTREL_ENTRY(ct_getformat, false),
    OSTREL_ENTRY(ct_keydata, false),
    OSTREL_ENTRY(ct_init, true),
    OSTREL_ENTRY(ct_options, true),
    OSTREL_ENTRY(ct_param, false),
    OSTREL_ENTRY(ct_getloginfo, false),
    OSTREL_ENTRY(ct_setloginfo, false),
    OSTREL_ENTRY(ct_recvpassthru, false),
    OSTREL_ENTRY(ct_sendpassthru, false),
    OSTREL_ENTRY(ct_poll, false),
    OSTREL_ENTRY(ct_remote_pwd, false),
    OSTREL_ENTRY(ct_results, true),
    OSTREL_ENTRY(ct_res_info, true),
    OSTREL_ENTRY(ct_send, true),
    OSTREL_ENTRY(ct_get_data, false),
    OSTREL_ENTRY(ct_send_data, false),
    OSTREL_ENTRY(ct_data_info, false),
    OSTREL_ENTRY(ct_wakeup, false),
    OSTREL_ENTRY(ct_labels, false),
    OSTREL_ENTRY(ct_ds_lookup, false),
    OSTREL_ENTRY(ct_ds_dropobj, false),
    OSTREL_ENTRY(ct_ds_objinfo, false),
    OSTREL_ENTRY(ct_setparam, false),
};
// clang-format on

#undef OSTREL_ENTRY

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
