// The stored value of a fetched datetime or smalldatetime: milliseconds of the time stamp
// (TimeStampToMSecs), in integer arithmetic. The value has always been built by cracking
// the value with the library (cs_dt_crack: the 1/300 s ticks rounded to milliseconds as
// (ticks * 1000 + 150) / 300), encoding the day and the time of day and joining them as a
// time stamp; for the values a server sends that is exactly this sum. Internal to the unit.
#pragma once

#include <cstdint>

#include "../client/Cstypes.h"
#include "../rtl/SysUtils.h"

namespace ostrel::datetime {

// Days from 0001-01-01 (time stamp day 1) to 1900-01-01, the day 0 of the wire.
constexpr int64_t kStampDay1900 = DateDelta + 2;
constexpr int32_t kFirstDay = -53690;   // 1753-01-01
constexpr int32_t kLastDay = 2958463;   // 9999-12-31
constexpr uint32_t kTicksPerDay = 25920000;

inline double StampMSecs(int64_t Days, int64_t MSecs) {
  return static_cast<double>(Days + kStampDay1900) * MSecsPerDay + static_cast<double>(MSecs);
}

// False for a value outside what a server sends (the caller then cracks it the long way,
// which reports what is wrong with it).
inline bool DateTimeMSecs(const CS_DATETIME& V, double& Out) {
  if (V.dtdays < kFirstDay || V.dtdays > kLastDay || V.dttime < 0 ||
      static_cast<uint32_t>(V.dttime) >= kTicksPerDay)
    return false;
  const int64_t Ticks = V.dttime;
  Out = StampMSecs(V.dtdays, Ticks / 300 * 1000 + (Ticks % 300 * 1000 + 150) / 300);
  return true;
}

inline bool DateTime4MSecs(const CS_DATETIME4& V, double& Out) {
  if (V.minutes >= 1440) return false;
  Out = StampMSecs(V.days, int64_t{V.minutes} * 60000);
  return true;
}

}  // namespace ostrel::datetime
