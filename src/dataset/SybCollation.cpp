// The dataset's collators over ICU: opened once per process, cloned per dataset.
#include "dataset/SybCollation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dataset/SybDataSetConsts.h"
#include "db/DBTypes.h"

namespace ostrel {

namespace {

// The locale ID of the process's collation settings, or "" for the root locale.
std::string ProcessCollationLocale() {
  const char* Names[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  for (const char* Name : Names) {
    const char* Value = std::getenv(Name);
    if (Value == nullptr || *Value == '\0') continue;
    const std::string Id(Value);
    if (Id == "C" || Id == "POSIX" || Id.rfind("C.", 0) == 0) return std::string();
    // ICU reads POSIX IDs ("de_DE.UTF-8@euro"); canonicalise to its own form.
    char Canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode Status = U_ZERO_ERROR;
    uloc_canonicalize(Id.c_str(), Canonical, sizeof Canonical - 1, &Status);
    if (U_FAILURE(Status)) return std::string();
    return Canonical;
  }
  return std::string();
}

// The process-wide collators: opened once, only ever cloned.
struct TMasters {
  UCollator* Insensitive = nullptr;
  UCollator* Sensitive = nullptr;
  std::string SensitiveName;
  UErrorCode Status = U_ZERO_ERROR;
  std::mutex CloneLock;
};

TMasters& Masters() {
  static TMasters* M = [] {
    auto* Result = new TMasters;
    UErrorCode Status = U_ZERO_ERROR;
    Result->Insensitive = ucol_open("ru", &Status);
    if (U_SUCCESS(Status)) ucol_setStrength(Result->Insensitive, UCOL_SECONDARY);
    const std::string Locale = ProcessCollationLocale();
    if (U_SUCCESS(Status)) Result->Sensitive = ucol_open(Locale.c_str(), &Status);
    if (U_SUCCESS(Status)) {
      ucol_setStrength(Result->Sensitive, UCOL_IDENTICAL);
      UErrorCode NameStatus = U_ZERO_ERROR;
      const char* Name = ucol_getLocaleByType(Result->Sensitive, ULOC_ACTUAL_LOCALE, &NameStatus);
      Result->SensitiveName = U_SUCCESS(NameStatus) && Name != nullptr ? Name : "root";
      if (Result->SensitiveName.empty()) Result->SensitiveName = "root";
    }
    Result->Status = Status;
    return Result;
  }();
  return *M;
}

UCollator* CloneOf(const UCollator* Master) {
  UErrorCode Status = U_ZERO_ERROR;
  UCollator* Clone = ucol_clone(Master, &Status);
  if (U_FAILURE(Status) || Clone == nullptr)
    DatabaseErrorFmt(sybdatasetconsts::SNoCollator, {u_errorName(Status)});
  return Clone;
}

int Sign(UCollationResult R) {
  return R == UCOL_LESS ? -1 : (R == UCOL_GREATER ? 1 : 0);
}

int32_t ToLength(size_t Length) {
  return Length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(Length);
}

}  // namespace

TBTCollators::TBTCollators() {
  TMasters& M = Masters();
  if (U_FAILURE(M.Status)) DatabaseErrorFmt(sybdatasetconsts::SNoCollator, {u_errorName(M.Status)});
  std::lock_guard<std::mutex> Guard(M.CloneLock);
  FInsensitive = CloneOf(M.Insensitive);
  try {
    FSensitive = CloneOf(M.Sensitive);
  } catch (...) {
    ucol_close(FInsensitive);
    throw;
  }
}

TBTCollators::~TBTCollators() {
  ucol_close(FInsensitive);
  ucol_close(FSensitive);
}

std::string TBTCollators::SensitiveLocaleName() {
  return Masters().SensitiveName;
}

int TBTCollators::Compare(const char* A, size_t ALength, const char* B, size_t BLength,
                          bool CaseInsensitive) const {
  UErrorCode Status = U_ZERO_ERROR;
  const UCollationResult R = ucol_strcollUTF8(CaseInsensitive ? FInsensitive : FSensitive, A,
                                              ToLength(ALength), B, ToLength(BLength), &Status);
  if (U_FAILURE(Status))
    DatabaseErrorFmt(sybdatasetconsts::SCollationFailed, {u_errorName(Status)});
  return Sign(R);
}

void TBTCollators::AppendSortKey(std::string& Key, const char* Text, size_t Length,
                                 bool CaseInsensitive) {
  // The text as UTF-16, ill-formed sequences as U+FFFD as the comparison reads them.
  UErrorCode Status = U_ZERO_ERROR;
  int32_t WideLength = 0;
  if (FWide.size() < Length + 1) FWide.resize(Length + 1);
  u_strFromUTF8WithSub(FWide.data(), ToLength(FWide.size()), &WideLength, Text, ToLength(Length),
                       0xFFFD, nullptr, &Status);
  if (U_FAILURE(Status))
    DatabaseErrorFmt(sybdatasetconsts::SCollationFailed, {u_errorName(Status)});
  const UCollator* Coll = CaseInsensitive ? FInsensitive : FSensitive;
  const size_t Start = Key.size();
  Key.resize(Start + static_cast<size_t>(WideLength) * 4 + 16);
  int32_t Needed =
      ucol_getSortKey(Coll, FWide.data(), WideLength,
                      reinterpret_cast<uint8_t*>(Key.data() + Start), ToLength(Key.size() - Start));
  if (static_cast<size_t>(Needed) > Key.size() - Start) {
    Key.resize(Start + static_cast<size_t>(Needed));
    Needed = ucol_getSortKey(Coll, FWide.data(), WideLength,
                             reinterpret_cast<uint8_t*>(Key.data() + Start), Needed);
  }
  if (Needed <= 0) DatabaseErrorFmt(sybdatasetconsts::SCollationFailed, {"sort key"});
  // Needed counts the terminating zero byte.
  Key.resize(Start + static_cast<size_t>(Needed));
}

size_t Utf8PrefixBytes(const char* Text, size_t Length, size_t Chars) {
  size_t Count = 0;
  for (size_t I = 0; I < Length; ++I) {
    if ((static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80) {
      if (Count == Chars) return I;
      ++Count;
    }
  }
  return Length;
}

size_t Utf8Length(const char* Text, size_t Length) {
  size_t Count = 0;
  for (size_t I = 0; I < Length; ++I)
    if ((static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80) ++Count;
  return Count;
}

}  // namespace ostrel
