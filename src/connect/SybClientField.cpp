// TSybClientField: the description of one result column (its data format and its field
// type), the buffer that receives its value, and the reading of an unbound column.
#include <algorithm>
#include <climits>
#include <cstring>

#include "client/ClientLibrary.h"
#include "connect/SybConnect.h"
#include "connect/SybConsts.h"

namespace ostrel {

namespace {

// Bytes that a bind of the column's own type writes whatever its maximum length says; the
// buffer is never smaller. 0 for the types of variable length.
int32_t NativeSize(CS_INT DataType) {
  switch (DataType) {
    case CS_TINYINT_TYPE:
    case CS_BIT_TYPE:
      return 1;
    case CS_SMALLINT_TYPE:
      return 2;
    case CS_INT_TYPE:
    case CS_REAL_TYPE:
    case CS_DATETIME4_TYPE:
    case CS_MONEY4_TYPE:
      return 4;
    case CS_FLOAT_TYPE:
    case CS_DATETIME_TYPE:
    case CS_MONEY_TYPE:
    case CS_BIGINT_TYPE:
    case CS_UBIGINT_TYPE:
      return 8;
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE:
      return static_cast<int32_t>(sizeof(CS_NUMERIC));
    default:
      return 0;
  }
}

}  // namespace

TSybClientField::TSybClientField(TSybQuery* Query, int32_t ColumnNo, const CS_DATAFMT& DataFmt)
    : TBTFetchField(Query), FColumnNo(ColumnNo), FDataFmt(DataFmt) {
  FLength = DataFmt.maxlength;
  FDataType = DataFmt.datatype;
  FExact = Query != nullptr && Query->ExactNumbers();
  const int32_t Native = NativeSize(FDataType);
  // A column of variable length declared longer than can sensibly be allocated is read
  // with ct_get_data instead (see the class comment).
  FUnbound = Native == 0 && (FLength < 0 || FLength > MaxBoundLength);
  const int32_t Size = FUnbound ? 0 : std::max(std::min(FLength, MaxBoundLength), Native);
  FBuffer.assign(static_cast<size_t>(Size) + 1, '\0');
  FValue = FBuffer.data();
}

TFieldType TSybClientField::GetFieldDataType() {
  switch (FDataType) {
    case CS_CHAR_TYPE:
      return ftString;
    case CS_BINARY_TYPE:
      return ftBytes;
    case CS_TEXT_TYPE:
      return ftMemo;
    case CS_IMAGE_TYPE:
      return ftBlob;
    case CS_TINYINT_TYPE:
    case CS_SMALLINT_TYPE:
      return ftSmallint;
    case CS_INT_TYPE:
      return ftInteger;
    case CS_MONEY_TYPE:
    case CS_MONEY4_TYPE:
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE:
      return FExact ? ftBCD : ftFloat;
    case CS_REAL_TYPE:
    case CS_FLOAT_TYPE:
      return ftFloat;
    case CS_BIT_TYPE:
      return ftBoolean;
    case CS_DATETIME_TYPE:
    case CS_DATETIME4_TYPE:
      return ftDateTime;
    default:
      SybError(sybconsts::SUnknownDataType, {FDataType});
  }
}

int32_t TSybClientField::GetFieldLength() {
  return GetFieldSize(GetFieldDataType(), FDataFmt.maxlength);
}

std::string TSybClientField::GetName() {
  const size_t Area = sizeof(FDataFmt.name);
  std::string Name;
  if (FDataFmt.namelen == CS_NULLTERM)
    Name.assign(FDataFmt.name, strnlen(FDataFmt.name, Area));
  else if (FDataFmt.namelen > 0)
    Name.assign(FDataFmt.name, std::min(static_cast<size_t>(FDataFmt.namelen), Area));
  if (Trim(Name).empty()) return "COLUMN" + IntToStr(FColumnNo);
  return Name;
}

// Reads the whole value of the column in the row fetched last. A call with no room reads
// nothing but tells the descriptor the value's length, which sizes the buffer; the rest
// is read in pieces until the library reports the end of the column. A NULL value is told
// apart from an empty one by the descriptor: no text pointer (or a negative length).
void TSybClientField::ReadUnbound(CS_COMMAND* Command, const std::string& Owner) {
  if (!ct_get_data || !ct_data_info)
    SybError(sybconsts::SGetDataMissing, {Owner, FColumnNo, GetName(), FLength});
  constexpr CS_INT Piece = 1 << 16;
  // Limit of a value, so that its length and every offset fit a CS_INT.
  constexpr size_t Limit = static_cast<size_t>(INT32_MAX) - Piece;
  auto Failed = [&]() { SybError(sybconsts::SGetDataFailed, {Owner, FColumnNo, GetName()}); };

  FBuffer.clear();
  char Probe = 0;
  CS_INT Got = 0;
  CS_RETCODE Ret = ct_get_data(Command, FColumnNo, &Probe, 0, &Got);
  if (Ret != CS_SUCCEED && Ret != CS_END_ITEM && Ret != CS_END_DATA) Failed();
  CS_IODESC Desc{};
  // The announced total only sizes the first allocation; the value is read to its end.
  if (ct_data_info(Command, CS_GET, FColumnNo, &Desc) == CS_SUCCEED && Desc.total_txtlen > 0)
    FBuffer.reserve(std::min(static_cast<size_t>(Desc.total_txtlen), size_t{64} << 20) + 1);
  size_t Total = 0;
  while (Ret == CS_SUCCEED) {
    if (Total > Limit)
      SybError(sybconsts::SValueTooLarge, {Owner, FColumnNo, GetName(), INT32_MAX});
    FBuffer.resize(Total + Piece);
    Got = 0;
    Ret = ct_get_data(Command, FColumnNo, FBuffer.data() + Total, Piece, &Got);
    if (Ret != CS_SUCCEED && Ret != CS_END_ITEM && Ret != CS_END_DATA) Failed();
    if (Got < 0 || Got > Piece) Failed();
    // A piece that brings nothing while more is announced would never end.
    if (Got == 0 && Ret == CS_SUCCEED) Failed();
    Total += static_cast<size_t>(Got);
  }
  FBuffer.resize(Total + 1);
  FBuffer[Total] = '\0';
  FValue = FBuffer.data();
  Desc = CS_IODESC{};
  const bool IsNull = Total == 0 && ct_data_info(Command, CS_GET, FColumnNo, &Desc) == CS_SUCCEED &&
                      (Desc.total_txtlen < 0 || Desc.textptrlen == 0);
  FIndicator = IsNull ? CS_SMALLINT{-1} : CS_SMALLINT{0};
  FCopied = static_cast<CS_INT>(Total);
}

}  // namespace ostrel
