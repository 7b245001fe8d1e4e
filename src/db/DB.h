/// @file
/// The dataset framework in one header: types, fields, field definitions, datasets, data
/// sources and data links, parameters.
#pragma once

#include "Bcd.h"
#include "DBTypes.h"
#include "DataSet.h"
#include "DataSource.h"
#include "FieldDefs.h"
#include "Fields.h"
#include "Params.h"
