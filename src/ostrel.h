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

#include "client/Csconfig.h"
#include "client/Cspublic.h"
#include "client/Cstypes.h"
#include "client/Ctpublic.h"

#include "db/DB.h"
#include "db/DBProps.h"

#include "dataset/SybDataSet.h"

#include "connect/SybConnect.h"
