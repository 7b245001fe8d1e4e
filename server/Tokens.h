// TDS 5.0 data types and the tokens the server writes: login acknowledgement, environment
// changes, messages (EED), DONE variants, row and parameter formats, rows, return status
// and option replies. Each writer appends one whole token to a byte string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Wire.h"

namespace ostrel::server {

// Data type codes on the wire.
enum TdsType : uint8_t {
  kTypeImage = 0x22,
  kTypeText = 0x23,
  kTypeVarBinary = 0x25,
  kTypeIntN = 0x26,
  kTypeVarChar = 0x27,
  kTypeBinary = 0x2D,
  kTypeChar = 0x2F,
  kTypeInt1 = 0x30,
  kTypeDate = 0x31,
  kTypeBit = 0x32,
  kTypeTime = 0x33,
  kTypeInt2 = 0x34,
  kTypeInt4 = 0x38,
  kTypeDateTime4 = 0x3A,
  kTypeFlt4 = 0x3B,
  kTypeMoney = 0x3C,
  kTypeDateTime = 0x3D,
  kTypeFlt8 = 0x3E,
  kTypeUInt1 = 0x40,
  kTypeUInt2 = 0x41,
  kTypeUInt4 = 0x42,
  kTypeUInt8 = 0x43,
  kTypeUIntN = 0x44,
  kTypeDecN = 0x6A,
  kTypeNumN = 0x6C,
  kTypeBitN = 0x68,
  kTypeFltN = 0x6D,
  kTypeMoneyN = 0x6E,
  kTypeDateTimeN = 0x6F,
  kTypeMoney4 = 0x7A,
  kTypeDateN = 0x7B,
  kTypeTimeN = 0x93,
  kTypeUniText = 0xAE,
  kTypeLongChar = 0xAF,
  kTypeSInt1 = 0xB0,
  kTypeBigDateTimeN = 0xBB,
  kTypeBigTimeN = 0xBC,
  kTypeInt8 = 0xBF,
  kTypeLongBinary = 0xE1,
};

// How a type's format info and its values are laid out.
enum class TypeLayout {
  kFixed,        // no info; value = exactly `fixedSize` bytes; cannot be NULL
  kByteLen,      // info = max length (1); value = length (1) + bytes, length 0 = NULL
  kNumeric,      // info = max length (1), precision (1), scale (1); value as kByteLen
  kBigTime,      // info = 8, 6 (size, precision); value as kByteLen
  kLongLen,      // info = max length (4); value = length (4) + bytes, length 0 = NULL
  kBlob,         // info = max length (4), table name length (2) + name; value: see WriteValue
  kBlobNoTable,  // as kBlob without the table name (UNITEXT)
};

struct TypeInfo {
  TypeLayout layout;
  uint32_t fixedSize;  // kFixed only
  const char* name;    // lower-case name used by scripts and logs
};

// The layout of a known type code; nullptr for a code this server does not know.
const TypeInfo* LookupType(uint8_t type);
// A type code from its script name ("intn", "varchar", "money4", ...); false if unknown.
bool TypeFromName(std::string_view name, uint8_t& type);

// ASE's user type of a timestamp column (binary(8)); clients tell timestamps by it.
constexpr int32_t kUserTypeTimestamp = 80;

// Status bits of a column in ROWFMT/PARAMFMT.
constexpr uint8_t kColHidden = 0x01, kColKey = 0x02, kColUpdatable = 0x10, kColNullable = 0x20,
                  kColIdentity = 0x40;
// Status bits of a parameter in PARAMFMT.
constexpr uint8_t kParamReturn = 0x01;

// One column (or parameter) of a format token.
struct ColumnFormat {
  std::string name;
  uint32_t status = kColNullable;
  int32_t userType = 0;
  uint8_t type = kTypeIntN;
  uint32_t maxLength = 4;  // declared maximum (kByteLen, kNumeric, kLongLen, kBlob)
  uint8_t precision = 0;   // kNumeric
  uint8_t scale = 0;       // kNumeric
  std::string table;       // kBlob: the table name sent with text/image formats
  std::string locale;
  std::optional<Bytes> rawInfo;  // when set, written instead of the type-specific info
};

// DONE status bits.
constexpr uint16_t kDoneFinal = 0x0000, kDoneMore = 0x0001, kDoneError = 0x0002,
                   kDoneInXact = 0x0004, kDoneProc = 0x0008, kDoneCount = 0x0010,
                   kDoneAttn = 0x0020;
// Tokens that carry values.
constexpr uint8_t kTokenRow = 0xD1, kTokenParams = 0xD7;
// DONE token variants.
constexpr uint8_t kTokenDone = 0xFD, kTokenDoneProc = 0xFE, kTokenDoneInProc = 0xFF;

// A server message (EED token).
struct ServerMessage {
  int32_t number = 0;
  uint8_t state = 1;
  uint8_t severity = 0;
  std::string sqlState;
  std::string text;
  std::string server;
  std::string procedure;
  uint16_t line = 1;
};

void WriteLoginAck(Bytes& out, uint8_t status, std::string_view program, const uint8_t version[4]);
void WriteEnvChange(Bytes& out, uint8_t type, std::string_view newValue, std::string_view oldValue);
void WriteEed(Bytes& out, const ServerMessage& msg);
// INFO (0xAB) or ERROR (0xAA): the older message tokens, EED without SQL state/status.
void WriteInfoOrError(Bytes& out, uint8_t token, const ServerMessage& msg);
void WriteDone(Bytes& out, uint8_t token, uint16_t status, uint32_t count);
// ROWFMT (0xEE), or ROWFMT2 (0x61) when `wide` or when the format passes 65535 bytes.
void WriteRowFormat(Bytes& out, const std::vector<ColumnFormat>& cols, bool wide = false);
// PARAMFMT (0xEC), or PARAMFMT2 (0x20) when `wide` or when it passes 65535 bytes.
void WriteParamFormat(Bytes& out, const std::vector<ColumnFormat>& cols, bool wide = false);
void WriteReturnStatus(Bytes& out, int32_t status);
// Browse mode: TABNAME (0xA4), the tables a result's columns come from, and COLINFO
// (0xA5), for each column its table (1-based in TABNAME, 0 for an expression), whether
// it is an expression or a key, and its name in the table where its label differs.
struct BrowseColumn {
  uint8_t table = 0;
  bool expression = false;
  bool key = false;
  bool hidden = false;
  std::string realName;
};
void WriteTabName(Bytes& out, const std::vector<std::string>& tables);
void WriteColInfo(Bytes& out, const std::vector<ColumnFormat>& cols,
                  const std::vector<BrowseColumn>& info);
// OPTIONCMD (0xA6) with command INFO (4): the reply to an option LIST request.
void WriteOptionInfo(Bytes& out, uint8_t option, std::string_view arg);

// The encoding of one value of `col`, appended to a ROW or PARAMS body. `data` holds the
// value bytes (nullopt = NULL). The caller has made `data` fit: exactly the fixed size for
// kFixed, at most the declared maximum otherwise; a NULL for a fixed type, or data too long
// for its length field, throws std::invalid_argument. `textPointer` (text and image only)
// is the value's text pointer (16 bytes) and timestamp (8); empty for a value that is no
// table's, which gets a pointer that addresses nothing.
void WriteValue(Bytes& out, const ColumnFormat& col, const std::optional<Bytes>& data,
                std::string_view textPointer = {});

// The readers of what a client sends with a request (the parameters of an RPC): the body
// of a PARAMFMT (`wide` false) or PARAMFMT2 (`wide` true) token after its length field,
// and one value of `col` from a PARAMS body. Both throw ProtocolError on a type this
// server does not know or a length that does not fit the type or the token.
std::vector<ColumnFormat> ReadParamFormat(WireReader& in, bool wide);
std::optional<Bytes> ReadValue(WireReader& in, const ColumnFormat& col);

}  // namespace ostrel::server
