// Variant: a value of one of a few kinds (empty, null, boolean, integers, real, text,
// date-time, arrays of variants), with checked conversions, comparison and array routines.
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils.h"

namespace ostrel {

// Kind codes, as VarType answers them. An array answers varArray | element kind.
using TVarType = uint16_t;
constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;  // int16_t
constexpr TVarType varInteger = 0x0003;   // int32_t
constexpr TVarType varDouble = 0x0005;    // double
constexpr TVarType varCurrency = 0x0006;  // array element kind only (held as double)
constexpr TVarType varDate = 0x0007;      // TDateTime
constexpr TVarType varBoolean = 0x000B;   // bool
constexpr TVarType varVariant = 0x000C;   // array element kind: any variant
constexpr TVarType varWord = 0x0012;      // uint16_t
constexpr TVarType varInt64 = 0x0014;     // int64_t
constexpr TVarType varString = 0x0100;    // std::string (8-bit text)
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

struct TVarArrayBound {
  int32_t LowBound;
  int32_t ElementCount;
};

class Variant;
struct TVarArrayData;

// Orders two variants for key searches and sorting:
//   Empty < Null < numbers (booleans as 0/1, date-times by their value, all compared
//   exactly, NaN after every other number) < texts (by unsigned bytes) < arrays (by
//   dimension count, then bounds, then elements in order).
// Answers -1, 0 or 1.
int VarCompare(const Variant& A, const Variant& B);

class Variant {
 public:
  // ---- construction
  Variant() noexcept;  // Unassigned (empty)
  Variant(bool V);
  Variant(int16_t V);
  Variant(uint16_t V);
  Variant(int32_t V);
  Variant(int64_t V);
  Variant(long long V);
  Variant(uint32_t V);  // held as varInt64
  // Held as varInt64; a value above the int64 range raises EVariantError.
  Variant(unsigned long V);
  Variant(unsigned long long V);
  Variant(double V);
  Variant(const char* V);  // nullptr gives an empty text
  Variant(std::string_view V);
  Variant(const std::string& V);
  Variant(std::string&& V);
  Variant(const Variant& Other);
  Variant(Variant&& Other) noexcept;
  Variant& operator=(const Variant& Other);
  Variant& operator=(Variant&& Other) noexcept;
  ~Variant();

  static Variant Null();
  static Variant Empty();
  static Variant FromDateTime(TDateTime V);

  // ---- kind
  TVarType VarType() const noexcept;
  bool IsEmpty() const noexcept;
  bool IsNull() const noexcept;
  bool IsArray() const noexcept;
  // Boolean, an integer, a real or a date-time.
  bool IsNumeric() const noexcept;

  // ---- conversions
  // Empty converts to "", 0, false, 0.0; Null and arrays raise EVariantError; text is
  // parsed (EConvertError for bad text); a value out of the target's range raises
  // EVariantError. Reals become integers rounded to nearest, halves to even.
  std::string AsString() const;  // booleans "True"/"False"; reals FloatToStr; dates DateTimeToStr
  int16_t AsSmallInt() const;
  uint16_t AsWord() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;        // dates: their TDateTime value
  bool AsBoolean() const;        // numbers: non-zero; text: "True"/"False" (any case) or a number
  TDateTime AsDateTime() const;  // numbers as TDateTime; text by StrToDateTime

  // ---- arrays (EVariantError when this is not an array, for a bad dimension or index)
  int DimCount() const;
  int32_t LowBound(int Dim) const;  // Dim counts from 1
  int32_t HighBound(int Dim) const;
  // Element by one index per dimension.
  const Variant& GetElement(std::initializer_list<int32_t> Indices) const;
  const Variant& GetElement(const std::vector<int32_t>& Indices) const;
  void PutElement(std::initializer_list<int32_t> Indices, const Variant& Value);
  void PutElement(const std::vector<int32_t>& Indices, const Variant& Value);
  // One-dimensional arrays: element at Index.
  const Variant& operator[](int32_t Index) const;
  // Element kind of an array (varVariant, varInteger, ...).
  TVarType ElementType() const;

  // Same as VarCompare(*this, Other) == 0: "5" and 5 differ, 5 and 5.0 are equal.
  bool operator==(const Variant& Other) const { return VarCompare(*this, Other) == 0; }

 private:
  friend int VarCompare(const Variant& A, const Variant& B);
  friend Variant VarArrayCreate(std::initializer_list<int32_t> Bounds, TVarType ElementType);
  friend Variant VarArrayCreate(const std::vector<int32_t>& Bounds, TVarType ElementType);

  void Reset() noexcept;
  const Variant& ElementAt(const int32_t* Indices, size_t Count) const;
  Variant& ElementAt(const int32_t* Indices, size_t Count);
  [[noreturn]] void CastError(const char* Target) const;

  TVarType FType;
  bool FBool = false;  // varBoolean
  int64_t FInt = 0;    // varSmallint, varWord, varInteger, varInt64
  double FDouble = 0;  // varDouble, varDate
  std::string FStr;
  std::unique_ptr<TVarArrayData> FArray;
};

// Unassigned and Null variants.
Variant Unassigned();
Variant Null();

// A one-dimensional array of varVariant elements, indices 0..count-1.
Variant VarArrayOf(std::initializer_list<Variant> Values);
Variant VarArrayOf(const std::vector<Variant>& Values);
// Bounds are pairs of low, high per dimension ({0, 2} or {1, 3, 0, 1}); every element starts
// as Empty (or zero of ElementType when that is a number kind, "" for varString). An odd
// count, no pair, a high bound below low - 1, or an unsupported element kind raises
// EVariantError.
Variant VarArrayCreate(std::initializer_list<int32_t> Bounds, TVarType ElementType);
Variant VarArrayCreate(const std::vector<int32_t>& Bounds, TVarType ElementType);
int VarArrayDimCount(const Variant& V);  // 0 for a non-array
int32_t VarArrayLowBound(const Variant& V, int Dim);
int32_t VarArrayHighBound(const Variant& V, int Dim);
Variant VarArrayGet(const Variant& A, std::initializer_list<int32_t> Indices);
// Stores Value converted to the array's element kind.
void VarArrayPut(Variant& A, const Variant& Value, std::initializer_list<int32_t> Indices);

TVarType VarType(const Variant& V);
bool VarIsNull(const Variant& V);
bool VarIsEmpty(const Variant& V);
bool VarIsArray(const Variant& V);
// Null or Empty.
bool VarIsClear(const Variant& V);
// Text of V; Null and Empty give "".
std::string VarToStr(const Variant& V);
// Text of V; Null and Empty give Default.
std::string VarToStrDef(const Variant& V, const std::string& Default);
TDateTime VarToDateTime(const Variant& V);
// Converts V to the kind VarType (a plain kind, not an array); Null stays Null.
Variant VarAsType(const Variant& V, TVarType Type);
// Name of a kind: "Empty", "Null", "Integer", "String", "Array of Variant", ...
std::string VarTypeAsText(TVarType Type);

}  // namespace ostrel
