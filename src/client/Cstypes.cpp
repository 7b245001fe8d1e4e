// Compile-time checks of the record layouts of Cstypes.h: a build on a platform with other
// widths or alignments stops here instead of passing wrong records to the library.
#include "client/Cstypes.h"

namespace ostrel {

static_assert(sizeof(CS_INT) == 4 && sizeof(CS_SMALLINT) == 2 && sizeof(CS_BOOL) == 4);
static_assert(sizeof(CS_LONG) == 8 && sizeof(void*) == 8, "the binding is for LP64 platforms");
static_assert(sizeof(CS_REAL) == 4 && sizeof(CS_FLOAT) == 8);

static_assert(sizeof(CS_NUMERIC) == 35 && offsetof(CS_NUMERIC, array) == 2);
static_assert(sizeof(CS_VARCHAR) == 258 && sizeof(CS_VARBINARY) == 258);
static_assert(sizeof(CS_IODESC) == 472 && offsetof(CS_IODESC, name) == 32 &&
              offsetof(CS_IODESC, textptrlen) == 464);
static_assert(sizeof(CS_DATAFMT) == 176 && offsetof(CS_DATAFMT, namelen) == 132 &&
              offsetof(CS_DATAFMT, usertype) == 164 && offsetof(CS_DATAFMT, locale) == 168);
static_assert(sizeof(CS_MONEY) == 8 && offsetof(CS_MONEY, mnylow) == 4);
static_assert(sizeof(CS_MONEY4) == 4);
static_assert(sizeof(CS_DATETIME) == 8 && offsetof(CS_DATETIME, dttime) == 4);
static_assert(sizeof(CS_DATETIME4) == 4 && offsetof(CS_DATETIME4, minutes) == 2);
static_assert(sizeof(CS_DATEREC) == 48 && offsetof(CS_DATEREC, datesecprec) == 44);

}  // namespace ostrel
