// Variant: storage, checked conversions, the total order of VarCompare, and arrays.
#include "rtl/Variants.h"

#include <cmath>
#include <limits>

#include "rtl/RtlConsts.h"

namespace ostrel {

using namespace rtlconsts;

// The elements of an array, in row-major order of the indices.
struct TVarArrayData {
  // One entry per dimension, in the order the caller gave them. VarArrayCreate fills this and
  // nothing here resizes it later, so the product of the ElementCount values stays equal to
  // Items.size().
  std::vector<TVarArrayBound> Bounds;
  // PutElement converts each stored value to this kind. Elements of a varCurrency array are held
  // as varDouble, so their own VarType differs from this field.
  TVarType ElementType = varVariant;
  std::vector<Variant> Items;
};

namespace {

// varBoolean counts as an integer kind although its value sits in FBool, not FInt. Code that
// accepts a kind on this test must therefore read it through AsInt64 rather than FInt.
bool IsIntKind(TVarType T) {
  return T == varBoolean || T == varSmallint || T == varWord || T == varInteger || T == varInt64;
}
bool IsRealKind(TVarType T) {
  return T == varDouble || T == varDate;
}

// Rounds to the nearest integer, halves to even (so 2.5 gives 2 and 3.5 gives 4).
double RoundHalfEven(double V) {
  double R = std::round(V);  // halves away from zero
  // For an exact half, V / 2 ends in .25 or .75 and so is never a tie itself. With -2.5, -1.25
  // rounds to -1 and doubles to -2, where plain std::round would give -3.
  if (std::fabs(V - std::trunc(V)) == 0.5) R = 2.0 * std::round(V / 2.0);
  return R;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------

Variant::Variant() noexcept : FType(varEmpty) {}
Variant::Variant(bool V) : FType(varBoolean), FBool(V) {}
Variant::Variant(int16_t V) : FType(varSmallint), FInt(V) {}
Variant::Variant(uint16_t V) : FType(varWord), FInt(V) {}
Variant::Variant(int32_t V) : FType(varInteger), FInt(V) {}
Variant::Variant(int64_t V) : FType(varInt64), FInt(V) {}
// Needed beside the int64_t constructor where int64_t is long: a long long argument would
// otherwise convert equally well to several numeric types and the call would be ambiguous.
Variant::Variant(long long V) : FType(varInt64), FInt(static_cast<int64_t>(V)) {}
Variant::Variant(uint32_t V) : FType(varInt64), FInt(static_cast<int64_t>(V)) {}
namespace {
// Runs inside the constructors' initializer lists, so an oversized value throws before any Variant
// exists. The comparison is made in unsigned arithmetic, since converting first could turn a large
// value negative.
int64_t CheckedUnsigned(unsigned long long V) {
  if (V > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()))
    throw EVariantError(Format(SVarOverflow, {std::to_string(V), "Int64"}));
  return static_cast<int64_t>(V);
}
}  // namespace
Variant::Variant(unsigned long V) : FType(varInt64), FInt(CheckedUnsigned(V)) {}
Variant::Variant(unsigned long long V) : FType(varInt64), FInt(CheckedUnsigned(V)) {}
Variant::Variant(double V) : FType(varDouble), FDouble(V) {}
// Building a std::string from a null pointer is undefined, hence the test. Without this overload a
// string literal would pick the bool constructor, because pointer to bool is a standard conversion
// and beats one to a string class.
Variant::Variant(const char* V) : FType(varString), FStr(V ? V : "") {}
Variant::Variant(std::string_view V) : FType(varString), FStr(V) {}
Variant::Variant(const std::string& V) : FType(varString), FStr(V) {}
Variant::Variant(std::string&& V) : FType(varString), FStr(std::move(V)) {}

Variant::Variant(const Variant& Other)
    : FType(Other.FType),
      FBool(Other.FBool),
      FInt(Other.FInt),
      FDouble(Other.FDouble),
      FStr(Other.FStr) {
  // FArray is a unique_ptr, so the copy has to be made by hand. It is deep: copying Items copies
  // each element through this same constructor, nested arrays included, and no two variants share
  // storage.
  if (Other.FArray) FArray = std::make_unique<TVarArrayData>(*Other.FArray);
}

Variant::Variant(Variant&& Other) noexcept
    : FType(Other.FType),
      FBool(Other.FBool),
      FInt(Other.FInt),
      FDouble(Other.FDouble),
      FStr(std::move(Other.FStr)),
      FArray(std::move(Other.FArray)) {
  // Without this, Other would still claim its old kind, perhaps varArray with a null FArray.
  // Resetting keeps the rule that the array flag and a non-null FArray go together, and leaves
  // Other Empty.
  Other.Reset();
}

Variant& Variant::operator=(const Variant& Other) {
  if (this != &Other) {
    // The copy is complete before anything in this object changes, so a failed allocation leaves
    // the old value intact. It also allows an assignment such as V = V[0], where Other lives
    // inside the array about to be released.
    Variant Copy(Other);
    *this = std::move(Copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& Other) noexcept {
  if (this != &Other) {
    FType = Other.FType;
    FBool = Other.FBool;
    FInt = Other.FInt;
    FDouble = Other.FDouble;
    FStr = std::move(Other.FStr);
    FArray = std::move(Other.FArray);
    Other.Reset();
  }
  return *this;
}

// Defined here, where TVarArrayData is complete. The header only declares that struct, and
// unique_ptr needs the full type to delete it.
Variant::~Variant() = default;

void Variant::Reset() noexcept {
  FType = varEmpty;
  FBool = false;
  FInt = 0;
  FDouble = 0;
  FStr.clear();
  FArray.reset();
}

Variant Variant::Null() {
  Variant V;
  V.FType = varNull;
  return V;
}

Variant Variant::Empty() {
  return Variant();
}

Variant Variant::FromDateTime(TDateTime V) {
  Variant R(V);
  // The constructor labels the value varDouble; only the kind changes here, as both real kinds
  // keep their value in FDouble.
  R.FType = varDate;
  return R;
}

Variant Unassigned() {
  return Variant();
}
Variant Null() {
  return Variant::Null();
}

// ---- kind -------------------------------------------------------------------------------

TVarType Variant::VarType() const noexcept {
  return FType;
}
bool Variant::IsEmpty() const noexcept {
  return FType == varEmpty;
}
bool Variant::IsNull() const noexcept {
  return FType == varNull;
}
bool Variant::IsArray() const noexcept {
  // The flag lies outside varTypeMask, so an array of integers has FType 0x2003. That equals no
  // plain kind, which is why IsNumeric and the conversion switches do not mistake it for an
  // integer.
  return (FType & varArray) != 0;
}
bool Variant::IsNumeric() const noexcept {
  return IsIntKind(FType) || IsRealKind(FType);
}

std::string VarTypeAsText(TVarType Type) {
  std::string Prefix;
  if (Type & varArray) Prefix = "Array of ";
  switch (Type & varTypeMask) {
    case varEmpty:
      return Prefix + "Empty";
    case varNull:
      return Prefix + "Null";
    case varSmallint:
      return Prefix + "Smallint";
    case varInteger:
      return Prefix + "Integer";
    case varDouble:
      return Prefix + "Double";
    case varCurrency:
      return Prefix + "Currency";
    case varDate:
      return Prefix + "Date";
    case varBoolean:
      return Prefix + "Boolean";
    case varVariant:
      return Prefix + "Variant";
    case varWord:
      return Prefix + "Word";
    case varInt64:
      return Prefix + "Int64";
    case varString:
      return Prefix + "String";
    default:
      return Prefix + "Unknown (" + IntToStr(Type & varTypeMask) + ")";
  }
}

void Variant::CastError(const char* Target) const {
  throw EVariantError(Format(SVarCast, {VarTypeAsText(FType), Target}));
}

// ---- conversions ------------------------------------------------------------------------

namespace {

// The integer value of V in [Min, Max], or EVariantError / EConvertError.
int64_t ToRange(const Variant& V, int64_t Min, int64_t Max, const char* Target,
                void (Variant::*CastError)(const char*) const) {
  // ToRange is a free function and cannot name the private CastError, so the member functions that
  // call it pass the pointer in. Null and arrays end up at that call, which throws, and never
  // reach the range test at the bottom.
  auto Overflow = [&](const std::string& Text) {
    return EVariantError(Format(SVarOverflow, {Text, Target}));
  };
  int64_t I = 0;
  TVarType T = V.VarType();
  // Zero lies inside the range of every As... method that calls this, so Empty needs no range
  // test.
  if (T == varEmpty) return 0;
  if (T == varBoolean) {
    I = V.AsBoolean() ? 1 : 0;
  } else if (IsIntKind(T)) {
    I = V.AsInt64();
  } else if (IsRealKind(T) || T == varString) {
    double D;
    if (T == varString) {
      const std::string S = V.AsString();
      int64_t Exact;
      // Whole numbers are parsed exactly first, because a double has only 53 bits of precision:
      // 9007199254740993 would come back as 9007199254740992. Other text goes through the float
      // parser and is then rounded like a real.
      if (TryStrToInt64(S, Exact)) {
        if (Exact < Min || Exact > Max) throw Overflow(S);
        return Exact;
      }
      if (!TryStrToFloat(S, D)) throw EConvertError(Format(SInvalidInteger, {S}));
    } else {
      D = V.AsFloat();
    }
    // This must come before the limit tests: NaN compares false with both limits and would slip
    // through to the integer cast, which is undefined for it.
    if (!std::isfinite(D)) throw Overflow(FloatToStr(D));
    double R = RoundHalfEven(D);
    // 2^63 is exact in a double; anything at or above it does not fit an int64.
    if (R < -9223372036854775808.0 || R >= 9223372036854775808.0) throw Overflow(FloatToStr(D));
    I = static_cast<int64_t>(R);
    // The range is tested after rounding. For Smallint, 32767.4 becomes 32767 and fits, while
    // 32767.5 becomes 32768 and raises; for Word, -0.5 becomes 0 and fits.
    if (I < Min || I > Max) throw Overflow(FloatToStr(D));
    return I;
  } else {
    (V.*CastError)(Target);
  }
  if (I < Min || I > Max) throw Overflow(IntToStr(I));
  return I;
}

}  // namespace

int64_t Variant::AsInt64() const {
  if (FType == varBoolean) return FBool ? 1 : 0;
  // ToRange calls AsInt64 for integer kinds, so they must be answered here from FInt; handing them
  // on would recurse without end.
  if (IsIntKind(FType)) return FInt;
  return ToRange(*this, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                 "Int64", &Variant::CastError);
}

int32_t Variant::AsInteger() const {
  return static_cast<int32_t>(ToRange(*this, std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max(), "Integer",
                                      &Variant::CastError));
}

int16_t Variant::AsSmallInt() const {
  return static_cast<int16_t>(ToRange(*this, std::numeric_limits<int16_t>::min(),
                                      std::numeric_limits<int16_t>::max(), "Smallint",
                                      &Variant::CastError));
}

uint16_t Variant::AsWord() const {
  return static_cast<uint16_t>(
      ToRange(*this, 0, std::numeric_limits<uint16_t>::max(), "Word", &Variant::CastError));
}

double Variant::AsFloat() const {
  // Integers beyond 2^53 may lose low digits here, which is why VarCompare does not use this
  // method to compare an integer with a real. CastError does not return, so the default branch
  // needs no value.
  switch (FType) {
    case varEmpty:
      return 0.0;
    case varBoolean:
      return FBool ? 1.0 : 0.0;
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
      return static_cast<double>(FInt);
    case varDouble:
    case varDate:
      return FDouble;
    case varString:
      return StrToFloat(FStr);
    default:
      CastError("Double");
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty:
      return false;
    case varBoolean:
      return FBool;
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
      return FInt != 0;
    case varDouble:
    case varDate:
      return FDouble != 0.0;
    case varString: {
      // Spaces around the word are ignored, but the error message below quotes the text as it was
      // stored. The words are tried before the number parser, and any non-zero number counts as
      // true.
      std::string S = Trim(FStr);
      if (SameText(S, "True")) return true;
      if (SameText(S, "False")) return false;
      double D;
      if (TryStrToFloat(S, D)) return D != 0.0;
      throw EConvertError(Format(SInvalidBoolean, {FStr}));
    }
    default:
      CastError("Boolean");
  }
}

TDateTime Variant::AsDateTime() const {
  switch (FType) {
    case varEmpty:
      return 0.0;
    case varString:
      return StrToDateTime(FStr);
    case varBoolean:
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
    case varDouble:
    case varDate: {
      double D = AsFloat();
      // An infinity or NaN is a valid varDouble but is refused as a date-time. Text takes the
      // other branch and does not pass this test.
      if (!std::isfinite(D)) throw EVariantError(Format(SVarOverflow, {FloatToStr(D), "Date"}));
      return D;
    }
    default:
      CastError("Date");
  }
}

std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty:
      return std::string();
    case varBoolean:
      return BoolToStr(FBool);
    case varSmallint:
    case varWord:
    case varInteger:
    case varInt64:
      return IntToStr(FInt);
    case varDouble:
      return FloatToStr(FDouble);
    case varDate:
      return DateTimeToStr(FDouble);
    case varString:
      return FStr;
    default:
      CastError("String");
  }
}

// ---- comparison -------------------------------------------------------------------------

namespace {

// Values of different rank are ordered by rank alone, so the text "5" comes after every number.
// All numeric kinds share rank 2, which lets True, 1 and 1.0 compare equal.
int Rank(const Variant& V) {
  TVarType T = V.VarType();
  if (T == varEmpty) return 0;
  if (T == varNull) return 1;
  if (V.IsNumeric()) return 2;
  if (T == varString) return 3;
  return 4;  // arrays
}

// Comparing instead of subtracting avoids integer overflow. A NaN argument would give 0, that is,
// equal, so callers must deal with NaN first.
int Cmp3(auto A, auto B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// An int64 against a double, exactly (no rounding of the integer to a double).
int CompareIntReal(int64_t A, double B) {
  if (std::isnan(B)) return -1;  // NaN after every number
  // These limits must be tested before the cast below, which is undefined for a value outside
  // int64. Past them, whole parts are compared first and the fraction decides a tie: 5 against 5.5
  // leaves 0.5, giving -1; -5 against -5.5 leaves -0.5, giving 1.
  if (B >= 9223372036854775808.0) return -1;
  if (B < -9223372036854775808.0) return 1;
  double Bi = std::trunc(B);
  int64_t BI = static_cast<int64_t>(Bi);
  if (A != BI) return Cmp3(A, BI);
  return Cmp3(0.0, B - Bi);
}

int CompareReal(double A, double B) {
  bool NA = std::isnan(A), NB = std::isnan(B);
  // Comparing the two flags puts a NaN after any number and makes two NaNs equal. Sorting needs
  // this, since the built-in operators give NaN no place in an order.
  if (NA || NB) return Cmp3(NA, NB);
  return Cmp3(A, B);
}

}  // namespace

int VarCompare(const Variant& A, const Variant& B) {
  int RA = Rank(A), RB = Rank(B);
  if (RA != RB) return RA < RB ? -1 : 1;
  switch (RA) {
    case 0:
    case 1:
      return 0;
    case 2: {
      bool IA = IsIntKind(A.FType), IB = IsIntKind(B.FType);
      if (IA && IB) return Cmp3(A.AsInt64(), B.AsInt64());
      if (IA) return CompareIntReal(A.AsInt64(), B.FDouble);
      // The operands are swapped to reuse the same helper, so the sign is turned back. A NaN in A
      // gives -1 there and 1 here, which still places it last.
      if (IB) return -CompareIntReal(B.AsInt64(), A.FDouble);
      return CompareReal(A.FDouble, B.FDouble);
    }
    case 3:
      return CompareStr(A.FStr, B.FStr);
    default: {
      // Rank 4 implies the array flag, and that is set only together with FArray, so neither
      // pointer is null. ElementType is not compared: an Integer and a Variant array with equal
      // bounds and elements are equal.
      const TVarArrayData& DA = *A.FArray;
      const TVarArrayData& DB = *B.FArray;
      if (DA.Bounds.size() != DB.Bounds.size()) return Cmp3(DA.Bounds.size(), DB.Bounds.size());
      for (size_t K = 0; K < DA.Bounds.size(); ++K) {
        if (DA.Bounds[K].LowBound != DB.Bounds[K].LowBound)
          return Cmp3(DA.Bounds[K].LowBound, DB.Bounds[K].LowBound);
        if (DA.Bounds[K].ElementCount != DB.Bounds[K].ElementCount)
          return Cmp3(DA.Bounds[K].ElementCount, DB.Bounds[K].ElementCount);
      }
      // Equal bounds mean equal element counts, so K is valid in both arrays. The first differing
      // element decides, and nested arrays are handled by the recursion.
      for (size_t K = 0; K < DA.Items.size(); ++K) {
        int R = VarCompare(DA.Items[K], DB.Items[K]);
        if (R != 0) return R;
      }
      return 0;
    }
  }
}

// ---- arrays -----------------------------------------------------------------------------

namespace {

// Guards both VarArrayCreate and VarAsType. A kind added here also needs a case in ConvertTo, or
// InitialElement will throw when such an array is created.
bool ValidElementType(TVarType T) {
  switch (T) {
    case varVariant:
    case varSmallint:
    case varInteger:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
    case varWord:
    case varInt64:
    case varString:
      return true;
    default:
      return false;
  }
}

// V converted to the plain kind Type; Null and arrays only for varVariant.
Variant ConvertTo(const Variant& V, TVarType Type) {
  // The plain kinds go through the As... methods, so their range checks and parse errors apply
  // here too. varCurrency has no value kind of its own and yields a varDouble.
  switch (Type) {
    case varVariant:
      return V;
    case varEmpty:
      return Variant();
    case varNull:
      return Variant::Null();
    case varSmallint:
      return Variant(V.AsSmallInt());
    case varWord:
      return Variant(V.AsWord());
    case varInteger:
      return Variant(V.AsInteger());
    case varInt64:
      return Variant(V.AsInt64());
    case varDouble:
    case varCurrency:
      return Variant(V.AsFloat());
    case varDate:
      return Variant::FromDateTime(V.AsDateTime());
    case varBoolean:
      return Variant(V.AsBoolean());
    case varString:
      return Variant(V.AsString());
    default:
      throw EVariantError(Format(SVarCast, {VarTypeAsText(V.VarType()), VarTypeAsText(Type)}));
  }
}

Variant InitialElement(TVarType Type) {
  if (Type == varVariant) return Variant();
  // Text needs its own case because converting the integer 0 would give "0" rather than an empty
  // text.
  if (Type == varString) return Variant(std::string());
  return ConvertTo(Variant(int32_t{0}), Type);
}

}  // namespace

Variant VarArrayCreate(const std::vector<int32_t>& Bounds, TVarType ElementType) {
  if (Bounds.empty() || Bounds.size() % 2 != 0 || !ValidElementType(ElementType))
    throw EVariantError(SVarArrayCreate);
  auto Data = std::make_unique<TVarArrayData>();
  Data->ElementType = ElementType;
  uint64_t Total = 1;
  const uint64_t Limit = std::vector<Variant>().max_size();
  for (size_t K = 0; K < Bounds.size(); K += 2) {
    // Worked out in 64 bits, since the full int32 range has 2^32 elements. The pair {1, 3} gives
    // 3, and {0, -1} gives 0, a valid dimension without elements.
    int64_t Count = static_cast<int64_t>(Bounds[K + 1]) - Bounds[K] + 1;
    if (Count < 0 || Count > std::numeric_limits<int32_t>::max())
      throw EVariantError(SVarArrayCreate);
    // Dividing the limit avoids the overflow that multiplying first could cause. A zero count
    // skips the division and makes Total 0, whatever the other dimensions are.
    if (Count != 0 && Total > Limit / static_cast<uint64_t>(Count))
      throw EVariantError(SVarArrayCreate);
    Total *= static_cast<uint64_t>(Count);
    Data->Bounds.push_back({Bounds[K], static_cast<int32_t>(Count)});
  }
  Data->Items.assign(static_cast<size_t>(Total), InitialElement(ElementType));
  Variant R;
  // The flag and the data are set together, and only once everything that can throw is done.
  R.FType = static_cast<TVarType>(varArray | ElementType);
  R.FArray = std::move(Data);
  return R;
}

Variant VarArrayCreate(std::initializer_list<int32_t> Bounds, TVarType ElementType) {
  return VarArrayCreate(std::vector<int32_t>(Bounds), ElementType);
}

Variant VarArrayOf(const std::vector<Variant>& Values) {
  // An empty list gives High = -1, which VarArrayCreate accepts as a dimension of no elements.
  int32_t High = static_cast<int32_t>(Values.size()) - 1;
  Variant R = VarArrayCreate({0, High}, varVariant);
  for (size_t K = 0; K < Values.size(); ++K) R.PutElement({static_cast<int32_t>(K)}, Values[K]);
  return R;
}

Variant VarArrayOf(std::initializer_list<Variant> Values) {
  return VarArrayOf(std::vector<Variant>(Values));
}

int Variant::DimCount() const {
  if (!FArray) throw EVariantError(SVarNotArray);
  return static_cast<int>(FArray->Bounds.size());
}

int32_t Variant::LowBound(int Dim) const {
  if (!FArray) throw EVariantError(SVarNotArray);
  if (Dim < 1 || Dim > static_cast<int>(FArray->Bounds.size()))
    throw EVariantError(Format(SVarArrayDim, {Dim}));
  return FArray->Bounds[static_cast<size_t>(Dim - 1)].LowBound;
}

int32_t Variant::HighBound(int Dim) const {
  if (!FArray) throw EVariantError(SVarNotArray);
  if (Dim < 1 || Dim > static_cast<int>(FArray->Bounds.size()))
    throw EVariantError(Format(SVarArrayDim, {Dim}));
  const TVarArrayBound& B = FArray->Bounds[static_cast<size_t>(Dim - 1)];
  // The sum is taken in 64 bits because LowBound + ElementCount can pass the int32 limit before 1
  // is subtracted. A dimension without elements answers LowBound - 1.
  return static_cast<int32_t>(static_cast<int64_t>(B.LowBound) + B.ElementCount - 1);
}

TVarType Variant::ElementType() const {
  if (!FArray) throw EVariantError(SVarNotArray);
  return FArray->ElementType;
}

Variant& Variant::ElementAt(const int32_t* Indices, size_t Count) {
  if (!FArray) throw EVariantError(SVarNotArray);
  const auto& Bounds = FArray->Bounds;
  if (Count != Bounds.size())
    throw EVariantError(Format(SVarArrayIndexCount, {Bounds.size(), Count}));
  size_t Offset = 0;
  for (size_t K = 0; K < Count; ++K) {
    // The subtraction is done in 64 bits, as an index and a low bound of opposite sign can differ
    // by more than an int32 holds.
    int64_t Rel = static_cast<int64_t>(Indices[K]) - Bounds[K].LowBound;
    if (Rel < 0 || Rel >= Bounds[K].ElementCount) throw EVariantError(SVarArrayBounds);
    // The last index varies fastest. With bounds {1, 3, 0, 1} the counts are 3 and 2, so indices
    // (2, 1) are 1 and 1 relative to the low bounds: Offset goes 0, 1, then 1 * 2 + 1 = 3.
    Offset = Offset * static_cast<size_t>(Bounds[K].ElementCount) + static_cast<size_t>(Rel);
  }
  return FArray->Items[Offset];
}

const Variant& Variant::ElementAt(const int32_t* Indices, size_t Count) const {
  // The non-const overload only looks the element up and changes nothing, so the cast lets both
  // share one set of checks. The result refers into the array and lasts no longer than it.
  return const_cast<Variant*>(this)->ElementAt(Indices, Count);
}

const Variant& Variant::GetElement(std::initializer_list<int32_t> Indices) const {
  return ElementAt(Indices.begin(), Indices.size());
}

const Variant& Variant::GetElement(const std::vector<int32_t>& Indices) const {
  return ElementAt(Indices.data(), Indices.size());
}

void Variant::PutElement(std::initializer_list<int32_t> Indices, const Variant& Value) {
  // The slot is found first, so a bad index is reported before any conversion error. The value is
  // converted into a temporary, so a failed conversion leaves the old element in place, and an
  // array put into itself is stored as a copy.
  Variant& Slot = ElementAt(Indices.begin(), Indices.size());
  Slot = ConvertTo(Value, FArray->ElementType);
}

void Variant::PutElement(const std::vector<int32_t>& Indices, const Variant& Value) {
  Variant& Slot = ElementAt(Indices.data(), Indices.size());
  Slot = ConvertTo(Value, FArray->ElementType);
}

const Variant& Variant::operator[](int32_t Index) const {
  // Passes the single index as a list of one, so an array of more dimensions raises the index
  // count error.
  return ElementAt(&Index, 1);
}

int VarArrayDimCount(const Variant& V) {
  // A non-array answers 0 here, whereas DimCount and the two bound functions below raise
  // EVariantError.
  return V.IsArray() ? V.DimCount() : 0;
}
int32_t VarArrayLowBound(const Variant& V, int Dim) {
  return V.LowBound(Dim);
}
int32_t VarArrayHighBound(const Variant& V, int Dim) {
  return V.HighBound(Dim);
}

Variant VarArrayGet(const Variant& A, std::initializer_list<int32_t> Indices) {
  // Returns by value, so unlike the reference from GetElement the result stays valid after A
  // changes or is destroyed.
  return A.GetElement(Indices);
}

void VarArrayPut(Variant& A, const Variant& Value, std::initializer_list<int32_t> Indices) {
  A.PutElement(Indices, Value);
}

// ---- free functions ---------------------------------------------------------------------

TVarType VarType(const Variant& V) {
  return V.VarType();
}
bool VarIsNull(const Variant& V) {
  return V.IsNull();
}
bool VarIsEmpty(const Variant& V) {
  return V.IsEmpty();
}
bool VarIsArray(const Variant& V) {
  return V.IsArray();
}
bool VarIsClear(const Variant& V) {
  return V.IsNull() || V.IsEmpty();
}

std::string VarToStr(const Variant& V) {
  // Null must be caught here because AsString raises EVariantError for it.
  return VarIsClear(V) ? std::string() : V.AsString();
}

std::string VarToStrDef(const Variant& V, const std::string& Default) {
  // Only Null and Empty give Default; a varString holding an empty text is returned as it is.
  return VarIsClear(V) ? Default : V.AsString();
}

TDateTime VarToDateTime(const Variant& V) {
  return V.AsDateTime();
}

Variant VarAsType(const Variant& V, TVarType Type) {
  // Tested before Type is looked at, so Null comes back unchanged even for a Type that the checks
  // below refuse.
  if (V.IsNull()) return V;
  if (Type & varArray)
    throw EVariantError(Format(SVarCast, {VarTypeAsText(V.VarType()), VarTypeAsText(Type)}));
  // varVariant is an element kind, not a kind a value can have, so it is refused although
  // ValidElementType accepts it. varEmpty is the reverse case: ConvertTo discards the value and
  // gives Empty.
  if (Type == varVariant || (!ValidElementType(Type) && Type != varEmpty))
    throw EVariantError(Format(SVarCast, {VarTypeAsText(V.VarType()), VarTypeAsText(Type)}));
  return ConvertTo(V, Type);
}

}  // namespace ostrel
