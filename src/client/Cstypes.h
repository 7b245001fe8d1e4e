// The basic types of the Client-Library binding: integer and handle types and the records
// that hold formats, values and messages. It declares types only, no CS_ constant, so that
// the public API can use it beside a vendor's or FreeTDS's own headers.
// Every layout is the one of the library loaded on Linux x86_64 (LP64); a test compares
// each size and offset with the installed SDK headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// ---- Integer and character types ------------------------------------------------------

using CS_INT = int32_t;
using CS_UINT = uint32_t;
using CS_BIGINT = int64_t;
using CS_UBIGINT = uint64_t;
using CS_SMALLINT = int16_t;
using CS_USMALLINT = uint16_t;
using CS_TINYINT = unsigned char;
using CS_CHAR = char;
using CS_BYTE = unsigned char;
using CS_REAL = float;
using CS_FLOAT = double;
using CS_BOOL = int32_t;  // 4 bytes, not a C++ bool
using CS_VOID = void;
using CS_IMAGE = unsigned char;
using CS_TEXT = unsigned char;
using CS_LONGBINARY = unsigned char;
using CS_LONGCHAR = unsigned char;
using CS_LONG = long;  // 8 bytes on LP64
using CS_BINARY = unsigned char;
using CS_USHORT = uint16_t;
using CS_BIT = unsigned char;
using CS_RETCODE = CS_INT;
using CS_MSGNUM = CS_INT;
using CS_DATE = CS_INT;
using CS_TIME = CS_INT;
using CS_BIGDATETIME = CS_UBIGINT;
using CS_BIGTIME = CS_UBIGINT;

// ---- Handles ----------------------------------------------------------------------------

// Opaque: only the library knows their contents; the binding passes their addresses.
struct _cs_config;
struct _cs_context;
struct _cs_connection;
struct _cs_locale;
struct _cs_command;
struct _cs_blkdesc;
using CS_CONFIG = _cs_config;
using CS_CONTEXT = _cs_context;
using CS_CONNECTION = _cs_connection;
using CS_LOCALE = _cs_locale;
using CS_COMMAND = _cs_command;
using CS_BLKDESC = _cs_blkdesc;

// Records that only vendor libraries define (the entry points taking them are optional);
// their layouts are left to the application that uses those calls.
struct _cs_browsedesc;
struct _cs_loginfo;
struct _cs_ds_object;
struct _cs_ds_lookup_info;
using CS_BROWSEDESC = _cs_browsedesc;
using CS_LOGINFO = _cs_loginfo;
using CS_DS_OBJECT = _cs_ds_object;
using CS_DS_LOOKUP_INFO = _cs_ds_lookup_info;

// ---- Sizes of the records --------------------------------------------------------------

// The array sizes of the records below. They carry names of their own, so that this header
// declares no name that a vendor's or FreeTDS's headers define as a macro; the CS_ names of
// these sizes are in Cspublic.h.
namespace cs_sizes {
inline constexpr CS_INT MaxName = 132;  // the name layout of version 112
inline constexpr CS_INT MaxNumLen = 33;
inline constexpr CS_INT MaxMsg = 1024;
inline constexpr CS_INT SqlStateSize = 8;
inline constexpr CS_INT ObjName = 400;
inline constexpr CS_INT TpSize = 16;  // text pointer
inline constexpr CS_INT TsSize = 8;   // time stamp
}  // namespace cs_sizes

struct _cs_numeric {
  unsigned char precision;
  unsigned char scale;
  unsigned char array[cs_sizes::MaxNumLen];
};
using CS_NUMERIC = _cs_numeric;
using CS_DECIMAL = _cs_numeric;

// CS_VARBINARY, 258 bytes: len 0/2, array 2/256.
struct _cs_varbinary {
  CS_SMALLINT len;
  CS_CHAR array[256];
};
using CS_VARBINARY = _cs_varbinary;

// CS_VARCHAR, 258 bytes: len 0/2, str 2/256 (not terminated).
struct _cs_varchar {
  CS_SMALLINT len;
  CS_CHAR str[256];
};
using CS_VARCHAR = _cs_varchar;

// CS_IODESC, 472 bytes: iotype 0, datatype 4, locale 8/8, usertype 16, total_txtlen 20,
// offset 24, log_on_update 28, name 32/400, namelen 432, timestamp 436/8, timestamplen 444,
// textptr 448/16, textptrlen 464, 4 bytes of padding.
struct _cs_iodesc {
  CS_INT iotype;
  CS_INT datatype;
  CS_LOCALE* locale;
  CS_INT usertype;
  CS_INT total_txtlen;
  CS_INT offset;
  CS_BOOL log_on_update;
  CS_CHAR name[cs_sizes::ObjName];
  CS_INT namelen;
  CS_BYTE timestamp[cs_sizes::TsSize];
  CS_INT timestamplen;
  CS_BYTE textptr[cs_sizes::TpSize];
  CS_INT textptrlen;
};
using CS_IODESC = _cs_iodesc;

// CS_DATAFMT, 176 bytes: name 0/132, namelen 132, datatype 136, format 140, maxlength 144,
// scale 148, precision 152, status 156, count 160, usertype 164, locale 168/8. (The 32-bit
// layout was 172 bytes; here the pointer is 8 bytes and 8-aligned.) Copied whole.
struct _cs_datafmt {
  CS_CHAR name[cs_sizes::MaxName];
  CS_INT namelen;
  CS_INT datatype;
  CS_INT format;
  CS_INT maxlength;
  CS_INT scale;
  CS_INT precision;
  CS_INT status;
  CS_INT count;
  CS_INT usertype;
  CS_LOCALE* locale;
};
using CS_DATAFMT = _cs_datafmt;

// CS_MONEY, 8 bytes: mnyhigh 0 (signed), mnylow 4 (unsigned); the value in 1/10000 units
// is mnyhigh * 2^32 + mnylow.
struct _cs_money {
  CS_INT mnyhigh;
  CS_UINT mnylow;
};
using CS_MONEY = _cs_money;

// CS_MONEY4, 4 bytes: mny4 0, the value in 1/10000 units.
struct _cs_money4 {
  CS_INT mny4;
};
using CS_MONEY4 = _cs_money4;

// CS_DATETIME, 8 bytes: dtdays 0 (days since 1900-01-01), dttime 4 (1/300 s since midnight).
struct _cs_datetime {
  CS_INT dtdays;
  CS_INT dttime;
};
using CS_DATETIME = _cs_datetime;

// CS_DATETIME4, 4 bytes: days 0/2 (since 1900-01-01), minutes 2/2 (since midnight).
struct _cs_datetime4 {
  CS_USHORT days;
  CS_USHORT minutes;
};
using CS_DATETIME4 = _cs_datetime4;

// CS_DATEREC, 48 bytes, the answer of cs_dt_crack: twelve CS_INT, in order year, month
// (0..11), day of month (1..31), day of year (1..366), day of week (0..6, Sunday 0), hour,
// minute, second, millisecond, time zone, then the second's fraction and its precision.
// cs_dt_crack does not write the last two: zero the record before the call.
struct _cs_daterec {
  CS_INT dateyear;
  CS_INT datemonth;
  CS_INT datedmonth;
  CS_INT datedyear;
  CS_INT datedweek;
  CS_INT datehour;
  CS_INT dateminute;
  CS_INT datesecond;
  CS_INT datemsecond;
  CS_INT datetzone;
  CS_INT datesecfrac;
  CS_INT datesecprec;
};
using CS_DATEREC = _cs_daterec;

// ---- Message records -------------------------------------------------------------------

// CS_CLIENTMSG, 2084 bytes: severity 0, msgnumber 4, msgstring 8/1024, msgstringlen 1032,
// osnumber 1036, osstring 1040/1024, osstringlen 2064, status 2068, sqlstate 2072/8,
// sqlstatelen 2080. The texts are not terminated within their length.
struct _cs_clientmsg {
  CS_INT severity;
  CS_MSGNUM msgnumber;
  CS_CHAR msgstring[cs_sizes::MaxMsg];
  CS_INT msgstringlen;
  CS_INT osnumber;
  CS_CHAR osstring[cs_sizes::MaxMsg];
  CS_INT osstringlen;
  CS_INT status;
  CS_BYTE sqlstate[cs_sizes::SqlStateSize];
  CS_INT sqlstatelen;
};
using CS_CLIENTMSG = _cs_clientmsg;

// CS_SERVERMSG, 1332 bytes: msgnumber 0, state 4, severity 8, text 12/1024, textlen 1036,
// svrname 1040/132, svrnlen 1172, proc 1176/132, proclen 1308, line 1312, status 1316,
// sqlstate 1320/8, sqlstatelen 1328.
struct _cs_servermsg {
  CS_MSGNUM msgnumber;
  CS_INT state;
  CS_INT severity;
  CS_CHAR text[cs_sizes::MaxMsg];
  CS_INT textlen;
  CS_CHAR svrname[cs_sizes::MaxName];
  CS_INT svrnlen;
  CS_CHAR proc[cs_sizes::MaxName];
  CS_INT proclen;
  CS_INT line;
  CS_INT status;
  CS_BYTE sqlstate[cs_sizes::SqlStateSize];
  CS_INT sqlstatelen;
};
using CS_SERVERMSG = _cs_servermsg;

}  // namespace ostrel
