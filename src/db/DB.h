// The dataset framework in one header: types, fields, field definitions, datasets, data
// sources and data links, parameters.
#pragma once

#include "db/Bcd.h"
#include "db/DBConsts.h"
#include "db/DBTypes.h"
#include "db/DataSet.h"
#include "db/DataSource.h"
#include "db/FieldDefs.h"
#include "db/Fields.h"
#include "db/Params.h"
