// Token writers and the data type catalog; see Tokens.h. The byte layout of each token is
// written beside its writer; multi-byte integers are little-endian unless marked.
#include "Tokens.h"

#include <algorithm>
#include <stdexcept>

namespace ostrel::server {
namespace {

struct NamedType {
  uint8_t code;
  TypeInfo info;
};

const NamedType kTypes[] = {
    {kTypeInt1, {TypeLayout::kFixed, 1, "int1"}},
    {kTypeSInt1, {TypeLayout::kFixed, 1, "sint1"}},
    {kTypeInt2, {TypeLayout::kFixed, 2, "int2"}},
    {kTypeInt4, {TypeLayout::kFixed, 4, "int4"}},
    {kTypeInt8, {TypeLayout::kFixed, 8, "int8"}},
    {kTypeUInt1, {TypeLayout::kFixed, 1, "uint1"}},
    {kTypeUInt2, {TypeLayout::kFixed, 2, "uint2"}},
    {kTypeUInt4, {TypeLayout::kFixed, 4, "uint4"}},
    {kTypeUInt8, {TypeLayout::kFixed, 8, "uint8"}},
    {kTypeFlt4, {TypeLayout::kFixed, 4, "flt4"}},
    {kTypeFlt8, {TypeLayout::kFixed, 8, "flt8"}},
    {kTypeBit, {TypeLayout::kFixed, 1, "bit"}},
    {kTypeDateTime, {TypeLayout::kFixed, 8, "datetime"}},
    {kTypeDateTime4, {TypeLayout::kFixed, 4, "datetime4"}},
    {kTypeDate, {TypeLayout::kFixed, 4, "date"}},
    {kTypeTime, {TypeLayout::kFixed, 4, "time"}},
    {kTypeMoney, {TypeLayout::kFixed, 8, "money"}},
    {kTypeMoney4, {TypeLayout::kFixed, 4, "money4"}},
    {kTypeIntN, {TypeLayout::kByteLen, 0, "intn"}},
    {kTypeUIntN, {TypeLayout::kByteLen, 0, "uintn"}},
    {kTypeFltN, {TypeLayout::kByteLen, 0, "fltn"}},
    {kTypeBitN, {TypeLayout::kByteLen, 0, "bitn"}},
    {kTypeDateTimeN, {TypeLayout::kByteLen, 0, "datetimn"}},
    {kTypeDateN, {TypeLayout::kByteLen, 0, "daten"}},
    {kTypeTimeN, {TypeLayout::kByteLen, 0, "timen"}},
    {kTypeMoneyN, {TypeLayout::kByteLen, 0, "moneyn"}},
    {kTypeChar, {TypeLayout::kByteLen, 0, "char"}},
    {kTypeVarChar, {TypeLayout::kByteLen, 0, "varchar"}},
    {kTypeBinary, {TypeLayout::kByteLen, 0, "binary"}},
    {kTypeVarBinary, {TypeLayout::kByteLen, 0, "varbinary"}},
    {kTypeNumN, {TypeLayout::kNumeric, 0, "numn"}},
    {kTypeDecN, {TypeLayout::kNumeric, 0, "decn"}},
    {kTypeBigDateTimeN, {TypeLayout::kBigTime, 0, "bigdatetimen"}},
    {kTypeBigTimeN, {TypeLayout::kBigTime, 0, "bigtimen"}},
    {kTypeLongChar, {TypeLayout::kLongLen, 0, "longchar"}},
    {kTypeLongBinary, {TypeLayout::kLongLen, 0, "longbinary"}},
    {kTypeText, {TypeLayout::kBlob, 0, "text"}},
    {kTypeImage, {TypeLayout::kBlob, 0, "image"}},
    {kTypeUniText, {TypeLayout::kBlobNoTable, 0, "unitext"}},
};

// Cuts a name to what a 1-byte length can carry, never inside a UTF-8 sequence.
std::string_view ShortName(std::string_view s, size_t max = 255) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

void PutName(Bytes& out, std::string_view s) {
  s = ShortName(s);
  PutU8(out, static_cast<uint8_t>(s.size()));
  PutBytes(out, s);
}

// The type-specific part of a column format; see TypeLayout for each shape.
void PutTypeInfo(Bytes& out, const ColumnFormat& c) {
  if (c.rawInfo) {
    PutBytes(out, *c.rawInfo);
    return;
  }
  const TypeInfo* t = LookupType(c.type);
  if (t == nullptr)
    throw std::invalid_argument("type " + std::to_string(c.type) + " needs raw info");
  switch (t->layout) {
    case TypeLayout::kFixed:
      break;
    case TypeLayout::kByteLen:
      PutU8(out, static_cast<uint8_t>(std::min<uint32_t>(c.maxLength, 255)));
      break;
    case TypeLayout::kNumeric:
      PutU8(out, static_cast<uint8_t>(std::min<uint32_t>(c.maxLength, 255)));
      PutU8(out, c.precision);
      PutU8(out, c.scale);
      break;
    case TypeLayout::kBigTime:
      PutU8(out, 8);
      PutU8(out, 6);
      break;
    case TypeLayout::kLongLen:
    case TypeLayout::kBlobNoTable:
      PutU32(out, c.maxLength);
      break;
    case TypeLayout::kBlob: {
      PutU32(out, c.maxLength);
      std::string_view table = ShortName(c.table, 65535);
      PutU16(out, static_cast<uint16_t>(table.size()));
      PutBytes(out, table);
      break;
    }
  }
}

// Closes a token whose 2-byte length was reserved at `lenAt`; false when it does not fit.
bool CloseLen16(Bytes& out, size_t lenAt) {
  size_t len = out.size() - lenAt - 2;
  if (len > 0xFFFF) return false;
  PatchU16(out, lenAt, static_cast<uint16_t>(len));
  return true;
}

// ROWFMT  (0xEE): length (2) | count (2) | per column: name (1+n) | status (1) |
//                 user type (4) | type (1) | type info | locale (1+n)
// ROWFMT2 (0x61): length (4) | count (2) | per column: label (1+n) | catalog (1+n) |
//                 schema (1+n) | table (1+n) | column name (1+n) | status (4) |
//                 user type (4) | type (1) | type info | locale (1+n)
// PARAMFMT (0xEC) is ROWFMT's shape, PARAMFMT2 (0x20) ROWFMT2's with only the name.
void WriteFormat(Bytes& out, const std::vector<ColumnFormat>& cols, bool wide, bool params) {
  if (cols.size() > 0xFFFF) throw std::invalid_argument("format token: more than 65535 columns");
  size_t start = out.size();
  if (!wide) {
    PutU8(out, params ? 0xEC : 0xEE);
    size_t lenAt = out.size();
    PutU16(out, 0);
    PutU16(out, static_cast<uint16_t>(cols.size()));
    for (const ColumnFormat& c : cols) {
      PutName(out, c.name);
      PutU8(out, static_cast<uint8_t>(c.status));
      PutI32(out, c.userType);
      PutU8(out, c.type);
      PutTypeInfo(out, c);
      PutName(out, c.locale);
    }
    if (CloseLen16(out, lenAt)) return;
    out.resize(start);  // too long for a 2-byte length: use the wide form
  }
  PutU8(out, params ? 0x20 : 0x61);
  size_t lenAt = out.size();
  PutU32(out, 0);
  PutU16(out, static_cast<uint16_t>(cols.size()));
  for (const ColumnFormat& c : cols) {
    PutName(out, c.name);
    if (!params) {
      PutName(out, "");       // catalog
      PutName(out, "");       // schema
      PutName(out, c.table);  // table
      PutName(out, c.name);   // column name
    }
    PutU32(out, c.status);
    PutI32(out, c.userType);
    PutU8(out, c.type);
    PutTypeInfo(out, c);
    PutName(out, c.locale);
  }
  PatchU32(out, lenAt, static_cast<uint32_t>(out.size() - lenAt - 4));
}

}  // namespace

const TypeInfo* LookupType(uint8_t type) {
  for (const NamedType& t : kTypes)
    if (t.code == type) return &t.info;
  return nullptr;
}

bool TypeFromName(std::string_view name, uint8_t& type) {
  for (const NamedType& t : kTypes) {
    if (name == t.info.name) {
      type = t.code;
      return true;
    }
  }
  return false;
}

// LOGINACK (0xAD): length (2) | status (1: 5 succeed, 6 fail) | TDS version (4) |
//                  program name length (1) | name | program version (4, major first)
void WriteLoginAck(Bytes& out, uint8_t status, std::string_view program, const uint8_t version[4]) {
  program = ShortName(program);
  PutU8(out, 0xAD);
  PutU16(out, static_cast<uint16_t>(10 + program.size()));
  PutU8(out, status);
  for (uint8_t b : {5, 0, 0, 0}) PutU8(out, b);
  PutU8(out, static_cast<uint8_t>(program.size()));
  PutBytes(out, program);
  for (int i = 0; i < 4; ++i) PutU8(out, version[i]);
}

// ENVCHANGE (0xE3): length (2) | type (1) | new length (1) | new | old length (1) | old.
// One change per token: FreeTDS reads exactly one triple.
void WriteEnvChange(Bytes& out, uint8_t type, std::string_view newValue,
                    std::string_view oldValue) {
  newValue = ShortName(newValue);
  oldValue = ShortName(oldValue);
  PutU8(out, 0xE3);
  PutU16(out, static_cast<uint16_t>(3 + newValue.size() + oldValue.size()));
  PutU8(out, type);
  PutName(out, newValue);
  PutName(out, oldValue);
}

// EED (0xE5): length (2) | number (4) | state (1) | class (1) | SQL state (1+n) |
//             status (1: 0 = no parameters follow) | transaction state (2) |
//             text (2+n) | server name (1+n) | procedure name (1+n) | line (2)
void WriteEed(Bytes& out, const ServerMessage& m) {
  std::string_view text = ShortName(m.text, 4000);
  std::string_view sqlState = ShortName(m.sqlState, 8);
  PutU8(out, 0xE5);
  size_t lenAt = out.size();
  PutU16(out, 0);
  PutI32(out, m.number);
  PutU8(out, m.state);
  PutU8(out, m.severity);
  PutName(out, sqlState);
  PutU8(out, 0);
  PutU16(out, 0);
  PutU16(out, static_cast<uint16_t>(text.size()));
  PutBytes(out, text);
  PutName(out, m.server);
  PutName(out, m.procedure);
  PutU16(out, m.line);
  CloseLen16(out, lenAt);  // at most 4000 + 3 x 255 + 16 bytes: always fits
}

// INFO (0xAB) / ERROR (0xAA): length (2) | number (4) | state (1) | class (1) |
//                             text (2+n) | server (1+n) | procedure (1+n) | line (2)
void WriteInfoOrError(Bytes& out, uint8_t token, const ServerMessage& m) {
  std::string_view text = ShortName(m.text, 4000);
  PutU8(out, token);
  size_t lenAt = out.size();
  PutU16(out, 0);
  PutI32(out, m.number);
  PutU8(out, m.state);
  PutU8(out, m.severity);
  PutU16(out, static_cast<uint16_t>(text.size()));
  PutBytes(out, text);
  PutName(out, m.server);
  PutName(out, m.procedure);
  PutU16(out, m.line);
  CloseLen16(out, lenAt);
}

// DONE (0xFD) / DONEPROC (0xFE) / DONEINPROC (0xFF):
//   status (2: MORE 0x1, ERROR 0x2, INXACT 0x4, PROC 0x8, COUNT 0x10, ATTN 0x20) |
//   transaction state (2) | row count (4)
void WriteDone(Bytes& out, uint8_t token, uint16_t status, uint32_t count) {
  PutU8(out, token);
  PutU16(out, status);
  PutU16(out, 0);
  PutU32(out, count);
}

void WriteRowFormat(Bytes& out, const std::vector<ColumnFormat>& cols, bool wide) {
  WriteFormat(out, cols, wide, false);
}

void WriteParamFormat(Bytes& out, const std::vector<ColumnFormat>& cols, bool wide) {
  WriteFormat(out, cols, wide, true);
}

// RETURNSTATUS (0x79): status (4, signed). Must come before PARAMFMT/PARAMS.
void WriteReturnStatus(Bytes& out, int32_t status) {
  PutU8(out, 0x79);
  PutI32(out, status);
}

// TABNAME (0xA4): length (2) | per table: name length (1) | name
void WriteTabName(Bytes& out, const std::vector<std::string>& tables) {
  Bytes body;
  for (const std::string& t : tables) {
    std::string_view n = std::string_view(t).substr(0, 255);
    PutU8(body, static_cast<uint8_t>(n.size()));
    PutBytes(body, n);
  }
  PutU8(out, 0xA4);
  PutU16(out, static_cast<uint16_t>(std::min<size_t>(body.size(), 0xFFFF)));
  PutBytes(out, std::string_view(body).substr(0, 0xFFFF));
}

// COLINFO (0xA5): length (2) | per column: column number (1, 1-based) | table number (1) |
// status (1: 0x04 expression, 0x08 key, 0x10 hidden, 0x20 a name follows)
// [| name length (1) | name]
void WriteColInfo(Bytes& out, const std::vector<ColumnFormat>& cols,
                  const std::vector<BrowseColumn>& info) {
  Bytes body;
  for (size_t k = 0; k < info.size() && k < 255; ++k) {
    const BrowseColumn& c = info[k];
    bool renamed = !c.expression && k < cols.size() && cols[k].name != c.realName;
    uint8_t status = (c.expression ? 0x04 : 0) | (c.key ? 0x08 : 0) | (c.hidden ? 0x10 : 0) |
                     (renamed ? 0x20 : 0);
    PutU8(body, static_cast<uint8_t>(k + 1));
    PutU8(body, c.expression ? 0 : c.table);
    PutU8(body, status);
    if (renamed) {
      std::string_view n = std::string_view(c.realName).substr(0, 255);
      PutU8(body, static_cast<uint8_t>(n.size()));
      PutBytes(body, n);
    }
  }
  PutU8(out, 0xA5);
  PutU16(out, static_cast<uint16_t>(body.size()));
  PutBytes(out, body);
}

// OPTIONCMD (0xA6): length (2) | command (1: 4 = INFO) | option (1) | arg length (1) | arg
void WriteOptionInfo(Bytes& out, uint8_t option, std::string_view arg) {
  arg = arg.substr(0, std::min<size_t>(arg.size(), 255));
  PutU8(out, 0xA6);
  PutU16(out, static_cast<uint16_t>(3 + arg.size()));
  PutU8(out, 4);
  PutU8(out, option);
  PutU8(out, static_cast<uint8_t>(arg.size()));
  PutBytes(out, arg);
}

// Values in ROW (0xD1) and PARAMS (0xD7), by layout:
//   kFixed                 the bytes, no length
//   kByteLen/Numeric/BigTime  length (1) | bytes; length 0 = NULL
//   kLongLen               length (4) | bytes; length 0 = NULL
//   kBlob/kBlobNoTable     NULL: 0x00. Else text-pointer length (1) = 16 |
//                          text pointer (16) | timestamp (8) | length (4) | bytes
void WriteValue(Bytes& out, const ColumnFormat& col, const std::optional<Bytes>& data,
                std::string_view textPointer) {
  const TypeInfo* t = LookupType(col.type);
  if (t == nullptr) {  // unknown type: only raw (already encoded) values can be written
    if (!data) throw std::invalid_argument("a NULL of an unknown type needs a raw value");
    PutBytes(out, *data);
    return;
  }
  switch (t->layout) {
    case TypeLayout::kFixed:
      if (!data) throw std::invalid_argument(std::string("type ") + t->name + " cannot be NULL");
      if (data->size() != t->fixedSize)
        throw std::invalid_argument(std::string("type ") + t->name + " needs " +
                                    std::to_string(t->fixedSize) + " bytes");
      PutBytes(out, *data);
      break;
    case TypeLayout::kByteLen:
    case TypeLayout::kNumeric:
    case TypeLayout::kBigTime:
      if (!data) {
        PutU8(out, 0);
        break;
      }
      if (data->empty() || data->size() > 255)
        throw std::invalid_argument(std::string("type ") + t->name + ": value of " +
                                    std::to_string(data->size()) + " bytes");
      PutU8(out, static_cast<uint8_t>(data->size()));
      PutBytes(out, *data);
      break;
    case TypeLayout::kLongLen:
      if (!data) {
        PutU32(out, 0);
        break;
      }
      if (data->empty() || data->size() > 0x7FFFFFFF)
        throw std::invalid_argument(std::string("type ") + t->name + ": value of " +
                                    std::to_string(data->size()) + " bytes");
      PutU32(out, static_cast<uint32_t>(data->size()));
      PutBytes(out, *data);
      break;
    case TypeLayout::kBlob:
    case TypeLayout::kBlobNoTable: {
      if (!data) {
        PutU8(out, 0);
        break;
      }
      if (data->size() > 0x7FFFFFFF) throw std::invalid_argument("blob value too large");
      static const char kNoTable[24] = {'o', 's', 't', 'r', 'e', 'l', ' ', 't',
                                        'e', 'x', 't', 'p', 't', 'r', 0,   1,
                                        0,   0,   0,   0,   0,   0,   0,   1};
      if (textPointer.size() != 24) textPointer = std::string_view(kNoTable, 24);
      PutU8(out, 16);
      PutBytes(out, textPointer);
      PutU32(out, static_cast<uint32_t>(data->size()));
      PutBytes(out, *data);
      break;
    }
  }
}

namespace {

std::string ReadName(WireReader& in) { return std::string(in.Take(in.U8())); }

// The type-specific part of a format, read back; see PutTypeInfo.
void ReadTypeInfo(WireReader& in, ColumnFormat& c) {
  const TypeInfo* t = LookupType(c.type);
  if (t == nullptr) throw ProtocolError("parameter format: unknown data type " + std::to_string(c.type));
  switch (t->layout) {
    case TypeLayout::kFixed:
      c.maxLength = t->fixedSize;
      break;
    case TypeLayout::kByteLen:
      c.maxLength = in.U8();
      break;
    case TypeLayout::kNumeric:
      c.maxLength = in.U8();
      c.precision = in.U8();
      c.scale = in.U8();
      if (c.precision < 1 || c.precision > 38 || c.scale > c.precision)
        throw ProtocolError("parameter format: numeric precision " + std::to_string(c.precision) +
                            " scale " + std::to_string(c.scale));
      break;
    case TypeLayout::kBigTime:
      c.maxLength = in.U8();
      in.U8();  // precision
      break;
    case TypeLayout::kLongLen:
    case TypeLayout::kBlobNoTable:
      c.maxLength = in.U32();
      break;
    case TypeLayout::kBlob:
      c.maxLength = in.U32();
      c.table.assign(in.Take(in.U16()));
      break;
  }
}

}  // namespace

std::vector<ColumnFormat> ReadParamFormat(WireReader& in, bool wide) {
  uint16_t count = in.U16();
  std::vector<ColumnFormat> cols;
  for (uint16_t i = 0; i < count; ++i) {
    ColumnFormat c;
    c.name = ReadName(in);
    c.status = wide ? in.U32() : in.U8();
    c.userType = static_cast<int32_t>(in.U32());
    c.type = in.U8();
    ReadTypeInfo(in, c);
    c.locale = ReadName(in);
    cols.push_back(std::move(c));
  }
  return cols;
}

// See WriteValue for the layouts. A blob's text pointer and timestamp are skipped.
std::optional<Bytes> ReadValue(WireReader& in, const ColumnFormat& col) {
  const TypeInfo* t = LookupType(col.type);
  if (t == nullptr) throw ProtocolError("parameter value: unknown data type " + std::to_string(col.type));
  size_t len = 0;
  switch (t->layout) {
    case TypeLayout::kFixed:
      return Bytes(in.Take(t->fixedSize));
    case TypeLayout::kByteLen:
    case TypeLayout::kNumeric:
    case TypeLayout::kBigTime:
      len = in.U8();
      break;
    case TypeLayout::kLongLen:
      len = in.U32();
      break;
    case TypeLayout::kBlob:
    case TypeLayout::kBlobNoTable: {
      uint8_t ptr = in.U8();
      if (ptr == 0) return std::nullopt;
      in.Skip(ptr);
      in.Skip(8);
      return Bytes(in.Take(in.U32()));
    }
  }
  if (len == 0) return std::nullopt;
  return Bytes(in.Take(len));
}

}  // namespace ostrel::server
