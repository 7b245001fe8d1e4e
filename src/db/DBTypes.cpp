// Names of the framework's enumerations, the EDatabaseError helpers and the field-name
// list scanner.
#include "db/DBTypes.h"

#include <array>

#include "rtl/Classes.h"

namespace ostrel {

std::string FieldTypeName(TFieldType Type) {
  // Indexed by ordinal, so the order must follow TFieldType exactly. The size comes from
  // ftLastFieldType; a type added without a name here would leave a null pointer at the end.
  static constexpr std::array<const char*, ftLastFieldType + 1> Names = {
      "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
      "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
      "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
      "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
      "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
      "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid",
      "ftTimeStamp",  "ftFMTBcd"};
  const int32_t I = static_cast<int32_t>(Type);
  if (I < 0 || I > ftLastFieldType) return Names[0];
  return Names[static_cast<size_t>(I)];
}

// A range test on the ordinals 15 to 21. ftOraBlob (30) and ftOraClob (31) lie outside it and give
// false.
bool IsBlobType(TFieldType Type) {
  return Type >= ftBlob && Type <= ftTypedBinary;
}

std::string DataSetStateName(TDataSetState State) {
  // The size is a literal: a new state needs both a new name and a larger size, otherwise it reads
  // as "dsUnknown".
  static constexpr std::array<const char*, 12> Names = {
      "dsInactive", "dsBrowse",   "dsEdit",     "dsInsert",   "dsSetKey",    "dsCalcFields",
      "dsFilter",   "dsNewValue", "dsOldValue", "dsCurValue", "dsBlockRead", "dsInternalCalc"};
  const int32_t I = static_cast<int32_t>(State);
  if (I < 0 || I >= static_cast<int32_t>(Names.size())) return "dsUnknown";
  return Names[static_cast<size_t>(I)];
}

std::string DataEventName(TDataEvent Event) {
  // Must keep the order of TDataEvent, since the ordinal is the index.
  static constexpr std::array<const char*, 12> Names = {
      "deFieldChange",    "deRecordChange",    "deDataSetChange", "deDataSetScroll",
      "deLayoutChange",   "deUpdateRecord",    "deUpdateState",   "deCheckBrowseMode",
      "dePropertyChange", "deFieldListChange", "deFocusControl",  "deParentScroll"};
  const int32_t I = static_cast<int32_t>(Event);
  if (I < 0 || I >= static_cast<int32_t>(Names.size())) return "deUnknown";
  return Names[static_cast<size_t>(I)];
}

void DatabaseError(const std::string& Msg, const TComponent* Component) {
  // A component without a name adds no prefix. For one named Orders, "Record not found" becomes
  // "Orders: Record not found".
  if (Component != nullptr && !Component->Name().empty())
    throw EDatabaseError(Component->Name() + ": " + Msg);
  throw EDatabaseError(Msg);
}

void DatabaseErrorFmt(std::string_view Fmt, std::initializer_list<TFormatArg> Args,
                      const TComponent* Component) {
  DatabaseError(Format(Fmt, Args), Component);
}

// With "A; B" the first call returns "A" and sets Pos to 2, the second returns "B" and sets Pos to
// 4, the length, which ends the caller's loop. An empty entry, as in "A;;B", comes back as an
// empty string.
std::string ExtractFieldName(const std::string& Names, size_t& Pos) {
  // A Pos past the end is pulled back, because substr would throw on it.
  if (Pos > Names.size()) Pos = Names.size();
  size_t End = Names.find(';', Pos);
  if (End == std::string::npos) End = Names.size();
  std::string Result = Trim(std::string_view(Names).substr(Pos, End - Pos));
  Pos = End < Names.size() ? End + 1 : End;
  return Result;
}

}  // namespace ostrel
