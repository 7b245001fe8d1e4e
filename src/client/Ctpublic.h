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
extern CS_RETCODE (*ct_debug)(CS_CONTEXT* context, CS_CONNECTION* connection, CS_INT operation,
                              CS_INT flag, CS_CHAR* filename, CS_INT fnamelen);
extern CS_RETCODE (*ct_bind)(CS_COMMAND* cmd, CS_INT item, CS_DATAFMT* datafmt, CS_VOID* buffer,
                             CS_INT* copied, CS_SMALLINT* indicator);
extern CS_RETCODE (*ct_br_column)(CS_COMMAND* cmd, CS_INT colnum, CS_BROWSEDESC* browsedesc);
extern CS_RETCODE (*ct_br_table)(CS_COMMAND* cmd, CS_INT tabnum, CS_INT type, CS_VOID* buffer,
                                 CS_INT buflen, CS_INT* outlen);
extern CS_RETCODE (*ct_callback)(CS_CONTEXT* ctx, CS_CONNECTION* con, CS_INT action, CS_INT type,
                                 CS_VOID* func);
extern CS_RETCODE (*ct_cancel)(CS_CONNECTION* conn, CS_COMMAND* cmd, CS_INT type);
extern CS_RETCODE (*ct_capability)(CS_CONNECTION* con, CS_INT action, CS_INT type,
                                   CS_INT capability, CS_VOID* value);
extern CS_RETCODE (*ct_compute_info)(CS_COMMAND* cmd, CS_INT type, CS_INT colnum, CS_VOID* buffer,
                                     CS_INT buflen, CS_INT* outlen);
extern CS_RETCODE (*ct_close)(CS_CONNECTION* con, CS_INT option);
extern CS_RETCODE (*ct_cmd_alloc)(CS_CONNECTION* con, CS_COMMAND** cmd);
extern CS_RETCODE (*ct_cmd_drop)(CS_COMMAND* cmd);
extern CS_RETCODE (*ct_cmd_props)(CS_COMMAND* cmd, CS_INT action, CS_INT property, CS_VOID* buffer,
                                  CS_INT buflen, CS_INT* outlen);
extern CS_RETCODE (*ct_command)(CS_COMMAND* cmd, CS_INT type, const CS_VOID* buffer, CS_INT buflen,
                                CS_INT option);
extern CS_RETCODE (*ct_con_alloc)(CS_CONTEXT* ctx, CS_CONNECTION** con);
extern CS_RETCODE (*ct_con_drop)(CS_CONNECTION* con);
extern CS_RETCODE (*ct_con_props)(CS_CONNECTION* con, CS_INT action, CS_INT property,
                                  CS_VOID* buffer, CS_INT buflen, CS_INT* out_len);
extern CS_RETCODE (*ct_connect)(CS_CONNECTION* con, CS_CHAR* servername, CS_INT snamelen);
extern CS_RETCODE (*ct_config)(CS_CONTEXT* ctx, CS_INT action, CS_INT property, CS_VOID* buffer,
                               CS_INT buflen, CS_INT* outlen);
extern CS_RETCODE (*ct_cursor)(CS_COMMAND* cmd, CS_INT type, CS_CHAR* name, CS_INT namelen,
                               CS_CHAR* text, CS_INT tlen, CS_INT option);
extern CS_RETCODE (*ct_dyndesc)(CS_COMMAND* cmd, CS_CHAR* descriptor, CS_INT desclen,
                                CS_INT operation, CS_INT idx, CS_DATAFMT* datafmt, CS_VOID* buffer,
                                CS_INT buflen, CS_INT* copied, CS_SMALLINT* indicator);
extern CS_RETCODE (*ct_describe)(CS_COMMAND* cmd, CS_INT item, CS_DATAFMT* datafmt);
extern CS_RETCODE (*ct_diag)(CS_CONNECTION* conn, CS_INT operation, CS_INT type, CS_INT idx,
                             CS_VOID* buffer);
extern CS_RETCODE (*ct_dynamic)(CS_COMMAND* cmd, CS_INT type, CS_CHAR* id, CS_INT idlen,
                                CS_CHAR* buffer, CS_INT buflen);
extern CS_RETCODE (*ct_exit)(CS_CONTEXT* ctx, CS_INT option);
extern CS_RETCODE (*ct_fetch)(CS_COMMAND* cmd, CS_INT type, CS_INT offset, CS_INT option,
                              CS_INT* rows_read);
extern CS_RETCODE (*ct_getformat)(CS_COMMAND* cmd, CS_INT colnum, CS_VOID* buffer, CS_INT buflen,
                                  CS_INT* outlen);
extern CS_RETCODE (*ct_keydata)(CS_COMMAND* cmd, CS_INT action, CS_INT colnum, CS_VOID* buffer,
                                CS_INT buflen, CS_INT* outlen);
extern CS_RETCODE (*ct_init)(CS_CONTEXT* ctx, CS_INT version);
extern CS_RETCODE (*ct_options)(CS_CONNECTION* con, CS_INT action, CS_INT option, CS_VOID* param,
                                CS_INT paramlen, CS_INT* outlen);
extern CS_RETCODE (*ct_param)(CS_COMMAND* cmd, CS_DATAFMT* datafmt, CS_VOID* data, CS_INT datalen,
                              CS_SMALLINT indicator);
extern CS_RETCODE (*ct_getloginfo)(CS_CONNECTION* connection, CS_LOGINFO** logptr);
extern CS_RETCODE (*ct_setloginfo)(CS_CONNECTION* connection, CS_LOGINFO* loginfo);
extern CS_RETCODE (*ct_recvpassthru)(CS_COMMAND* cmd, CS_VOID** recvptr);
extern CS_RETCODE (*ct_sendpassthru)(CS_COMMAND* cmd, CS_VOID* send_bufp);
extern CS_RETCODE (*ct_poll)(CS_CONTEXT* ctx, CS_CONNECTION* connection, CS_INT milliseconds,
                             CS_CONNECTION** compconn, CS_COMMAND** compcmd, CS_INT* compid,
                             CS_INT* compstatus);
extern CS_RETCODE (*ct_remote_pwd)(CS_CONNECTION* connection, CS_INT action, CS_CHAR* server_name,
                                   CS_INT snamelen, CS_CHAR* password, CS_INT pwdlen);
extern CS_RETCODE (*ct_results)(CS_COMMAND* cmd, CS_INT* result_type);
extern CS_RETCODE (*ct_res_info)(CS_COMMAND* cmd, CS_INT type, CS_VOID* buffer, CS_INT buflen,
                                 CS_INT* out_len);
extern CS_RETCODE (*ct_send)(CS_COMMAND* cmd);
extern CS_RETCODE (*ct_get_data)(CS_COMMAND* cmd, CS_INT item, CS_VOID* buffer, CS_INT buflen,
                                 CS_INT* outlen);
extern CS_RETCODE (*ct_send_data)(CS_COMMAND* cmd, CS_VOID* buffer, CS_INT buflen);
extern CS_RETCODE (*ct_data_info)(CS_COMMAND* cmd, CS_INT action, CS_INT colnum, CS_IODESC* iodesc);
extern CS_RETCODE (*ct_wakeup)(CS_CONNECTION* connection, CS_COMMAND* cmd, CS_INT func_id,
                               CS_RETCODE status);
extern CS_RETCODE (*ct_labels)(CS_CONNECTION* connection, CS_INT action, CS_CHAR* labelname,
                               CS_INT namelen, CS_CHAR* labelvalue, CS_INT valuelen,
                               CS_INT* outlen);
extern CS_RETCODE (*ct_ds_lookup)(CS_CONNECTION* connection, CS_INT action, CS_INT* reqidp,
                                  CS_DS_LOOKUP_INFO* lookupinfo, CS_VOID* userdatap);
extern CS_RETCODE (*ct_ds_dropobj)(CS_CONNECTION* connection, CS_DS_OBJECT* object);
extern CS_RETCODE (*ct_ds_objinfo)(CS_DS_OBJECT* objclass, CS_INT action, CS_INT objinfo,
                                   CS_INT number, CS_VOID* buffer, CS_INT buflen, CS_INT* outlen);
extern CS_RETCODE (*ct_setparam)(CS_COMMAND* cmd, CS_DATAFMT* datafmt, CS_VOID* data,
                                 CS_INT* datalen, CS_SMALLINT* indicator);

}  // namespace ostrel
