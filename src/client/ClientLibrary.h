// The Client-Library declarations in one header: the CS_ constants and macros, the entry-point
// variables of CS-Library and Client-Library (ct_connect, cs_convert, ...) and the loader.
// Not part of <ostrel/ostrel.h>: a program that includes a vendor's or FreeTDS's own
// <ctpublic.h> uses the umbrella alone; one that calls Client-Library through this binding
// includes this header (and not the vendor's).
#pragma once

#include "Csconfig.h"
#include "Cspublic.h"
#include "Cstypes.h"
#include "Ctpublic.h"
