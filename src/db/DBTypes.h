/// @file
/// The dataset framework's shared vocabulary: field types, dataset states, the record-buffer
/// protocol's enumerations and sets, bookmarks, and the helpers that raise EDatabaseError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "../rtl/Sets.h"
#include "../rtl/SysUtils.h"

namespace ostrel {

class TComponent;

/// Field types. The ordinals are fixed: record layouts, type tables and streamed form files
/// rely on them.
enum TFieldType : int32_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};
constexpr int32_t ftLastFieldType = ftFMTBcd;

/// "ftString", "ftInteger", ...; "ftUnknown" also for a value outside the enumeration.
std::string FieldTypeName(TFieldType Type);
/// ftBlob to ftTypedBinary: values kept outside the fixed record, read through blob streams.
bool IsBlobType(TFieldType Type);

/// How a field gets its value.
enum TFieldKind : int32_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

/// The dataset states; TDataSet documents what holds in each (DataSet.h).
enum TDataSetState : int32_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
};
using TDataSetStates = TSet<TDataSetState>;
/// States in which a record buffer is being changed.
inline constexpr TDataSetStates dsEditModes{dsEdit, dsInsert, dsSetKey};
/// States in which field values may be written.
inline constexpr TDataSetStates dsWriteModes{dsEdit,   dsInsert,   dsSetKey,      dsCalcFields,
                                             dsFilter, dsNewValue, dsInternalCalc};
/// "dsBrowse", ...
std::string DataSetStateName(TDataSetState State);

/// Record-buffer protocol: which record GetRecord reads, and what it answers.
enum TGetMode : int32_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : int32_t { grOK, grBOF, grEOF, grError };

/// Where a buffer stands relative to the stored records (kept in the buffer's bookmark area).
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TResyncModeItem : int32_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;

/// Notifications from a dataset to its data sources and data links.
enum TDataEvent : int32_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
};
/// "deFieldChange", ...
std::string DataEventName(TDataEvent Event);

enum TBlobStreamMode : int32_t { bmRead, bmWrite, bmReadWrite };

enum TLocateOption : int32_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

enum TFilterOption : int32_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

/// What an OnPostError/OnEditError/OnDeleteError handler asks for.
enum TDataAction : int32_t { daFail, daAbort, daRetry };

/// A bookmark: BookmarkSize bytes that the dataset gives out and takes back; empty means none.
using TBookmark = std::string;
using TBookmarkStr = std::string;

/// Raises EDatabaseError with Msg; when Component has a name, the text starts "Name: ".
[[noreturn]] void DatabaseError(const std::string& Msg, const TComponent* Component = nullptr);
/// The same with a Format text and its arguments.
[[noreturn]] void DatabaseErrorFmt(std::string_view Fmt, std::initializer_list<TFormatArg> Args,
                                   const TComponent* Component = nullptr);

/// Next name of a ';'-separated list of field names, blanks around it removed; Pos (0-based)
/// moves past the separator. Loop while Pos < Names.size().
std::string ExtractFieldName(const std::string& Names, size_t& Pos);

}  // namespace ostrel
