// CS-Library: its constants (with the size limits, CS_TRUE/CS_FALSE and the message-number
// macros), the capability mask and its functions,
// the flag csDLLLoaded and one entry-point variable per CS-Library function, named like the
// function. The variables live in namespace ostrel, so they never clash with the library's
// own exported names; they are set at start-up (Csconfig.h) and nullptr when not bound.
#pragma once

#include "Csconfig.h"
#include "Cstypes.h"

namespace ostrel {

// ---- Sizes ------------------------------------------------------------------------------

inline constexpr CS_INT CS_MAX_NAME = cs_sizes::MaxName;  // the name layout of version 112
inline constexpr CS_INT CS_MAX_SCALE = 77;
inline constexpr CS_INT CS_MAX_PREC = 77;
inline constexpr CS_INT CS_MAX_NUMLEN = cs_sizes::MaxNumLen;
inline constexpr CS_INT CS_MAX_MSG = cs_sizes::MaxMsg;
inline constexpr CS_INT CS_SQLSTATE_SIZE = cs_sizes::SqlStateSize;
inline constexpr CS_INT CS_OBJ_NAME = cs_sizes::ObjName;
inline constexpr CS_INT CS_TP_SIZE = cs_sizes::TpSize;  // text pointer
inline constexpr CS_INT CS_TS_SIZE = cs_sizes::TsSize;   // time stamp

// ---- Truth values -----------------------------------------------------------------------

// Objects with an address: a connection property that takes a CS_BOOL is given &CS_TRUE.
inline constexpr CS_INT CS_TRUE = 1;
inline constexpr CS_INT CS_FALSE = 0;

// ---- Message numbers --------------------------------------------------------------------

// A client message number packs four bytes: layer, origin, severity, number, from the most
// significant down. The shifts are logical: a layer of 255 comes back as 255.
constexpr CS_INT CS_LAYER(CS_INT N) {
  return static_cast<CS_INT>((static_cast<CS_UINT>(N) >> 24) & 0xFF);
}
constexpr CS_INT CS_ORIGIN(CS_INT N) {
  return static_cast<CS_INT>((static_cast<CS_UINT>(N) >> 16) & 0xFF);
}
constexpr CS_INT CS_SEVERITY(CS_INT N) {
  return static_cast<CS_INT>((static_cast<CS_UINT>(N) >> 8) & 0xFF);
}
constexpr CS_INT CS_NUMBER(CS_INT N) {
  return static_cast<CS_INT>(static_cast<CS_UINT>(N) & 0xFF);
}

// The size in bytes of its argument, as the SDK's macro of that name gives it (for buffer
// lengths: CS_SIZEOF(Count), CS_SIZEOF(DataFmt)).
template <typename T>
constexpr CS_INT CS_SIZEOF(const T&) {
  return static_cast<CS_INT>(sizeof(T));
}

// ---- Records ----------------------------------------------------------------------------

// CS_NUMERIC / CS_DECIMAL, 35 bytes: precision 0, scale 1, array 2..34 (byte 0 of array the
// sign, then the magnitude in base 256, most significant byte first).

// ---- Return codes -----------------------------------------------------------------------

inline constexpr CS_RETCODE CS_SUCCEED = 1;
inline constexpr CS_RETCODE CS_FAIL = 0;
inline constexpr CS_RETCODE CS_MEM_ERROR = -1;
inline constexpr CS_RETCODE CS_PENDING = -2;
inline constexpr CS_RETCODE CS_QUIET = -3;
inline constexpr CS_RETCODE CS_BUSY = -4;
inline constexpr CS_RETCODE CS_INTERRUPT = -5;
inline constexpr CS_RETCODE CS_BLK_HAS_TEXT = -6;
inline constexpr CS_RETCODE CS_CONTINUE = -7;
inline constexpr CS_RETCODE CS_FATAL = -8;
inline constexpr CS_RETCODE CS_RET_HAFAILOVER = -9;
inline constexpr CS_RETCODE CS_UNSUPPORTED = -10;
inline constexpr CS_RETCODE CS_CANCELED = -202;
inline constexpr CS_RETCODE CS_ROW_FAIL = -203;
inline constexpr CS_RETCODE CS_END_DATA = -204;
inline constexpr CS_RETCODE CS_END_RESULTS = -205;
inline constexpr CS_RETCODE CS_END_ITEM = -206;
inline constexpr CS_RETCODE CS_NOMSG = -207;
inline constexpr CS_RETCODE CS_TIMED_OUT = -208;

// ---- Versions ---------------------------------------------------------------------------

// The numbers of the installed library (the layouts without large identifiers); 112 is the
// version the components pass.
inline constexpr CS_INT CS_VERSION_100 = 112;
inline constexpr CS_INT CS_VERSION_110 = 1100;
inline constexpr CS_INT CS_VERSION_120 = 1100;
inline constexpr CS_INT CS_VERSION_125 = 12500;
inline constexpr CS_INT CS_VERSION_150 = 15000;

// ---- Actions and lengths ----------------------------------------------------------------

inline constexpr CS_INT CS_GET = 33;
inline constexpr CS_INT CS_SET = 34;
inline constexpr CS_INT CS_CLEAR = 35;
inline constexpr CS_INT CS_INIT = 36;
inline constexpr CS_INT CS_STATUS = 37;
inline constexpr CS_INT CS_MSGLIMIT = 38;
inline constexpr CS_INT CS_SUPPORTED = 40;

inline constexpr CS_INT CS_NULLTERM = -9;  // the text ends at its zero byte
inline constexpr CS_INT CS_WILDCARD = -99;
inline constexpr CS_INT CS_NO_LIMIT = -9999;
inline constexpr CS_INT CS_UNUSED = -99999;

// ct_exit and ct_close options.
inline constexpr CS_INT CS_FORCE_EXIT = 300;
inline constexpr CS_INT CS_FORCE_CLOSE = 301;

// ---- Properties (ct_con_props, ct_config, cs_config) ------------------------------------

inline constexpr CS_INT CS_USERNAME = 9100;
inline constexpr CS_INT CS_PASSWORD = 9101;
inline constexpr CS_INT CS_APPNAME = 9102;
inline constexpr CS_INT CS_HOSTNAME = 9103;
inline constexpr CS_INT CS_LOGIN_STATUS = 9104;
inline constexpr CS_INT CS_TDS_VERSION = 9105;
inline constexpr CS_INT CS_CHARSETCNV = 9106;
inline constexpr CS_INT CS_PACKETSIZE = 9107;
inline constexpr CS_INT CS_USERDATA = 9108;
inline constexpr CS_INT CS_NETIO = 9110;
inline constexpr CS_INT CS_TEXTLIMIT = 9112;
inline constexpr CS_INT CS_HIDDEN_KEYS = 9113;
inline constexpr CS_INT CS_VERSION = 9114;
inline constexpr CS_INT CS_IFILE = 9115;
inline constexpr CS_INT CS_LOGIN_TIMEOUT = 9116;
inline constexpr CS_INT CS_TIMEOUT = 9117;
inline constexpr CS_INT CS_MAX_CONNECT = 9118;
inline constexpr CS_INT CS_MESSAGE_CB = 9119;
inline constexpr CS_INT CS_EXPOSE_FMTS = 9120;
inline constexpr CS_INT CS_EXTRA_INF = 9121;
inline constexpr CS_INT CS_ANSI_BINDS = 9123;
inline constexpr CS_INT CS_BULK_LOGIN = 9124;
inline constexpr CS_INT CS_LOC_PROP = 9125;
inline constexpr CS_INT CS_PARENT_HANDLE = 9130;
inline constexpr CS_INT CS_EED_CMD = 9131;
inline constexpr CS_INT CS_DIAG_TIMEOUT = 9132;
inline constexpr CS_INT CS_DISABLE_POLL = 9133;
inline constexpr CS_INT CS_SEC_ENCRYPTION = 9135;
inline constexpr CS_INT CS_SEC_CHALLENGE = 9136;
inline constexpr CS_INT CS_SEC_NEGOTIATE = 9137;
inline constexpr CS_INT CS_CON_STATUS = 9143;
inline constexpr CS_INT CS_VER_STRING = 9144;
inline constexpr CS_INT CS_SERVERNAME = 9146;
inline constexpr CS_INT CS_SEC_APPDEFINED = 9149;
inline constexpr CS_INT CS_STICKY_BINDS = 9151;
inline constexpr CS_INT CS_SERVERADDR = 9206;
inline constexpr CS_INT CS_PORT = 9300;
inline constexpr CS_INT CS_CLIENTCHARSET = 9301;
inline constexpr CS_INT CS_DATABASE = 9302;

// cs_locale types.
inline constexpr CS_INT CS_LC_ALL = 7;
inline constexpr CS_INT CS_SYB_LANG = 8;
inline constexpr CS_INT CS_SYB_CHARSET = 9;

// Bits of CS_CON_STATUS.
inline constexpr CS_INT CS_CONSTAT_CONNECTED = 0x01;
inline constexpr CS_INT CS_CONSTAT_DEAD = 0x02;

// Values of CS_TDS_VERSION.
inline constexpr CS_INT CS_TDS_AUTO = 0;
inline constexpr CS_INT CS_TDS_40 = 7360;
inline constexpr CS_INT CS_TDS_42 = 7361;
inline constexpr CS_INT CS_TDS_46 = 7362;
inline constexpr CS_INT CS_TDS_495 = 7363;
inline constexpr CS_INT CS_TDS_50 = 7364;

// ---- Options (ct_options) ---------------------------------------------------------------

inline constexpr CS_INT CS_OPT_DATEFIRST = 5001;
inline constexpr CS_INT CS_OPT_TEXTSIZE = 5002;
inline constexpr CS_INT CS_OPT_STATS_TIME = 5003;
inline constexpr CS_INT CS_OPT_STATS_IO = 5004;
inline constexpr CS_INT CS_OPT_ROWCOUNT = 5005;
inline constexpr CS_INT CS_OPT_DATEFORMAT = 5007;
inline constexpr CS_INT CS_OPT_ISOLATION = 5008;
inline constexpr CS_INT CS_OPT_AUTHON = 5009;
inline constexpr CS_INT CS_OPT_SHOWPLAN = 5013;
inline constexpr CS_INT CS_OPT_NOEXEC = 5014;
inline constexpr CS_INT CS_OPT_ARITHIGNORE = 5015;
inline constexpr CS_INT CS_OPT_TRUNCIGNORE = 5016;
inline constexpr CS_INT CS_OPT_ARITHABORT = 5017;
inline constexpr CS_INT CS_OPT_PARSEONLY = 5018;
inline constexpr CS_INT CS_OPT_GETDATA = 5020;
inline constexpr CS_INT CS_OPT_NOCOUNT = 5021;
inline constexpr CS_INT CS_OPT_FORCEPLAN = 5023;
inline constexpr CS_INT CS_OPT_FORMATONLY = 5024;
inline constexpr CS_INT CS_OPT_CHAINXACTS = 5025;
inline constexpr CS_INT CS_OPT_CURCLOSEONXACT = 5026;
inline constexpr CS_INT CS_OPT_FIPSFLAG = 5027;
inline constexpr CS_INT CS_OPT_RESTREES = 5028;
inline constexpr CS_INT CS_OPT_IDENTITYON = 5029;
inline constexpr CS_INT CS_OPT_CURREAD = 5030;
inline constexpr CS_INT CS_OPT_CURWRITE = 5031;
inline constexpr CS_INT CS_OPT_IDENTITYOFF = 5032;
inline constexpr CS_INT CS_OPT_AUTHOFF = 5033;
inline constexpr CS_INT CS_OPT_ANSINULL = 5034;
inline constexpr CS_INT CS_OPT_QUOTED_IDENT = 5035;
inline constexpr CS_INT CS_OPT_ANSIPERM = 5036;
inline constexpr CS_INT CS_OPT_STR_RTRUNC = 5037;

// Values of CS_OPT_DATEFORMAT: the server's date order.
inline constexpr CS_INT CS_OPT_FMTMDY = 1;
inline constexpr CS_INT CS_OPT_FMTDMY = 2;
inline constexpr CS_INT CS_OPT_FMTYMD = 3;
inline constexpr CS_INT CS_OPT_FMTYDM = 4;
inline constexpr CS_INT CS_OPT_FMTMYD = 5;
inline constexpr CS_INT CS_OPT_FMTDYM = 6;

// Values of CS_OPT_DATEFIRST.
inline constexpr CS_INT CS_OPT_MONDAY = 1;
inline constexpr CS_INT CS_OPT_TUESDAY = 2;
inline constexpr CS_INT CS_OPT_WEDNESDAY = 3;
inline constexpr CS_INT CS_OPT_THURSDAY = 4;
inline constexpr CS_INT CS_OPT_FRIDAY = 5;
inline constexpr CS_INT CS_OPT_SATURDAY = 6;
inline constexpr CS_INT CS_OPT_SUNDAY = 7;

// ---- Commands, results, cancelling ------------------------------------------------------

// ct_command types and options.
inline constexpr CS_INT CS_LANG_CMD = 148;
inline constexpr CS_INT CS_RPC_CMD = 149;
inline constexpr CS_INT CS_SEND_DATA_CMD = 151;
inline constexpr CS_INT CS_SEND_BULK_CMD = 153;
inline constexpr CS_INT CS_MORE = 16;
inline constexpr CS_INT CS_END = 32;
inline constexpr CS_INT CS_RECOMPILE = 188;
inline constexpr CS_INT CS_NO_RECOMPILE = 189;

// Result types of ct_results.
inline constexpr CS_INT CS_ROW_RESULT = 4040;
inline constexpr CS_INT CS_CURSOR_RESULT = 4041;
inline constexpr CS_INT CS_PARAM_RESULT = 4042;
inline constexpr CS_INT CS_STATUS_RESULT = 4043;
inline constexpr CS_INT CS_MSG_RESULT = 4044;
inline constexpr CS_INT CS_COMPUTE_RESULT = 4045;
inline constexpr CS_INT CS_CMD_DONE = 4046;
inline constexpr CS_INT CS_CMD_SUCCEED = 4047;
inline constexpr CS_INT CS_CMD_FAIL = 4048;
inline constexpr CS_INT CS_ROWFMT_RESULT = 4049;
inline constexpr CS_INT CS_COMPUTEFMT_RESULT = 4050;
inline constexpr CS_INT CS_DESCRIBE_RESULT = 4051;

// ct_res_info types.
inline constexpr CS_INT CS_ROW_COUNT = 800;
inline constexpr CS_INT CS_CMD_NUMBER = 801;
inline constexpr CS_INT CS_NUM_COMPUTES = 802;
inline constexpr CS_INT CS_NUMDATA = 803;
inline constexpr CS_INT CS_NUMORDERCOLS = 805;
inline constexpr CS_INT CS_MSGTYPE = 806;
inline constexpr CS_INT CS_BROWSE_INFO = 807;
inline constexpr CS_INT CS_TRANS_STATE = 808;
inline constexpr CS_INT CS_NO_COUNT = -1;

// ct_cancel types.
inline constexpr CS_INT CS_CANCEL_CURRENT = 6000;
inline constexpr CS_INT CS_CANCEL_ALL = 6001;
inline constexpr CS_INT CS_CANCEL_ATTN = 6002;

// ---- Data types -------------------------------------------------------------------------

inline constexpr CS_INT CS_ILLEGAL_TYPE = -1;
inline constexpr CS_INT CS_CHAR_TYPE = 0;
inline constexpr CS_INT CS_BINARY_TYPE = 1;
inline constexpr CS_INT CS_LONGCHAR_TYPE = 2;
inline constexpr CS_INT CS_LONGBINARY_TYPE = 3;
inline constexpr CS_INT CS_TEXT_TYPE = 4;
inline constexpr CS_INT CS_IMAGE_TYPE = 5;
inline constexpr CS_INT CS_TINYINT_TYPE = 6;
inline constexpr CS_INT CS_SMALLINT_TYPE = 7;
inline constexpr CS_INT CS_INT_TYPE = 8;
inline constexpr CS_INT CS_REAL_TYPE = 9;
inline constexpr CS_INT CS_FLOAT_TYPE = 10;
inline constexpr CS_INT CS_BIT_TYPE = 11;
inline constexpr CS_INT CS_DATETIME_TYPE = 12;
inline constexpr CS_INT CS_DATETIME4_TYPE = 13;
inline constexpr CS_INT CS_MONEY_TYPE = 14;
inline constexpr CS_INT CS_MONEY4_TYPE = 15;
inline constexpr CS_INT CS_NUMERIC_TYPE = 16;
inline constexpr CS_INT CS_DECIMAL_TYPE = 17;
inline constexpr CS_INT CS_VARCHAR_TYPE = 18;
inline constexpr CS_INT CS_VARBINARY_TYPE = 19;
inline constexpr CS_INT CS_LONG_TYPE = 20;
inline constexpr CS_INT CS_SENSITIVITY_TYPE = 21;
inline constexpr CS_INT CS_BOUNDARY_TYPE = 22;
inline constexpr CS_INT CS_VOID_TYPE = 23;
inline constexpr CS_INT CS_USHORT_TYPE = 24;
inline constexpr CS_INT CS_UNICHAR_TYPE = 25;
inline constexpr CS_INT CS_BLOB_TYPE = 26;
inline constexpr CS_INT CS_DATE_TYPE = 27;
inline constexpr CS_INT CS_TIME_TYPE = 28;
inline constexpr CS_INT CS_UNITEXT_TYPE = 29;
inline constexpr CS_INT CS_BIGINT_TYPE = 30;
inline constexpr CS_INT CS_USMALLINT_TYPE = 31;
inline constexpr CS_INT CS_UINT_TYPE = 32;
inline constexpr CS_INT CS_UBIGINT_TYPE = 33;
inline constexpr CS_INT CS_XML_TYPE = 34;
inline constexpr CS_INT CS_BIGDATETIME_TYPE = 35;
inline constexpr CS_INT CS_BIGTIME_TYPE = 36;
inline constexpr CS_INT CS_UNIQUE_TYPE = 40;
inline constexpr CS_INT CS_USER_TYPE = 100;

// ---- Data formats and indicators --------------------------------------------------------

// CS_DATAFMT.format bits.
inline constexpr CS_INT CS_FMT_UNUSED = 0;
inline constexpr CS_INT CS_FMT_NULLTERM = 1;
inline constexpr CS_INT CS_FMT_PADNULL = 2;
inline constexpr CS_INT CS_FMT_PADBLANK = 4;
inline constexpr CS_INT CS_FMT_JUSTIFY_RT = 8;

// CS_DATAFMT.status bits.
inline constexpr CS_INT CS_HIDDEN = 1 << 0;
inline constexpr CS_INT CS_KEY = 1 << 1;
inline constexpr CS_INT CS_VERSION_KEY = 1 << 2;
inline constexpr CS_INT CS_NODATA = 1 << 3;
inline constexpr CS_INT CS_UPDATABLE = 1 << 4;
inline constexpr CS_INT CS_CANBENULL = 1 << 5;
inline constexpr CS_INT CS_DESCIN = 1 << 6;
inline constexpr CS_INT CS_DESCOUT = 1 << 7;
inline constexpr CS_INT CS_INPUTVALUE = 1 << 8;
inline constexpr CS_INT CS_UPDATECOL = 1 << 9;
inline constexpr CS_INT CS_RETURN = 1 << 10;
inline constexpr CS_INT CS_TIMESTAMP = 1 << 13;
inline constexpr CS_INT CS_NODEFAULT = 1 << 14;
inline constexpr CS_INT CS_IDENTITY = 1 << 15;

// Indicator values of a bound column.
inline constexpr CS_INT CS_GOODDATA = 0;
inline constexpr CS_INT CS_NULLDATA = -1;

// Source of a value for cs_config conversions.
inline constexpr CS_INT CS_SRC_VALUE = -2562;

// ---- Messages ---------------------------------------------------------------------------

// ct_diag and cs_diag message types.
inline constexpr CS_INT CS_CLIENTMSG_TYPE = 4700;
inline constexpr CS_INT CS_SERVERMSG_TYPE = 4701;
inline constexpr CS_INT CS_ALLMSG_TYPE = 4702;

// ct_callback types.
inline constexpr CS_INT CS_COMPLETION_CB = 1;
inline constexpr CS_INT CS_SERVERMSG_CB = 2;
inline constexpr CS_INT CS_CLIENTMSG_CB = 3;
inline constexpr CS_INT CS_NOTIF_CB = 4;
inline constexpr CS_INT CS_ENCRYPT_CB = 5;
inline constexpr CS_INT CS_CHALLENGE_CB = 6;
inline constexpr CS_INT CS_DS_LOOKUP_CB = 7;
inline constexpr CS_INT CS_SECSESSION_CB = 8;
inline constexpr CS_INT CS_SIGNAL_CB = 100;

// Severities of client messages.
inline constexpr CS_INT CS_SV_INFORM = 0;
inline constexpr CS_INT CS_SV_API_FAIL = 1;
inline constexpr CS_INT CS_SV_RETRY_FAIL = 2;
inline constexpr CS_INT CS_SV_RESOURCE_FAIL = 3;
inline constexpr CS_INT CS_SV_CONFIG_FAIL = 4;
inline constexpr CS_INT CS_SV_COMM_FAIL = 5;
inline constexpr CS_INT CS_SV_INTERNAL_FAIL = 6;
inline constexpr CS_INT CS_SV_FATAL = 7;

// CS_SERVERMSG.status bit: extended error data follows.
inline constexpr CS_INT CS_HASEED = 0x01;


// Message callbacks (ct_callback, cs_config CS_MESSAGE_CB).
using CS_CSLIBMSG_FUNC = CS_RETCODE (*)(CS_CONTEXT*, CS_CLIENTMSG*);
using CS_CLIENTMSG_FUNC = CS_RETCODE (*)(CS_CONTEXT*, CS_CONNECTION*, CS_CLIENTMSG*);
using CS_SERVERMSG_FUNC = CS_RETCODE (*)(CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG*);

// ---- Capabilities -----------------------------------------------------------------------

inline constexpr CS_INT CS_CAP_REQUEST = 1;
inline constexpr CS_INT CS_CAP_RESPONSE = 2;
inline constexpr CS_INT CS_CAP_ARRAYLEN = 16;
inline constexpr CS_INT CS_BITS_PER_BYTE = 8;

// CS_CAP_TYPE, 16 bytes: a mask of capabilities 0..127. Capability B is bit B mod 8 of byte
// 15 - B div 8: capability 0 is bit 0 of the last byte, capability 127 bit 7 of the first.
struct _cs_cap_type {
  CS_BYTE mask[CS_CAP_ARRAYLEN];
};
using CS_CAP_TYPE = _cs_cap_type;

// The byte of the mask that holds capability B; -1 for a B outside 0..127, which the mask
// cannot hold. The functions below leave the mask alone for such a B and test it as 0.
constexpr CS_INT CS_CAP_IDX(CS_INT B) {
  if (B < 0 || B >= CS_CAP_ARRAYLEN * CS_BITS_PER_BYTE) return -1;
  return (CS_CAP_ARRAYLEN - 1) - B / CS_BITS_PER_BYTE;
}
constexpr void CS_SET_CAPMASK(CS_CAP_TYPE& M, CS_INT B) {
  const CS_INT I = CS_CAP_IDX(B);
  if (I >= 0) M.mask[I] = static_cast<CS_BYTE>(M.mask[I] | (1u << (B % CS_BITS_PER_BYTE)));
}
constexpr void CS_CLR_CAPMASK(CS_CAP_TYPE& M, CS_INT B) {
  const CS_INT I = CS_CAP_IDX(B);
  if (I >= 0) M.mask[I] = static_cast<CS_BYTE>(M.mask[I] & ~(1u << (B % CS_BITS_PER_BYTE)));
}
// The bit's own value (1 shl (B mod 8)) when set, 0 when clear.
constexpr CS_INT CS_TST_CAPMASK(const CS_CAP_TYPE& M, CS_INT B) {
  const CS_INT I = CS_CAP_IDX(B);
  if (I < 0) return 0;
  return static_cast<CS_INT>(M.mask[I] & (1u << (B % CS_BITS_PER_BYTE)));
}
// The same for code written against the C macros, which take the mask's address; a null
// address is left alone.
constexpr void CS_SET_CAPMASK(CS_CAP_TYPE* M, CS_INT B) {
  if (M) CS_SET_CAPMASK(*M, B);
}
constexpr void CS_CLR_CAPMASK(CS_CAP_TYPE* M, CS_INT B) {
  if (M) CS_CLR_CAPMASK(*M, B);
}
constexpr CS_INT CS_TST_CAPMASK(const CS_CAP_TYPE* M, CS_INT B) {
  return M ? CS_TST_CAPMASK(*M, B) : 0;
}

// ---- Conversion and object records ------------------------------------------------------

using CS_CONV_FUNC = CS_RETCODE (*)(CS_CONTEXT* context, CS_DATAFMT* srcfmt, CS_VOID* src,
                                    CS_DATAFMT* destfmt, CS_VOID* dest, CS_INT* destlen);

// CS_OBJNAME, 312 bytes: thinkexists 0, object_type 4, last_name 8/132, lnlen 140,
// first_name 144/132, fnlen 276, scope 280/8, scopelen 288, thread 296/8, threadlen 304,
// 4 bytes of padding.
struct _cs_objname {
  CS_BOOL thinkexists;
  CS_INT object_type;
  CS_CHAR last_name[CS_MAX_NAME];
  CS_INT lnlen;
  CS_CHAR first_name[CS_MAX_NAME];
  CS_INT fnlen;
  CS_VOID* scope;
  CS_INT scopelen;
  CS_VOID* thread;
  CS_INT threadlen;
};
using CS_OBJNAME = _cs_objname;

// CS_OBJDATA, 40 bytes: actuallyexists 0, connection 8/8, command 16/8, buffer 24/8,
// buflen 32, 4 bytes of padding.
struct _cs_objdata {
  CS_BOOL actuallyexists;
  CS_CONNECTION* connection;
  CS_COMMAND* command;
  CS_VOID* buffer;
  CS_INT buflen;
};
using CS_OBJDATA = _cs_objdata;

// cs_dt_info types.
inline constexpr CS_INT CS_MONTH = 7340;
inline constexpr CS_INT CS_SHORTMONTH = 7341;
inline constexpr CS_INT CS_DAYNAME = 7342;
inline constexpr CS_INT CS_DATEORDER = 7343;
inline constexpr CS_INT CS_12HOUR = 7344;
inline constexpr CS_INT CS_DT_CONVFMT = 7345;

// cs_calc operators.
inline constexpr CS_INT CS_ADD = 1;
inline constexpr CS_INT CS_SUB = 2;
inline constexpr CS_INT CS_MULT = 3;
inline constexpr CS_INT CS_DIV = 4;

// ---- The library ------------------------------------------------------------------------

// True once CS-Library is bound: every entry point the components call is set. It is set
// together with ctDLLLoaded, as both come from one installation (Csconfig.h).
extern bool csDLLLoaded;

// One variable per CS-Library entry point, in binding order; nullptr when not bound.
// The list is expanded three times (Csconfig.h): the declarations below, the definitions and
// the binding table. A row: X(name, whether the components call it, (parameters)); every
// entry point returns CS_RETCODE.
// clang-format off
#define OSTREL_CS_ENTRY_POINTS(X) \
  X(cs_calc, false, (CS_CONTEXT* ctx, CS_INT op, CS_INT datatype, CS_VOID* var1, CS_VOID* var2, \
                     CS_VOID* dest)) \
  X(cs_cmp, false, (CS_CONTEXT* ctx, CS_INT datatype, CS_VOID* var1, CS_VOID* var2, \
                    CS_INT* result)) \
  X(cs_convert, false, (CS_CONTEXT* ctx, CS_DATAFMT* srcfmt, CS_VOID* srcdata, \
                        CS_DATAFMT* destfmt, CS_VOID* destdata, CS_INT* resultlen)) \
  X(cs_will_convert, false, (CS_CONTEXT* ctx, CS_INT srctype, CS_INT desttype, CS_BOOL* result)) \
  X(cs_set_convert, false, (CS_CONTEXT* ctx, CS_INT action, CS_INT srctype, CS_INT desttype, \
                            CS_CONV_FUNC* func)) \
  X(cs_setnull, false, (CS_CONTEXT* ctx, CS_DATAFMT* datafmt, CS_VOID* buffer, CS_INT buflen)) \
  X(cs_config, false, (CS_CONTEXT* ctx, CS_INT action, CS_INT property, CS_VOID* buffer, \
                       CS_INT buflen, CS_INT* outlen)) \
  X(cs_ctx_alloc, true, (CS_INT version, CS_CONTEXT** ctx)) \
  X(cs_ctx_drop, true, (CS_CONTEXT* ctx)) \
  X(cs_ctx_global, false, (CS_INT version, CS_CONTEXT** ctx)) \
  X(cs_objects, false, (CS_CONTEXT* ctx, CS_INT action, CS_OBJNAME* objname, CS_OBJDATA* objdata)) \
  X(cs_diag, false, (CS_CONTEXT* ctx, CS_INT operation, CS_INT type, CS_INT idx, CS_VOID* buffer)) \
  X(cs_dt_crack, true, (CS_CONTEXT* ctx, CS_INT datetype, CS_VOID* dateval, CS_DATEREC* daterec)) \
  X(cs_dt_info, false, (CS_CONTEXT* ctx, CS_INT action, CS_LOCALE* locale, CS_INT type, \
                        CS_INT item, CS_VOID* buffer, CS_INT buflen, CS_INT* outlen)) \
  X(cs_locale, false, (CS_CONTEXT* ctx, CS_INT action, CS_LOCALE* locale, CS_INT type, \
                       CS_VOID* buffer, CS_INT buflen, CS_INT* outlen)) \
  X(cs_loc_alloc, false, (CS_CONTEXT* ctx, CS_LOCALE** locptr)) \
  X(cs_loc_drop, false, (CS_CONTEXT* ctx, CS_LOCALE* locale)) \
  X(cs_strbuild, false, (CS_CONTEXT* ctx, CS_CHAR* buffer, CS_INT buflen, CS_INT* resultlen, \
                         CS_CHAR* text, CS_INT textlen, CS_CHAR* formats, CS_INT formatlen, ...)) \
  X(cs_strcmp, false, (CS_CONTEXT* ctx, CS_LOCALE* locale, CS_INT type, CS_CHAR* str1, \
                       CS_INT len1, CS_CHAR* str2, CS_INT len2, CS_INT* result)) \
  X(cs_time, false, (CS_CONTEXT* ctx, CS_LOCALE* locale, CS_VOID* buffer, CS_INT buflen, \
                     CS_INT* outlen, CS_DATEREC* daterec)) \
  X(cs_manage_convert, false, (CS_CONTEXT* ctx, CS_INT action, CS_INT srctype, CS_CHAR* srcname, \
                               CS_INT srcnamelen, CS_INT desttype, CS_CHAR* destname, \
                               CS_INT destnamelen, CS_INT* conv_multiplier, CS_CONV_FUNC* func)) \
  X(cs_conv_mult, false, (CS_CONTEXT* ctx, CS_LOCALE* srcloc, CS_LOCALE* destloc, \
                          CS_INT* conv_multiplier))
// clang-format on

OSTREL_CS_ENTRY_POINTS(OSTREL_DECLARE_ENTRY_POINT)


}  // namespace ostrel
