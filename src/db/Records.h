/// @file
/// A thin modern C++ way into an open dataset: range-for over its records, typed reads with
/// Get<T>("name") (NULL as std::nullopt through Get<std::optional<T>>), and date-times as
/// std::chrono time points. Nothing is copied: the range moves the dataset's own cursor and
/// every read goes to the field of the current record.
///
/// @verbatim
///   for (const TRecord& R : Records(Query))
///     std::cout << R.Get<int32_t>("id") << ' '
///               << R.Get<std::optional<std::string>>("name").value_or("-") << '\n';
/// @endverbatim
#pragma once

#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "DataSet.h"
#include "Fields.h"
#include "../rtl/SysUtils.h"

namespace ostrel {

/// A date-time of the dataset as a point in time, to the millisecond, without a time zone
/// (the server's date-times carry none; read it as the wall-clock time it shows).
using TSysMilliseconds = std::chrono::sys_time<std::chrono::milliseconds>;

/// The time point of a date-time value and back. Exact to the millisecond for every date
/// from 0001-01-01 to 9999-12-31, also before 1899-12-30, where a TDateTime counts the days
/// backwards but the time of day forwards.
inline TSysMilliseconds ToTimePoint(TDateTime Value) {
  // Days from 0001-01-01 (day 1) to 1970-01-01.
  constexpr int64_t UnixEpochDate = 719163;
  const TTimeStamp Stamp = DateTimeToTimeStamp(Value);
  return TSysMilliseconds(std::chrono::milliseconds(
      (static_cast<int64_t>(Stamp.Date) - UnixEpochDate) * 86400000 + Stamp.Time));
}

inline TDateTime FromTimePoint(TSysMilliseconds Value) {
  constexpr int64_t UnixEpochDate = 719163;
  const int64_t Ms = Value.time_since_epoch().count();
  int64_t Days = Ms / 86400000;
  int64_t Rest = Ms % 86400000;
  if (Rest < 0) {
    Rest += 86400000;
    --Days;
  }
  TTimeStamp Stamp;
  Stamp.Date = static_cast<int32_t>(Days + UnixEpochDate);
  Stamp.Time = static_cast<int32_t>(Rest);
  return TimeStampToDateTime(Stamp);
}

namespace records_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// The value of a field that is not NULL, as T.
template <typename T>
T ValueOf(const TField& F) {
  if constexpr (std::is_same_v<T, bool>)
    return F.AsBoolean();
  else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>) {
    const int32_t V = F.AsInteger();
    if constexpr (std::is_same_v<T, int16_t>) {
      if (V < INT16_MIN || V > INT16_MAX)
        throw EDatabaseError("Field '" + F.FieldName() + "': " + std::to_string(V) +
                             " does not fit a 16-bit integer");
    }
    return static_cast<T>(V);
  } else if constexpr (std::is_same_v<T, int64_t>)
    return F.AsLargeInt();
  else if constexpr (std::is_same_v<T, double>)
    return F.AsFloat();
  else if constexpr (std::is_same_v<T, std::string>)
    return F.AsString();
  else if constexpr (std::is_same_v<T, TSysMilliseconds>)
    return ToTimePoint(F.AsDateTime());
  else {
    static_assert(!std::is_same_v<T, std::string_view>,
                  "Get<std::string_view> would point into a temporary: read std::string");
    static_assert(std::is_same_v<T, void>,
                  "Get<T> reads bool, int16_t, int32_t, int64_t, double, std::string, "
                  "TSysMilliseconds and std::optional of each");
    return T{};
  }
}

}  // namespace records_detail

/// The current record of a dataset, read field by field.
class TRecord {
 public:
  explicit TRecord(TDataSet& DataSet) : FDataSet(&DataSet) {}

  /// The value of the field Name as T; std::optional<T> answers std::nullopt for NULL. A NULL
  /// read as a plain T raises EDatabaseError naming the field and telling how to read it; a
  /// missing field raises the dataset's own "Field not found" error.
  template <typename T>
  T Get(std::string_view Name) const {
    const TField& F = *FDataSet->FieldByName(Name);
    if constexpr (records_detail::IsOptional<T>::value) {
      if (F.IsNull()) return std::nullopt;
      return records_detail::ValueOf<typename T::value_type>(F);
    } else {
      if (F.IsNull())
        throw EDatabaseError("Field '" + F.FieldName() + "' of " + FDataSet->Name() +
                             " is NULL; read it as std::optional to receive NULL as std::nullopt");
      return records_detail::ValueOf<T>(F);
    }
  }

  bool IsNull(std::string_view Name) const { return FDataSet->FieldByName(Name)->IsNull(); }
  TField& Field(std::string_view Name) const { return *FDataSet->FieldByName(Name); }
  TDataSet& DataSet() const { return *FDataSet; }
  /// The record's number in the dataset (from 1), as RecNo.
  int RecNo() const { return FDataSet->RecNo(); }

 private:
  friend class TRecordRange;
  TRecord() = default;
  TDataSet* FDataSet = nullptr;
};

/// The records of an open dataset, first to last, for range-for. Beginning moves the
/// dataset to its first record; each step is Next. The dataset's cursor is the range's
/// position, so the dataset must not be moved or closed by the loop's body.
class TRecordRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = const TRecord*;
    using reference = const TRecord&;

    iterator() = default;
    explicit iterator(TDataSet* DataSet) : FRecord(*DataSet) {}
    iterator(const iterator&) = default;
    iterator& operator=(const iterator&) = default;
    const TRecord& operator*() const { return FRecord; }
    const TRecord* operator->() const { return &FRecord; }
    iterator& operator++() {
      FRecord.DataSet().Next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return FRecord.DataSet().Eof(); }

   private:
    TRecord FRecord;
  };

  explicit TRecordRange(TDataSet& DataSet) : FDataSet(&DataSet) {}
  /// Raises EDatabaseError (the dataset's own) when the dataset is not open.
  iterator begin() const {
    FDataSet->First();
    return iterator(FDataSet);
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  TDataSet* FDataSet;
};

inline TRecordRange Records(TDataSet& DataSet) {
  return TRecordRange(DataSet);
}

}  // namespace ostrel
