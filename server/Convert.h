// Conversion of a plain value (what SQLite or a script holds: NULL, integer, real, text,
// bytes) into the exact wire bytes of a column of any supported TDS type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Tokens.h"
#include "Values.h"

namespace ostrel::server {

// A source value. Text and bytes are borrowed and must outlive the conversion.
struct Scalar {
  enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
  int64_t i = 0;
  double r = 0;
  std::string_view s;

  static Scalar Null() { return {}; }
  static Scalar Int(int64_t v) {
    Scalar x;
    x.kind = kInt;
    x.i = v;
    return x;
  }
  static Scalar Real(double v) {
    Scalar x;
    x.kind = kReal;
    x.r = v;
    return x;
  }
  static Scalar Text(std::string_view v) {
    Scalar x;
    x.kind = kText;
    x.s = v;
    return x;
  }
  static Scalar Blob(std::string_view v) {
    Scalar x;
    x.kind = kBlob;
    x.s = v;
    return x;
  }
};

// A source value that owns its text or bytes (a variable's value, a captured row's column).
struct OwnedValue {
  Scalar::Kind kind = Scalar::kNull;
  int64_t i = 0;
  double r = 0;
  std::string s;  // text or bytes

  static OwnedValue Null() { return {}; }
  static OwnedValue Int(int64_t v) {
    OwnedValue x;
    x.kind = Scalar::kInt;
    x.i = v;
    return x;
  }
  static OwnedValue Real(double v) {
    OwnedValue x;
    x.kind = Scalar::kReal;
    x.r = v;
    return x;
  }
  static OwnedValue Text(std::string v) {
    OwnedValue x;
    x.kind = Scalar::kText;
    x.s = std::move(v);
    return x;
  }
  static OwnedValue Blob(std::string v) {
    OwnedValue x;
    x.kind = Scalar::kBlob;
    x.s = std::move(v);
    return x;
  }
  bool IsNull() const { return kind == Scalar::kNull; }
  // The value as print and string concatenation show it ("" for NULL).
  std::string Display() const;
  Scalar View() const {
    Scalar v;
    v.kind = kind;
    v.i = i;
    v.r = r;
    v.s = s;
    return v;
  }
};
OwnedValue Own(const Scalar& v);

// A value that cannot become the column's type: the server message to send instead.
struct ConvertError {
  int32_t number = 0;
  std::string text;
};

// The ASE name of a column's type ("INT", "SMALLDATETIME", "NUMERIC", ...) for messages.
std::string TypeDisplayName(const ColumnFormat& col);

// ASE's text of message 257, a conversion that needs CONVERT, between two type names as
// messages show them ("VARCHAR", "INT").
std::string ImplicitConversionText(std::string_view from, std::string_view to);

// The T-SQL type, as a declaration writes it ("varchar(30)", "numeric(10,2)", "int"), of
// a variable that holds the values of `col` (a parameter a client describes): the type
// itself, or the nearest one this server declares (bigint for unsigned int, datetime for
// date and time, varchar(n) for char(n) and the long character type: a client's string
// parameter holds the bytes it sent, unpadded).
std::string ParameterTypeOf(const ColumnFormat& col);

// Converts `v` for `col`: `out` gets the value bytes (nullopt for NULL), sized as
// WriteValue requires: character and binary values are cut to the declared maximum (at a
// UTF-8 boundary for text), char(n)/binary(n) are padded to n, an empty string becomes one
// blank and empty bytes one zero byte where a zero length would mean NULL. Returns false
// with `err` filled when the value does not fit (overflow, bad syntax, NULL for a type that
// cannot carry one, a type this server cannot encode).
bool ToWire(const ColumnFormat& col, const Scalar& v, DateOrder order, std::optional<Bytes>& out,
            ConvertError& err);

// The value a client sent on the wire for `col` (nullopt for NULL), as the server holds
// values: integers and bits as kInt, floats as kReal, exact numbers and money as decimal
// text, date-times as StoredDateTimeText, character data as UTF-8 text (unichar data
// converted from UTF-16), binary data as bytes. Returns false with `err` filled when the
// bytes do not fit the type (a length no value of it has).
bool FromWire(const ColumnFormat& col, const std::optional<Bytes>& data, OwnedValue& out,
              ConvertError& err);

}  // namespace ostrel::server
