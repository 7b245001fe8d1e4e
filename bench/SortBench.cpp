// The sort and search benchmark over the record store (filled through the test descendant
// that the dataset tests use): each figure is a ratio of two timings taken side by side in
// one run, on the same records:
//   integer sort     SortOn of an integer field  /  std::sort of the same record pointers
//                    with a direct comparator (null byte, then the 32-bit value)
//   text sort        SortOn of a text field, case-insensitive  /  std::sort of the same
//                    pointers comparing with the same ICU collator ("ru", secondary)
//   binary Locate    microseconds per Locate on the sorted integer field (bisection)
//   sequential       Locate of a value that no record holds (every record compared)  /
//                    a plain loop over the same records comparing the 32-bit value
// Each timing is taken --repeat times; the report gives the median, the smallest and the
// largest ratio.
//
//   bench_sort [--rows N] [--repeat K]
#include <unicode/ucol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryStore.h"

namespace ostrel::test {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

struct TStats {
  double Median, Min, Max;
};

TStats StatsOf(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return {V[V.size() / 2], V.front(), V.back()};
}

// Rows of a random integer (about four rows per value) and a random word of mixed case
// in Latin and Cyrillic letters.
void Prepare(TMemoryStore& Store, int Rows) {
  Store.Table.Columns = {{"I", ftInteger}, {"T", ftString, 24}};
  Store.Fill = [Rows](TMemoryStore& S) {
    std::mt19937 Random(42);
    static const char* Letters[] = {"a", "B", "c", "D", "e", "F", "é", "É", "ж",
                                    "Ж", "я", "Я", "ё", "Ё", "z", "Q", "o", "п"};
    const int Range = std::max(Rows / 4, 1);
    std::string Word;
    for (int I = 0; I < Rows; ++I) {
      char* Rec = S.AppendRow();
      S.SetSlotInteger(Rec, 0, static_cast<int32_t>(Random() % static_cast<unsigned>(Range)));
      Word.clear();
      const int Length = 4 + static_cast<int>(Random() % 8);
      for (int C = 0; C < Length; ++C) Word += Letters[Random() % std::size(Letters)];
      S.SetSlotText(Rec, 1, Word);
    }
  };
}

int Run(int Rows, int Repeat) {
  TMemoryStore Store;
  Prepare(Store, Rows);
  Store.Open();
  const int32_t IntOffset = Store.FieldOffsets[1];
  const int32_t TextOffset = Store.FieldOffsets[2];
  std::mt19937 Random(7);

  UErrorCode Status = U_ZERO_ERROR;
  UCollator* Coll = ucol_open("ru", &Status);
  ucol_setStrength(Coll, UCOL_SECONDARY);
  if (U_FAILURE(Status)) {
    std::fprintf(stderr, "bench_sort: no ICU collator: %s\n", u_errorName(Status));
    return 1;
  }

  std::vector<double> IntRatios, TextRatios, BinaryMicros, SeqRatios;
  std::vector<double> IntOwn, IntStd, TextOwn, TextStd, SeqOwn, SeqPlain;
  std::vector<char*> Shuffled = Store.RecordList;
  for (int R = 0; R < Repeat; ++R) {
    std::shuffle(Shuffled.begin(), Shuffled.end(), Random);

    // Integer key.
    Store.RecordList = Shuffled;
    auto Start = Clock::now();
    Store.SortOn("I", {});
    const double Own = Seconds(Start);
    std::vector<char*> Copy = Shuffled;
    Start = Clock::now();
    std::sort(Copy.begin(), Copy.end(), [IntOffset](const char* A, const char* B) {
      const char* SA = A + IntOffset;
      const char* SB = B + IntOffset;
      if ((SA[0] != 0) != (SB[0] != 0)) return SB[0] != 0;
      return LoadUnaligned<int32_t>(SA + 1) < LoadUnaligned<int32_t>(SB + 1);
    });
    const double Std = Seconds(Start);
    IntOwn.push_back(Own);
    IntStd.push_back(Std);
    IntRatios.push_back(Own / Std);

    // Binary Locate on the sorted integer key, values that are present.
    Store.SetSorted(true);
    Store.SetDoBinaryLocate(true);
    const int Calls = 100'000;
    std::vector<int32_t> Keys(Calls);
    for (int32_t& K : Keys)
      K = LoadUnaligned<int32_t>(Store.RecordList[Random() % Store.RecordList.size()] + IntOffset +
                                 1);
    int Found = 0;
    Start = Clock::now();
    for (int32_t K : Keys) Found += Store.Locate("I", K, {}) ? 1 : 0;
    BinaryMicros.push_back(Seconds(Start) / Calls * 1e6);
    if (Found != Calls || !Store.LastLocateWasBinary()) {
      std::fprintf(stderr, "bench_sort: binary Locate found %d of %d\n", Found, Calls);
      return 1;
    }

    // Sequential Locate of an absent value against a plain loop over the same records.
    Store.SetSorted(false);
    Store.RecordList = Shuffled;
    Store.First();
    const int32_t Absent = -1;
    Start = Clock::now();
    const bool Hit = Store.Locate("I", Absent, {});
    const double SeqTime = Seconds(Start);
    Start = Clock::now();
    int Index = -1;
    for (size_t I = 0; I < Store.RecordList.size(); ++I) {
      const char* Slot = Store.RecordList[I] + IntOffset;
      if (Slot[0] != 0 && LoadUnaligned<int32_t>(Slot + 1) == Absent) {
        Index = static_cast<int>(I);
        break;
      }
    }
    const double PlainTime = Seconds(Start);
    if (Hit || Index >= 0 || Store.LastLocateWasBinary()) {
      std::fprintf(stderr, "bench_sort: the sequential Locate found an absent value\n");
      return 1;
    }
    SeqOwn.push_back(SeqTime);
    SeqPlain.push_back(PlainTime);
    SeqRatios.push_back(SeqTime / PlainTime);

    // Case-insensitive text key.
    Store.RecordList = Shuffled;
    Start = Clock::now();
    Store.SortOn("T", {btcoCaseInsensitive});
    const double OwnText = Seconds(Start);
    Copy = Shuffled;
    Start = Clock::now();
    std::sort(Copy.begin(), Copy.end(), [Coll, TextOffset](const char* A, const char* B) {
      const char* SA = A + TextOffset;
      const char* SB = B + TextOffset;
      if ((SA[0] != 0) != (SB[0] != 0)) return SB[0] != 0;
      UErrorCode S = U_ZERO_ERROR;
      return ucol_strcollUTF8(Coll, SA + 1, -1, SB + 1, -1, &S) == UCOL_LESS;
    });
    const double StdText = Seconds(Start);
    TextOwn.push_back(OwnText);
    TextStd.push_back(StdText);
    TextRatios.push_back(OwnText / StdText);
  }
  ucol_close(Coll);

  auto Line = [](const char* What, const std::vector<double>& Ratios, const char* Target) {
    const TStats S = StatsOf(Ratios);
    std::printf("%-38s %8.3f  (min %.3f, max %.3f)  target %s\n", What, S.Median, S.Min, S.Max,
                Target);
  };
  auto Times = [](const char* What, const std::vector<double>& A, const std::vector<double>& B) {
    std::printf("  %-36s %8.1f ms  vs %8.1f ms (medians)\n", What, StatsOf(A).Median * 1e3,
                StatsOf(B).Median * 1e3);
  };
  std::printf("rows %d, repetitions %d\n", Rows, Repeat);
  Line("integer sort / std::sort", IntRatios, "<= 2");
  Times("SortOn / std::sort", IntOwn, IntStd);
  Line("text sort (nocase) / std::sort + ICU", TextRatios, "<= 3");
  Times("SortOn / std::sort", TextOwn, TextStd);
  Line("binary Locate, us per call", BinaryMicros, "<= 2");
  Line("sequential Locate / plain loop", SeqRatios, "<= 1.2");
  Times("Locate / loop", SeqOwn, SeqPlain);
  return 0;
}

// A whole positive number no larger than Max; false otherwise.
bool ParseCount(std::string_view Text, int Max, int& Out) {
  if (Text.empty() || Text.size() > 9) return false;
  int V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    V = V * 10 + (C - '0');
  }
  if (V < 1 || V > Max) return false;
  Out = V;
  return true;
}

}  // namespace
}  // namespace ostrel::test

int main(int Argc, char** Argv) {
  int Rows = 1'000'000, Repeat = 5;
  for (int I = 1; I < Argc; ++I) {
    const std::string_view A = Argv[I];
    const bool HasValue = I + 1 < Argc;
    if (A == "--rows" && HasValue && ostrel::test::ParseCount(Argv[I + 1], 50'000'000, Rows)) {
      ++I;
    } else if (A == "--repeat" && HasValue && ostrel::test::ParseCount(Argv[I + 1], 1000, Repeat)) {
      ++I;
    } else {
      std::fprintf(A == "--help" ? stdout : stderr,
                   "usage: bench_sort [--rows N] [--repeat K]\n"
                   "  --rows N    records in the store (default 1000000)\n"
                   "  --repeat K  measured runs of each timing (default 5)\n");
      return A == "--help" ? 0 : 2;
    }
  }
  try {
    return ostrel::test::Run(Rows, Repeat);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_sort: %s\n", E.what());
    return 1;
  }
}
