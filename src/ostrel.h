// ostrel: the whole public API in one header.
#pragma once

#include "rtl/Version.h"

#include "rtl/Classes.h"
#include "rtl/Forms.h"
#include "rtl/Sets.h"
#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"
#include "rtl/Filer.h"
#include "rtl/Variants.h"

// The types of the Client-Library binding only: its constants and entry points are in
// <ostrel/client/ClientLibrary.h>, so that this header goes beside a vendor's or FreeTDS's
// own <ctpublic.h>.
#include "client/Cstypes.h"

#include "db/DB.h"
#include "db/DBProps.h"

#include "dataset/SybDataSet.h"

#include "connect/SybConnect.h"
