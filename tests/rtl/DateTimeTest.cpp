// Date-time and time-stamp arithmetic at its edges: year 1, leap years, the last
// millisecond of a day, negative TDateTime values, and the round trips through time stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "rtl/SysUtils.h"

using namespace ostrel;

namespace {

// Plain ints rather than the decoder's uint16_t, so the same type can hold a year of -1 in the
// table of impossible dates.
struct Ymd {
  int Y, M, D;
};

Ymd Decode(TDateTime V) {
  uint16_t Y, M, D;
  DecodeDate(V, Y, M, D);
  return {Y, M, D};
}

// Fixed widths make a time that is one millisecond off, or that has slipped to midnight, visible
// in a single string comparison.
std::string Hms(TDateTime V) {
  uint16_t H, N, S, Ms;
  DecodeTime(V, H, N, S, Ms);
  return Format("%.2d:%.2d:%.2d.%.3d", {H, N, S, Ms});
}

}  // namespace

TEST(DateTime, EncodeDateKnownDays) {
  struct Case {
    int Y, M, D;
    double Serial;
  };
  // Serial 0 is 1899-12-30 and earlier days are negative. The 1900 rows pin the missing leap day:
  // 1 January is 2, 1 February is 33, 28 February is 60 and 1 March follows at 61.
  const Case Cases[] = {
      {1, 1, 1, -693593},  {1899, 12, 29, -1},    {1899, 12, 30, 0},       {1899, 12, 31, 1},
      {1900, 1, 1, 2},     {1900, 2, 28, 60},     {1900, 3, 1, 61},        {2000, 2, 29, 36585},
      {2000, 3, 1, 36586}, {2001, 12, 31, 37256}, {9999, 12, 31, 2958465},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(EncodeDate(C.Y, C.M, C.D), C.Serial) << C.Y << "-" << C.M << "-" << C.D;
    Ymd R = Decode(C.Serial);
    EXPECT_EQ(R.Y, C.Y);
    EXPECT_EQ(R.M, C.M);
    EXPECT_EQ(R.D, C.D);
  }
  // Time stamps number days from 1 at 0001-01-01, whose serial is -693593, so the two checks
  // together fix DateDelta at 693594.
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
  EXPECT_EQ(DateTimeToTimeStamp(0).Date, DateDelta);
}

TEST(DateTime, ImpossibleDatesAndTimes) {
  // 1900 and 2100 divide by 100 but not by 400, so they have no 29 February. Other rows step just
  // outside a range, such as year 10000, month 13 or 31 April.
  const Ymd BadDates[] = {{1900, 2, 29}, {2100, 2, 29}, {2001, 2, 29}, {2000, 2, 30},
                          {0, 1, 1},     {10000, 1, 1}, {-1, 1, 1},    {2000, 0, 1},
                          {2000, 13, 1}, {2000, 1, 0},  {2000, 1, 32}, {2000, 4, 31}};
  for (const auto& B : BadDates) {
    EXPECT_THROW(EncodeDate(B.Y, B.M, B.D), EConvertError) << B.Y << "-" << B.M << "-" << B.D;
    // A marker value: on failure the Try form has to leave its output as it was, not zero it.
    TDateTime R = 123;
    EXPECT_FALSE(TryEncodeDate(B.Y, B.M, B.D, R));
    EXPECT_EQ(R, 123);
  }
  EXPECT_NO_THROW(EncodeDate(2000, 2, 29));
  EXPECT_NO_THROW(EncodeDate(2004, 2, 29));
  // Columns are hour, minute, second and millisecond, with one field out of range per row. Hour 24
  // is refused even when the rest is zero.
  const int BadTimes[][4] = {{24, 0, 0, 0}, {-1, 0, 0, 0},   {0, 60, 0, 0},
                             {0, 0, 60, 0}, {0, 0, 0, 1000}, {0, 0, 0, -1}};
  for (const auto& T : BadTimes)
    EXPECT_THROW(EncodeTime(T[0], T[1], T[2], T[3]), EConvertError) << T[0] << ":" << T[1];
  try {
    // The row for 2001-2-29 above already demands the throw; this part checks the message, which
    // prints month and day without padding.
    EncodeDate(2001, 2, 29);
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "EncodeDate: 2001-2-29 is not a valid date");
  }
}

TEST(DateTime, LeapYears) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_TRUE(IsLeapYear(4));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_FALSE(IsLeapYear(2001));
  EXPECT_FALSE(IsLeapYear(1));
  EXPECT_EQ(DaysInAMonth(2000, 2), 29);
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  // A month out of range yields 0 days instead of an exception.
  EXPECT_EQ(DaysInAMonth(2000, 13), 0);
}

// Every day from 0001-01-01 to 9999-12-31 decodes back to itself and follows the previous
// one by exactly one serial number.
TEST(DateTime, EveryDayRoundTrips) {
  // One below the first serial, so the check against Prev + 1 holds for 0001-01-01 without a
  // special case.
  TDateTime Prev = EncodeDate(1, 1, 1) - 1;
  int Failures = 0;
  // The failure limit is tested once per year, so the year in which it is reached still runs to
  // its end.
  for (int Y = 1; Y <= 9999 && Failures < 5; ++Y)
    for (int M = 1; M <= 12; ++M)
      for (int D = 1; D <= DaysInAMonth(Y, M); ++D) {
        TDateTime V = EncodeDate(Y, M, D);
        Ymd R = Decode(V);
        if (V != Prev + 1 || R.Y != Y || R.M != M || R.D != D) {
          ADD_FAILURE() << Y << "-" << M << "-" << D << " serial " << V;
          ++Failures;
        }
        // Updated even after a failure, so one wrong serial does not make every later day fail
        // too.
        Prev = V;
      }
}

TEST(DateTime, LastMillisecondStaysInItsDay) {
  const Ymd Days[] = {{1, 1, 1},     {1899, 12, 29}, {1899, 12, 30}, {1900, 2, 28},
                      {2000, 2, 29}, {2001, 12, 31}, {9999, 12, 31}, {1, 12, 31}};
  const TDateTime Last = EncodeTime(23, 59, 59, 999);
  for (const auto& D : Days) {
    TDateTime Day = EncodeDate(D.Y, D.M, D.D);
    // Negative days carry the time as the absolute value of the fraction.
    TDateTime V = ComposeDateTime(Day, Last);
    // For 1899-12-29 the day is -1 and V is about -1.99999999. Adding the time instead would give
    // a value just below 0, which decodes as 1899-12-30.
    EXPECT_EQ(V, Day >= 0 ? Day + Last : Day - Last);
    Ymd R = Decode(V);
    EXPECT_EQ(R.Y, D.Y);
    EXPECT_EQ(R.M, D.M);
    EXPECT_EQ(R.D, D.D) << D.Y;
    EXPECT_EQ(Hms(V), "23:59:59.999") << D.Y;
    TTimeStamp Ts = DateTimeToTimeStamp(V);
    EXPECT_EQ(Ts.Time, MSecsPerDay - 1);
    // A stamp in milliseconds is Date * MSecsPerDay + Time. The cast keeps the product in double,
    // as it reaches about 3.2e14 for the year 9999.
    EXPECT_EQ(TimeStampToMSecs(Ts), (static_cast<double>(Ts.Date) + 1) * MSecsPerDay - 1);
  }
}

TEST(DateTime, NegativeValuesCountTimeAsAbsoluteFraction) {
  // -1.25: the day before 1899-12-30, at 06:00.
  Ymd R = Decode(-1.25);
  EXPECT_EQ(R.Y, 1899);
  EXPECT_EQ(R.M, 12);
  EXPECT_EQ(R.D, 29);
  EXPECT_EQ(Hms(-1.25), "06:00:00.000");
  // -0.5 is 1899-12-30 12:00, the same moment as 0.5.
  EXPECT_EQ(Decode(-0.5).D, 30);
  EXPECT_EQ(Hms(-0.5), "12:00:00.000");
  // The whole part -2 selects 1899-12-28 and the fraction 0.75 counts forward from its midnight to
  // 18:00. Quarters are exact in binary, so the way back can be compared with ==.
  TTimeStamp Ts = DateTimeToTimeStamp(-2.75);
  EXPECT_EQ(Ts.Date, DateDelta - 2);
  EXPECT_EQ(Ts.Time, MSecsPerDay * 3 / 4);
  EXPECT_EQ(TimeStampToDateTime(Ts), -2.75);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -2.75), "1899-12-28 18:00");
}

TEST(DateTime, RoundingUpToMidnightMovesToTheNextDay) {
  // Less than half a millisecond before midnight rounds to the next day's start.
  TDateTime AlmostTwo = 2.0 - 0.4 / MSecsPerDay;
  // The whole part is still 1, which is 1899-12-31. Its time of 86399999.6 ms rounds to a full
  // day, and that must carry into the date instead of appearing as 24:00.
  Ymd R = Decode(AlmostTwo);
  EXPECT_EQ(R.Y, 1900);
  EXPECT_EQ(R.M, 1);
  EXPECT_EQ(R.D, 1);
  EXPECT_EQ(Hms(AlmostTwo), "00:00:00.000");
  // The same on the negative side: 1899-12-29 23:59:59.9996 becomes 1899-12-30 00:00.
  TDateTime NegAlmost = -1.0 - (1.0 - 0.4 / MSecsPerDay);
  // The whole part is -1 and the rounded time is a full day, so the carry goes up to day 0
  // although the value itself lies close to -2.
  TTimeStamp Ts = DateTimeToTimeStamp(NegAlmost);
  EXPECT_EQ(Ts.Date, DateDelta);
  EXPECT_EQ(Ts.Time, 0);
  // Half a millisecond less than that rounds down and stays in the day.
  EXPECT_EQ(Hms(2.0 - 0.6 / MSecsPerDay), "23:59:59.999");
}

TEST(DateTime, TimeStampsRoundTrip) {
  // The fixed seed gives the same random stamps on each run, so a failure can be repeated.
  std::mt19937_64 Rng(20240601);
  std::uniform_int_distribution<int32_t> Day(1, DateDelta + 2958465);
  std::uniform_int_distribution<int32_t> Ms(0, MSecsPerDay - 1);
  // The initializers put Time first and Date second. The listed stamps cover both ends of the
  // calendar and the midnights around day DateDelta, where the serial changes sign.
  std::vector<TTimeStamp> Stamps = {{0, 1},
                                    {MSecsPerDay - 1, 1},
                                    {0, DateDelta},
                                    {1, DateDelta},
                                    {MSecsPerDay - 1, DateDelta - 1},
                                    {MSecsPerDay - 1, DateDelta + 2958465},
                                    {12345678, 730120}};
  for (int I = 0; I < 20000; ++I) Stamps.push_back({Ms(Rng), Day(Rng)});
  for (const auto& Ts : Stamps) {
    TDateTime V = TimeStampToDateTime(Ts);
    TTimeStamp Back = DateTimeToTimeStamp(V);
    ASSERT_EQ(Back.Date, Ts.Date) << Ts.Date << "." << Ts.Time;
    ASSERT_EQ(Back.Time, Ts.Time) << Ts.Date << "." << Ts.Time;
    double MSecs = TimeStampToMSecs(Ts);
    TTimeStamp FromMs = MSecsToTimeStamp(MSecs);
    ASSERT_EQ(FromMs.Date, Ts.Date);
    ASSERT_EQ(FromMs.Time, Ts.Time);
  }
}

TEST(DateTime, BadTimeStampsAndValues) {
  const TTimeStamp BadStamps[] = {{-1, 1}, {MSecsPerDay, 1}, {0, 0}, {0, -5}};
  for (const auto& Ts : BadStamps) EXPECT_THROW(TimeStampToDateTime(Ts), EConvertError);
  const double BadMSecs[] = {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300};
  for (double M : BadMSecs) EXPECT_THROW(MSecsToTimeStamp(M), EConvertError) << M;
  // The last two values lie one day outside the valid serials, -693593 to 2958465.
  const double BadValues[] = {std::nan(""),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              1e10,
                              -1e10,
                              -693594.0,
                              2958466.0};
  for (double V : BadValues) {
    EXPECT_THROW(DateTimeToTimeStamp(V), EConvertError) << V;
    EXPECT_THROW(FormatDateTime("yyyy", V), EConvertError) << V;
    uint16_t Y, M, D;
    EXPECT_THROW(DecodeDate(V, Y, M, D), EConvertError) << V;
  }
  try {
    TimeStampToDateTime({-1, 5});
  } catch (const EConvertError& E) {
    // The message prints the date before the time, the reverse of the initializer's order.
    EXPECT_EQ(E.Message(), "'5.-1' is not a valid timestamp");
  }
}

TEST(DateTime, FormatDateTimePatterns) {
  TDateTime V = EncodeDate(2001, 12, 31) + EncodeTime(13, 45, 10, 250);
  // Year 7 has a negative serial, so the time must be composed, not added. The one-digit fields
  // show which patterns pad with zeros.
  TDateTime Early = ComposeDateTime(EncodeDate(7, 3, 4), EncodeTime(0, 5, 9, 5));
  struct Case {
    const char* Pattern;
    TDateTime Value;
    const char* Expected;
  };
  // An am/pm marker switches the hour to twelve-hour form even though it comes after it: 13
  // becomes 01 and midnight becomes 12. The output follows the marker's case, and characters that
  // are not pattern letters are copied.
  const Case Cases[] = {
      {"mm.dd.yyyy hh:nn:ss:", V, "12.31.2001 13:45:10:"},
      {"dd.mm.yyyy hh:nn:ss:", V, "31.12.2001 13:45:10:"},
      {"yyyy.dd.mm", V, "2001.31.12"},
      {"yyyy-mm-dd hh:nn:ss.zzz", Early, "0007-03-04 00:05:09.005"},
      {"d/m/yy h:n:s.z", Early, "4/3/07 0:5:9.5"},
      {"YYYY-MM-DD HH:NN", V, "2001-12-31 13:45"},
      {"hh:mm", V, "13:45"},  // m after an hour means minutes
      {"h:mm", Early, "0:05"},
      {"mm/dd", V, "12/31"},
      {"'at' hh \"o'clock\"", V, "at 13 o'clock"},
      {"'unterminated", V, "unterminated"},
      {"ddd dddd mmm mmmm", V, "Mon Monday Dec December"},
      {"hh am/pm", V, "01 pm"},
      {"h AM/PM", Early, "12 AM"},
      {"h a/p", V, "1 p"},
      {"yyyy-mm-dd", 0.0, "1899-12-30"},
      {"x[y]", V, "x[01]"},
      {"", V, ""},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(FormatDateTime(C.Pattern, C.Value), C.Expected) << C.Pattern;
}

TEST(DateTime, TextRoundTrip) {
  TDateTime V = EncodeDate(2001, 12, 31) + EncodeTime(13, 45, 10, 250);
  // Parts that are zero are left out: the time at midnight, the date on day 0, and the
  // milliseconds.
  EXPECT_EQ(DateTimeToStr(V), "2001-12-31 13:45:10.250");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2001, 12, 31)), "2001-12-31");
  EXPECT_EQ(DateTimeToStr(EncodeTime(8, 0, 1, 0)), "08:00:01");
  EXPECT_EQ(StrToDateTime(" 2001-12-31 13:45:10.250 "), V);
  // The digits after the point are a decimal fraction, so .25 means 250 ms, not 25.
  EXPECT_EQ(StrToDateTime("2001-12-31T13:45:10.25"), V);
  EXPECT_EQ(StrToDateTime("2001-12-31"), EncodeDate(2001, 12, 31));
  EXPECT_EQ(StrToDateTime("13:45"), EncodeTime(13, 45, 0, 0));
  EXPECT_EQ(StrToDateTime("1899-12-29 06:00"), -1.25);
  // Besides impossible values, the parser refuses slashes, a fourth fractional digit and anything
  // left over after a valid value.
  const char* Bad[] = {"",
                       "2001-02-29",
                       "2001-12-31 25:00",
                       "12:61",
                       "2001/12/31",
                       "2001-12-31 13:45:10.1234",
                       "2001-12-31x",
                       "abc",
                       "13:45:10 pm"};
  for (const char* B : Bad) EXPECT_THROW(StrToDateTime(B), EConvertError) << B;
}

TEST(DateTime, NowIsPlausible) {
  TDateTime N = Now();
  EXPECT_GT(N, EncodeDate(2020, 1, 1));
  EXPECT_LT(N, EncodeDate(2200, 1, 1));
  EXPECT_EQ(Date(), std::trunc(Date()));
  EXPECT_LT(Time(), 1.0);
  // Days of the week count from 1 for Sunday. The next check repeats this on a negative serial,
  // where a plain remainder could turn negative.
  EXPECT_EQ(DayOfWeek(EncodeDate(2001, 12, 31)), 2);  // a Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);
}
