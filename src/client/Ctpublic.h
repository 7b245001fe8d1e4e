// Client-Library: the flag ctDLLLoaded, the routine numbers and one entry-point variable per
// Client-Library function, named like the function. The variables live in namespace ostrel,
// so they never clash with the library's own exported names; they are set at start-up
// (Csconfig.h) and nullptr when not bound. Call CheckClientLibrary() before the first call.
#pragma once

#include "Csconfig.h"
#include "Cspublic.h"
#include "Cstypes.h"

namespace ostrel {

// Routine numbers (completion callbacks, ct_wakeup).
inline constexpr CS_INT CT_BIND = 0;
inline constexpr CS_INT CT_BR_COLUMN = 1;
inline constexpr CS_INT CT_BR_TABLE = 2;
inline constexpr CS_INT CT_CALLBACK = 3;
inline constexpr CS_INT CT_CANCEL = 4;
inline constexpr CS_INT CT_CAPABILITY = 5;
inline constexpr CS_INT CT_CLOSE = 6;
inline constexpr CS_INT CT_CMD_ALLOC = 7;
inline constexpr CS_INT CT_CMD_DROP = 8;
inline constexpr CS_INT CT_CMD_PROPS = 9;
inline constexpr CS_INT CT_COMMAND = 10;
inline constexpr CS_INT CT_COMPUTE_INFO = 11;
inline constexpr CS_INT CT_CON_ALLOC = 12;
inline constexpr CS_INT CT_CON_DROP = 13;
inline constexpr CS_INT CT_CON_PROPS = 14;
inline constexpr CS_INT CT_CON_XFER = 15;
inline constexpr CS_INT CT_CONFIG = 16;
inline constexpr CS_INT CT_CONNECT = 17;
inline constexpr CS_INT CT_CURSOR = 18;
inline constexpr CS_INT CT_DATA_INFO = 19;
inline constexpr CS_INT CT_DEBUG = 20;
inline constexpr CS_INT CT_DESCRIBE = 21;
inline constexpr CS_INT CT_DIAG = 22;
inline constexpr CS_INT CT_DYNAMIC = 23;
inline constexpr CS_INT CT_DYNDESC = 24;
inline constexpr CS_INT CT_EXIT = 25;
inline constexpr CS_INT CT_FETCH = 26;
inline constexpr CS_INT CT_GET_DATA = 27;
inline constexpr CS_INT CT_GETFORMAT = 28;
inline constexpr CS_INT CT_GETLOGINFO = 29;
inline constexpr CS_INT CT_INIT = 30;
inline constexpr CS_INT CT_KEYDATA = 31;
inline constexpr CS_INT CT_OPTIONS = 32;
inline constexpr CS_INT CT_PARAM = 33;
inline constexpr CS_INT CT_POLL = 34;
inline constexpr CS_INT CT_RECVPASSTHRU = 35;
inline constexpr CS_INT CT_REMOTE_PWD = 36;
inline constexpr CS_INT CT_RES_INFO = 37;
inline constexpr CS_INT CT_RESULTS = 38;
inline constexpr CS_INT CT_SEND = 39;
inline constexpr CS_INT CT_SEND_DATA = 40;
inline constexpr CS_INT CT_SENDPASSTHRU = 41;
inline constexpr CS_INT CT_SETLOGINFO = 42;
inline constexpr CS_INT CT_WAKEUP = 43;
inline constexpr CS_INT CT_LABELS = 44;
inline constexpr CS_INT CT_DS_LOOKUP = 45;
inline constexpr CS_INT CT_DS_DROP = 46;
inline constexpr CS_INT CT_DS_OBJINFO = 47;
inline constexpr CS_INT CT_SETPARAM = 48;
inline constexpr CS_INT CT_DYNSQLDA = 49;
inline constexpr CS_INT CT_NOTIFICATION = 1000;

// True once Client-Library is bound: every entry point the components call is set. It is
// set together with csDLLLoaded, as both come from one installation (Csconfig.h).
extern bool ctDLLLoaded;

// One variable per Client-Library entry point, in binding order; nullptr when not bound.
// FreeTDS does not provide ct_debug, ct_br_column, ct_br_table, ct_dyndesc, ct_getformat,
// ct_keydata, ct_getloginfo, ct_setloginfo, ct_recvpassthru, ct_sendpassthru, ct_remote_pwd,
// ct_wakeup, ct_labels, ct_ds_lookup, ct_ds_dropobj and ct_ds_objinfo: with it these stay
// nullptr, and an application tests them before a call.
//
// The list is expanded three times (Csconfig.h): the declarations below, the definitions and
// the binding table. A row: X(name, whether the components call it, (parameters)); every
// entry point returns CS_RETCODE.
// clang-format off
#define OSTREL_CT_ENTRY_POINTS(X) \
  X(ct_debug, false, (CS_CONTEXT* context, CS_CONNECTION* connection, CS_INT operation, \
                      CS_INT flag, CS_CHAR* filename, CS_INT fnamelen)) \
  X(ct_bind, true, (CS_COMMAND* cmd, CS_INT item, CS_DATAFMT* datafmt, CS_VOID* buffer, \
                    CS_INT* copied, CS_SMALLINT* indicator)) \
  X(ct_br_column, false, (CS_COMMAND* cmd, CS_INT colnum, CS_BROWSEDESC* browsedesc)) \
  X(ct_br_table, false, (CS_COMMAND* cmd, CS_INT tabnum, CS_INT type, CS_VOID* buffer, \
                         CS_INT buflen, CS_INT* outlen)) \
  X(ct_callback, false, (CS_CONTEXT* ctx, CS_CONNECTION* con, CS_INT action, CS_INT type, \
                         CS_VOID* func)) \
  X(ct_cancel, true, (CS_CONNECTION* conn, CS_COMMAND* cmd, CS_INT type)) \
  X(ct_capability, false, (CS_CONNECTION* con, CS_INT action, CS_INT type, CS_INT capability, \
                           CS_VOID* value)) \
  X(ct_compute_info, false, (CS_COMMAND* cmd, CS_INT type, CS_INT colnum, CS_VOID* buffer, \
                             CS_INT buflen, CS_INT* outlen)) \
  X(ct_close, true, (CS_CONNECTION* con, CS_INT option)) \
  X(ct_cmd_alloc, true, (CS_CONNECTION* con, CS_COMMAND** cmd)) \
  X(ct_cmd_drop, true, (CS_COMMAND* cmd)) \
  X(ct_cmd_props, false, (CS_COMMAND* cmd, CS_INT action, CS_INT property, CS_VOID* buffer, \
                          CS_INT buflen, CS_INT* outlen)) \
  X(ct_command, true, (CS_COMMAND* cmd, CS_INT type, const CS_VOID* buffer, CS_INT buflen, \
                       CS_INT option)) \
  X(ct_con_alloc, true, (CS_CONTEXT* ctx, CS_CONNECTION** con)) \
  X(ct_con_drop, true, (CS_CONNECTION* con)) \
  X(ct_con_props, true, (CS_CONNECTION* con, CS_INT action, CS_INT property, CS_VOID* buffer, \
                         CS_INT buflen, CS_INT* out_len)) \
  X(ct_connect, true, (CS_CONNECTION* con, CS_CHAR* servername, CS_INT snamelen)) \
  X(ct_config, true, (CS_CONTEXT* ctx, CS_INT action, CS_INT property, CS_VOID* buffer, \
                      CS_INT buflen, CS_INT* outlen)) \
  X(ct_cursor, false, (CS_COMMAND* cmd, CS_INT type, CS_CHAR* name, CS_INT namelen, CS_CHAR* text, \
                       CS_INT tlen, CS_INT option)) \
  X(ct_dyndesc, false, (CS_COMMAND* cmd, CS_CHAR* descriptor, CS_INT desclen, CS_INT operation, \
                        CS_INT idx, CS_DATAFMT* datafmt, CS_VOID* buffer, CS_INT buflen, \
                        CS_INT* copied, CS_SMALLINT* indicator)) \
  X(ct_describe, true, (CS_COMMAND* cmd, CS_INT item, CS_DATAFMT* datafmt)) \
  X(ct_diag, true, (CS_CONNECTION* conn, CS_INT operation, CS_INT type, CS_INT idx, \
                    CS_VOID* buffer)) \
  X(ct_dynamic, false, (CS_COMMAND* cmd, CS_INT type, CS_CHAR* id, CS_INT idlen, CS_CHAR* buffer, \
                        CS_INT buflen)) \
  X(ct_exit, true, (CS_CONTEXT* ctx, CS_INT option)) \
  X(ct_fetch, true, (CS_COMMAND* cmd, CS_INT type, CS_INT offset, CS_INT option, \
                     CS_INT* rows_read)) \
  X(ct_getformat, false, (CS_COMMAND* cmd, CS_INT colnum, CS_VOID* buffer, CS_INT buflen, \
                          CS_INT* outlen)) \
  X(ct_keydata, false, (CS_COMMAND* cmd, CS_INT action, CS_INT colnum, CS_VOID* buffer, \
                        CS_INT buflen, CS_INT* outlen)) \
  X(ct_init, true, (CS_CONTEXT* ctx, CS_INT version)) \
  X(ct_options, true, (CS_CONNECTION* con, CS_INT action, CS_INT option, CS_VOID* param, \
                       CS_INT paramlen, CS_INT* outlen)) \
  X(ct_param, false, (CS_COMMAND* cmd, CS_DATAFMT* datafmt, CS_VOID* data, CS_INT datalen, \
                      CS_SMALLINT indicator)) \
  X(ct_getloginfo, false, (CS_CONNECTION* connection, CS_LOGINFO** logptr)) \
  X(ct_setloginfo, false, (CS_CONNECTION* connection, CS_LOGINFO* loginfo)) \
  X(ct_recvpassthru, false, (CS_COMMAND* cmd, CS_VOID** recvptr)) \
  X(ct_sendpassthru, false, (CS_COMMAND* cmd, CS_VOID* send_bufp)) \
  X(ct_poll, false, (CS_CONTEXT* ctx, CS_CONNECTION* connection, CS_INT milliseconds, \
                     CS_CONNECTION** compconn, CS_COMMAND** compcmd, CS_INT* compid, \
                     CS_INT* compstatus)) \
  X(ct_remote_pwd, false, (CS_CONNECTION* connection, CS_INT action, CS_CHAR* server_name, \
                           CS_INT snamelen, CS_CHAR* password, CS_INT pwdlen)) \
  X(ct_results, true, (CS_COMMAND* cmd, CS_INT* result_type)) \
  X(ct_res_info, true, (CS_COMMAND* cmd, CS_INT type, CS_VOID* buffer, CS_INT buflen, \
                        CS_INT* out_len)) \
  X(ct_send, true, (CS_COMMAND* cmd)) \
  X(ct_get_data, false, (CS_COMMAND* cmd, CS_INT item, CS_VOID* buffer, CS_INT buflen, \
                         CS_INT* outlen)) \
  X(ct_send_data, false, (CS_COMMAND* cmd, CS_VOID* buffer, CS_INT buflen)) \
  X(ct_data_info, false, (CS_COMMAND* cmd, CS_INT action, CS_INT colnum, CS_IODESC* iodesc)) \
  X(ct_wakeup, false, (CS_CONNECTION* connection, CS_COMMAND* cmd, CS_INT func_id, \
                       CS_RETCODE status)) \
  X(ct_labels, false, (CS_CONNECTION* connection, CS_INT action, CS_CHAR* labelname, \
                       CS_INT namelen, CS_CHAR* labelvalue, CS_INT valuelen, CS_INT* outlen)) \
  X(ct_ds_lookup, false, (CS_CONNECTION* connection, CS_INT action, CS_INT* reqidp, \
                          CS_DS_LOOKUP_INFO* lookupinfo, CS_VOID* userdatap)) \
  X(ct_ds_dropobj, false, (CS_CONNECTION* connection, CS_DS_OBJECT* object)) \
  X(ct_ds_objinfo, false, (CS_DS_OBJECT* objclass, CS_INT action, CS_INT objinfo, CS_INT number, \
                           CS_VOID* buffer, CS_INT buflen, CS_INT* outlen)) \
  X(ct_setparam, false, (CS_COMMAND* cmd, CS_DATAFMT* datafmt, CS_VOID* data, CS_INT* datalen, \
                         CS_SMALLINT* indicator))
// clang-format on

OSTREL_CT_ENTRY_POINTS(OSTREL_DECLARE_ENTRY_POINT)


}  // namespace ostrel
