// Variant conversions (a table of values against every target, with the exception each
// impossible conversion raises), the order of VarCompare, and arrays.
#include "rtl/Variants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace ostrel;

namespace {

// VarErr stands for a kind that cannot be converted or a value out of range, ConvErr for text or a
// date that cannot be converted. As an integer, "99999999999" therefore gives VarErr, since it
// reads as a number but does not fit, while "abc" gives ConvErr.
enum Outcome { Ok, VarErr, ConvErr };

// Runs F and answers which way it ended.
template <typename F>
Outcome OutcomeOf(F&& Fn) {
  // An exception of another class is not caught here. It leaves the helper and fails the calling
  // test instead of being counted as one of the outcomes.
  try {
    Fn();
    return Ok;
  } catch (const EVariantError&) {
    return VarErr;
  } catch (const EConvertError&) {
    return ConvErr;
  }
}

const double NaN = std::nan("");
const double Inf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(Variant, KindsAndPredicates) {
  EXPECT_EQ(VarType(Variant()), varEmpty);
  EXPECT_EQ(VarType(Null()), varNull);
  EXPECT_EQ(VarType(Variant(true)), varBoolean);
  EXPECT_EQ(VarType(Variant(int16_t{1})), varSmallint);
  EXPECT_EQ(VarType(Variant(uint16_t{1})), varWord);
  EXPECT_EQ(VarType(Variant(1)), varInteger);
  EXPECT_EQ(VarType(Variant(int64_t{1})), varInt64);
  // Unsigned 64-bit values are stored as varInt64, so one above the int64_t maximum has no place
  // and the constructor raises, as checked two lines below.
  EXPECT_EQ(VarType(Variant(size_t{3})), varInt64);
  EXPECT_EQ(Variant(size_t{3}).AsInteger(), 3);
  EXPECT_THROW(Variant{std::numeric_limits<uint64_t>::max()}, EVariantError);
  EXPECT_EQ(VarType(Variant(1.5)), varDouble);
  EXPECT_EQ(VarType(Variant::FromDateTime(1.5)), varDate);
  EXPECT_EQ(VarType(Variant("s")), varString);
  // The type code of an array is the varArray flag combined with the kind of its elements.
  EXPECT_EQ(VarType(VarArrayOf({1})), varArray | varVariant);
  EXPECT_TRUE(VarIsNull(Null()));
  // Null and unassigned are separate states: VarIsNull answers false for an unassigned variant,
  // while VarIsClear accepts Null as well.
  EXPECT_FALSE(VarIsNull(Unassigned()));
  EXPECT_TRUE(VarIsEmpty(Unassigned()));
  EXPECT_TRUE(VarIsClear(Null()));
  EXPECT_TRUE(VarIsArray(VarArrayOf({})));
  EXPECT_FALSE(VarIsArray(Variant(1)));
}

TEST(Variant, IntegerConversions) {
  struct Case {
    const char* Name;
    Variant V;
    Outcome Expect;
    int32_t Value;
  };
  // Reals are rounded first, with halves going to the even neighbour, and checked against the
  // range afterwards. So 2147483647.4 becomes 2147483647 and passes, while 2147483647.6 becomes
  // 2147483648 and raises. Text that holds a real takes the same route, so "4.6" gives 5. An empty
  // variant counts as 0, but Null raises.
  const Case Cases[] = {
      {"empty", Variant(), Ok, 0},
      {"null", Null(), VarErr, 0},
      {"true", Variant(true), Ok, 1},
      {"false", Variant(false), Ok, 0},
      {"smallint", Variant(int16_t{-5}), Ok, -5},
      {"word", Variant(uint16_t{65535}), Ok, 65535},
      {"int64 fits", Variant(int64_t{-2147483648LL}), Ok, std::numeric_limits<int32_t>::min()},
      {"int64 too big", Variant(int64_t{1} << 40), VarErr, 0},
      {"2.5 to even", Variant(2.5), Ok, 2},
      {"3.5 to even", Variant(3.5), Ok, 4},
      {"-2.5 to even", Variant(-2.5), Ok, -2},
      {"2.6", Variant(2.6), Ok, 3},
      {"-0.4", Variant(-0.4), Ok, 0},
      {"1e10", Variant(1e10), VarErr, 0},
      {"2147483647.4", Variant(2147483647.4), Ok, 2147483647},
      {"2147483647.6", Variant(2147483647.6), VarErr, 0},
      {"nan", Variant(NaN), VarErr, 0},
      {"inf", Variant(Inf), VarErr, 0},
      {"1e300", Variant(1e300), VarErr, 0},
      {"date", Variant::FromDateTime(1.5), Ok, 2},
      {"text", Variant("42"), Ok, 42},
      {"text blanks", Variant(" -7 "), Ok, -7},
      {"text real", Variant("4.6"), Ok, 5},
      {"text bad", Variant("abc"), ConvErr, 0},
      {"text empty", Variant(""), ConvErr, 0},
      {"text too big", Variant("99999999999"), VarErr, 0},
      {"text huge real", Variant("1e300"), VarErr, 0},
      {"array", VarArrayOf({1}), VarErr, 0},
  };
  for (const auto& C : Cases) {
    // No row expects -123, so a conversion that ended without storing a result cannot pass for a
    // correct one.
    int32_t Got = -123;
    EXPECT_EQ(OutcomeOf([&] { Got = C.V.AsInteger(); }), C.Expect) << C.Name;
    if (C.Expect == Ok) {
      EXPECT_EQ(Got, C.Value) << C.Name;
    }
  }
}

TEST(Variant, NarrowAndWideIntegerRanges) {
  struct Case {
    const char* Name;
    // The function both converts and, where a value is expected, checks it. That lets one table
    // hold targets with different result types.
    std::function<void()> Fn;
    Outcome Expect;
  };
  const Case Cases[] = {
      {"smallint max", [] { EXPECT_EQ(Variant(32767).AsSmallInt(), 32767); }, Ok},
      {"smallint over", [] { Variant(32768).AsSmallInt(); }, VarErr},
      {"smallint under", [] { Variant(-32769).AsSmallInt(); }, VarErr},
      {"word max", [] { EXPECT_EQ(Variant(65535).AsWord(), 65535); }, Ok},
      {"word negative", [] { Variant(-1).AsWord(); }, VarErr},
      {"word text negative", [] { Variant("-1").AsWord(); }, VarErr},
      {"int64 max",
       [] {
         // This value must not pass through a double, which has 53 bits of precision and would
         // round it up to 2^63.
         EXPECT_EQ(Variant(std::numeric_limits<int64_t>::max()).AsInt64(),
                   std::numeric_limits<int64_t>::max());
       },
       Ok},
      {"int64 min real",
       [] {
         // The range for reals is not symmetric: -2^63 is exactly the int64_t minimum and fits,
         // while 2^63 in the next row is one past the maximum. The maximum itself rounds to 2^63
         // as a double, so comparing with the converted maximum would let that row through.
         EXPECT_EQ(Variant(-9223372036854775808.0).AsInt64(), std::numeric_limits<int64_t>::min());
       },
       Ok},
      {"int64 2^63", [] { Variant(9223372036854775808.0).AsInt64(); }, VarErr},
      {"int64 text max",
       [] {
         // Text made of digits has to be read as an integer. Read as a real it would become 2^63
         // and be refused.
         EXPECT_EQ(Variant("9223372036854775807").AsInt64(), std::numeric_limits<int64_t>::max());
       },
       Ok},
      {"int64 text over", [] { Variant("9223372036854775808").AsInt64(); }, VarErr},
      {"int64 null", [] { Null().AsInt64(); }, VarErr},
  };
  for (const auto& C : Cases) EXPECT_EQ(OutcomeOf(C.Fn), C.Expect) << C.Name;
}

TEST(Variant, RealBooleanTextAndDateConversions) {
  struct Case {
    const char* Name;
    std::function<void()> Fn;
    Outcome Expect;
  };
  // A date and a time add up to one number, with days in the whole part and the time of day as a
  // fraction. The 250 milliseconds make the text rows below prove that milliseconds survive in
  // both directions.
  const TDateTime D = EncodeDate(2001, 12, 31) + EncodeTime(13, 45, 10, 250);
  // For booleans, text may be true or false in either case with blanks around it, or a number;
  // other words such as "yes" give ConvErr. Numbers count as true when they are not zero. Null
  // raises for the As methods here, while VarToStr turns it into empty text. An empty variant
  // converts to date 0.
  const Case Cases[] = {
      {"float text", [] { EXPECT_EQ(Variant("1.5").AsFloat(), 1.5); }, Ok},
      {"float bad text", [] { Variant("1.5.5").AsFloat(); }, ConvErr},
      {"float null", [] { Null().AsFloat(); }, VarErr},
      {"float int64", [] { EXPECT_EQ(Variant(int64_t{1} << 60).AsFloat(), std::ldexp(1.0, 60)); },
       Ok},
      {"float bool", [] { EXPECT_EQ(Variant(true).AsFloat(), 1.0); }, Ok},
      {"float array", [] { VarArrayOf({}).AsFloat(); }, VarErr},
      {"bool true text", [] { EXPECT_TRUE(Variant(" true ").AsBoolean()); }, Ok},
      {"bool FALSE text", [] { EXPECT_FALSE(Variant("FALSE").AsBoolean()); }, Ok},
      {"bool zero text", [] { EXPECT_FALSE(Variant("0").AsBoolean()); }, Ok},
      {"bool number", [] { EXPECT_TRUE(Variant(-3).AsBoolean()); }, Ok},
      {"bool yes", [] { Variant("yes").AsBoolean(); }, ConvErr},
      {"bool null", [] { Null().AsBoolean(); }, VarErr},
      {"text bool", [] { EXPECT_EQ(Variant(true).AsString(), "True"); }, Ok},
      {"text int", [] { EXPECT_EQ(Variant(int64_t{-9}).AsString(), "-9"); }, Ok},
      {"text real", [] { EXPECT_EQ(Variant(0.1).AsString(), "0.1"); }, Ok},
      {"text date",
       [D] { EXPECT_EQ(Variant::FromDateTime(D).AsString(), "2001-12-31 13:45:10.250"); }, Ok},
      {"text bad date", [] { Variant::FromDateTime(1e12).AsString(); }, ConvErr},
      {"text null", [] { Null().AsString(); }, VarErr},
      {"text null VarToStr", [] { EXPECT_EQ(VarToStr(Null()), ""); }, Ok},
      {"text array", [] { VarArrayOf({1}).AsString(); }, VarErr},
      {"date text", [D] { EXPECT_EQ(Variant("2001-12-31 13:45:10.250").AsDateTime(), D); }, Ok},
      {"date bad text", [] { Variant("2001-02-30").AsDateTime(); }, ConvErr},
      {"date int", [] { EXPECT_EQ(Variant(2).AsDateTime(), 2.0); }, Ok},
      {"date nan", [] { Variant(NaN).AsDateTime(); }, VarErr},
      {"date null", [] { Null().AsDateTime(); }, VarErr},
      {"date empty", [] { EXPECT_EQ(Variant().AsDateTime(), 0.0); }, Ok},
  };
  // The checks inside Fn run during this call. They report their own failures, and the outcome is
  // compared separately.
  for (const auto& C : Cases) EXPECT_EQ(OutcomeOf(C.Fn), C.Expect) << C.Name;
}

TEST(Variant, ConversionMessagesNameTheKinds) {
  try {
    Null().AsInteger();
    ADD_FAILURE();
  } catch (const EVariantError& E) {
    // The message names both the source kind and the target kind, so a conversion that is
    // impossible by kind can be told from an overflow, which quotes the value instead.
    EXPECT_EQ(E.Message(), "Could not convert variant of type (Null) into type (Integer)");
  }
  try {
    Variant(1e10).AsInteger();
    ADD_FAILURE();
  } catch (const EVariantError& E) {
    EXPECT_EQ(E.Message(), "Variant value 10000000000 overflows type (Integer)");
  }
}

TEST(Variant, VarAsType) {
  EXPECT_EQ(VarType(VarAsType(Variant("7"), varInteger)), varInteger);
  EXPECT_EQ(VarAsType(Variant("7"), varInteger).AsInteger(), 7);
  EXPECT_EQ(VarType(VarAsType(Variant(1.0), varDate)), varDate);
  // VarAsType passes Null through unchanged, whereas AsInteger on Null raises.
  EXPECT_TRUE(VarIsNull(VarAsType(Null(), varInteger)));
  EXPECT_EQ(VarAsType(Variant(3), varString).AsString(), "3");
  // Array types are refused as a target, and so is a code that matches no known kind, as on the
  // next line.
  EXPECT_THROW(VarAsType(Variant(3), varVariant | varArray), EVariantError);
  EXPECT_THROW(VarAsType(Variant(3), 0x0999), EVariantError);
}

TEST(Variant, CompareOrdersKindsAndValues) {
  // Expect is exactly -1, 0 or 1, because the loop also compares its negation with the result for
  // swapped operands.
  struct Case {
    const char* Name;
    Variant A, B;
    int Expect;
  };
  // Kinds rank as empty, Null, numbers, text, arrays, and only within one rank do values decide.
  // Booleans and dates count as numbers. An integer and a real are compared without rounding the
  // integer: 2^53 + 1 would become 2^53 as a double and look equal, yet it must come out greater.
  // NaN sorts after the numbers and equals itself, which keeps the order usable for sorting.
  const Case Cases[] = {
      {"empty-null", Variant(), Null(), -1},
      {"null-number", Null(), Variant(-1e308), -1},
      {"null-null", Null(), Null(), 0},
      {"int-real equal", Variant(1), Variant(1.0), 0},
      {"int-real less", Variant(1), Variant(1.5), -1},
      {"real-int greater", Variant(2.5), Variant(2), 1},
      {"bool-int", Variant(true), Variant(1), 0},
      {"date-int", Variant::FromDateTime(3.0), Variant(3), 0},
      {"smallint-int64", Variant(int16_t{-1}), Variant(int64_t{0}), -1},
      {"int64 exact vs 2^53", Variant((int64_t{1} << 53) + 1), Variant(std::ldexp(1.0, 53)), 1},
      {"int64 max vs 2^63", Variant(std::numeric_limits<int64_t>::max()),
       Variant(std::ldexp(1.0, 63)), -1},
      {"int64 min vs -2^63", Variant(std::numeric_limits<int64_t>::min()),
       Variant(-std::ldexp(1.0, 63)), 0},
      {"int vs -inf", Variant(0), Variant(-Inf), 1},
      {"nan after numbers", Variant(NaN), Variant(1e308), 1},
      {"int vs nan", Variant(5), Variant(NaN), -1},
      {"nan-nan", Variant(NaN), Variant(NaN), 0},
      {"number-text", Variant(5), Variant("5"), -1},
      {"text bytes", Variant("a"), Variant("b"), -1},
      {"text prefix", Variant("ab"), Variant("a"), 1},
      {"text unsigned", Variant("\x80"), Variant("a"), 1},
      {"text-array", Variant("z"), VarArrayOf({}), -1},
      {"arrays by element", VarArrayOf({1, 2}), VarArrayOf({1, 3}), -1},
      {"arrays by length", VarArrayOf({1}), VarArrayOf({1, 0}), -1},
      {"arrays equal", VarArrayOf({1, "x"}), VarArrayOf({1.0, "x"}), 0},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(VarCompare(C.A, C.B), C.Expect) << C.Name;
    // Swapping the operands must flip the sign. This catches a mixed pair, such as integer and
    // real, that is handled correctly in one direction only.
    EXPECT_EQ(VarCompare(C.B, C.A), -C.Expect) << C.Name << " reversed";
    // Equality has to agree with VarCompare, so two NaN variants are equal here, unlike two NaN
    // doubles.
    EXPECT_EQ(C.A == C.B, C.Expect == 0) << C.Name;
  }
}

TEST(VariantArray, OneDimension) {
  Variant A = VarArrayOf({1, "two", Null(), 4.5});
  EXPECT_EQ(VarArrayDimCount(A), 1);
  // VarArrayOf numbers elements from 0, while the dimension argument counts from 1.
  EXPECT_EQ(VarArrayLowBound(A, 1), 0);
  EXPECT_EQ(VarArrayHighBound(A, 1), 3);
  EXPECT_EQ(A[0].AsInteger(), 1);
  EXPECT_EQ(A[1].AsString(), "two");
  EXPECT_TRUE(VarIsNull(A[2]));
  EXPECT_EQ(VarArrayGet(A, {3}).AsFloat(), 4.5);
  // The value comes before the indices. The element held Null until now, so in a variant array an
  // element may change its kind.
  VarArrayPut(A, Variant("new"), {2});
  EXPECT_EQ(A[2].AsString(), "new");
  // A value that is not an array has 0 dimensions here, whereas its DimCount method raises, as the
  // table in BadShapesAndIndices shows.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
  Variant Empty = VarArrayOf({});
  // An empty array keeps its low bound of 0 and has a high bound one below it.
  EXPECT_EQ(VarArrayHighBound(Empty, 1), -1);
}

TEST(VariantArray, ManyDimensionsAndTypedElements) {
  // Bounds come in pairs of low and high, one pair per dimension: 1 to 3 by -1 to 0 makes 3 * 2 =
  // 6 elements.
  Variant A = VarArrayCreate({1, 3, -1, 0}, varInteger);
  EXPECT_EQ(VarType(A), varArray | varInteger);
  EXPECT_EQ(VarArrayDimCount(A), 2);
  EXPECT_EQ(VarArrayLowBound(A, 2), -1);
  EXPECT_EQ(VarArrayHighBound(A, 2), 0);
  EXPECT_EQ(VarType(A.GetElement({2, -1})), varInteger);
  // Integer elements start at 0, even though nothing has been stored in them.
  EXPECT_EQ(A.GetElement({2, -1}).AsInteger(), 0);
  A.PutElement({3, 0}, Variant("7"));  // converted to the element kind
  EXPECT_EQ(VarType(A.GetElement({3, 0})), varInteger);
  EXPECT_EQ(A.GetElement({3, 0}).AsInteger(), 7);
  // A failed conversion leaves the element as it was.
  EXPECT_THROW(A.PutElement({3, 0}, Variant("x")), EConvertError);
  // Null has no integer form, so a typed array cannot hold it. The value must be converted before
  // the old element is replaced, or the 7 checked on the next line would be lost.
  EXPECT_THROW(A.PutElement({3, 0}, Null()), EVariantError);
  EXPECT_EQ(A.GetElement({3, 0}).AsInteger(), 7);
  // Every other element is still zero and distinct from (3, 0).
  for (int32_t I = 1; I <= 3; ++I)
    for (int32_t J = -1; J <= 0; ++J)
      if (!(I == 3 && J == 0)) {
        // If two index pairs led to the same storage place, the 7 stored at (3, 0) would show up
        // here as well. The negative low bound makes a forgotten subtraction visible.
        EXPECT_EQ(A.GetElement({I, J}).AsInteger(), 0) << I << "," << J;
      }
  // The starting value depends on the element kind: empty text for varString, an unassigned
  // variant for varVariant.
  EXPECT_EQ(VarArrayCreate({0, 1}, varString)[0].AsString(), "");
  EXPECT_TRUE(VarIsEmpty(VarArrayCreate({0, 1}, varVariant)[1]));
}

TEST(VariantArray, BadShapesAndIndices) {
  // The valid indices are 0 to 2 and 0 to 1, and the rows below step just outside them. The
  // lambdas hold A by reference, so it has to outlive the table.
  Variant A = VarArrayCreate({0, 2, 0, 1}, varVariant);
  struct Case {
    const char* Name;
    std::function<void()> Fn;
  };
  const Case Cases[] = {
      {"index below",
       [&] {
         A.GetElement({-1, 0});
       }},
      {"index above",
       [&] {
         A.GetElement({3, 0});
       }},
      {"second index above",
       [&] {
         A.GetElement({0, 2});
       }},
      {"too few indices", [&] { A.GetElement({0}); }},
      {"too many indices",
       [&] {
         A.GetElement({0, 0, 0});
       }},
      {"operator[] on 2 dims", [&] { A[0]; }},
      {"dimension 0", [&] { VarArrayLowBound(A, 0); }},
      {"dimension 3", [&] { VarArrayHighBound(A, 3); }},
      {"not an array", [] { Variant(1).DimCount(); }},
      {"element of non-array", [] { Variant(1).GetElement({0}); }},
      {"odd bounds", [] { VarArrayCreate({0}, varVariant); }},
      {"no bounds", [] { VarArrayCreate(std::vector<int32_t>{}, varVariant); }},
      {"high below low-1",
       [] {
         // The high bound may be at most one below the low bound. With low 5 the smallest high is
         // 4, so 3 is refused, while {3, 2} after the loop is a valid empty dimension.
         VarArrayCreate({5, 3}, varVariant);
       }},
      {"bad element kind",
       [] {
         VarArrayCreate({0, 1}, varNull);
       }},
      {"array element kind",
       [] {
         VarArrayCreate({0, 1}, varArray | varVariant);
       }},
      {"too many elements",
       [] {
         // The full int32_t range holds 2^32 elements. The count high - low + 1 does not fit 32
         // bits, so it has to be worked out in a wider type before it is checked.
         VarArrayCreate({std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
                        varVariant);
       }},
      {"product overflow",
       [] {
         // Each dimension has 2000000001 elements, and the product of three is about 8 * 10^27,
         // beyond 64 bits. The limit must therefore be checked while multiplying, since a wrapped
         // product could look small.
         VarArrayCreate({0, 2000000000, 0, 2000000000, 0, 2000000000}, varVariant);
       }},
  };
  // Each case must raise EVariantError itself; an exception of an unrelated class, such as one
  // from a failed allocation, does not count.
  for (const auto& C : Cases) EXPECT_THROW(C.Fn(), EVariantError) << C.Name;
  EXPECT_NO_THROW(VarArrayCreate({3, 2}, varVariant));  // empty dimension
}

TEST(VariantArray, ValueSemantics) {
  Variant A = VarArrayOf({1, VarArrayOf({2, 3})});
  Variant B = A;
  // Writing through the copy must leave A unchanged, which the next check proves: a copy behaves
  // as an array of its own.
  B.PutElement({0}, Variant(9));
  EXPECT_EQ(A[0].AsInteger(), 1);
  EXPECT_EQ(B[0].AsInteger(), 9);
  // The second index goes into the nested array, so the copy and the write to B have left the
  // inner elements of A intact too.
  EXPECT_EQ(A[1][1].AsInteger(), 3);
  Variant C = std::move(B);
  EXPECT_TRUE(VarIsEmpty(B));  // NOLINT: a moved-from variant is empty
  EXPECT_EQ(C[0].AsInteger(), 9);
  const Variant& Self = A;
  // Both sides are the same object here. An assignment that released the old array before copying
  // would lose the elements read on the next line.
  A = Self;  // self-assignment keeps the value
  EXPECT_EQ(A[1][0].AsInteger(), 2);
  // Assigning text replaces the whole array, nested elements included, and the variant takes on
  // the new kind.
  A = Variant("x");
  EXPECT_FALSE(VarIsArray(A));
}
