// ostrel: the whole public API in one header.
#pragma once

#include "rtl/Version.h"
