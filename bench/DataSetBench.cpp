// The in-memory record store with rows of an integer and a 30-character string: time per
// row of filling (as the query fills it from a result), of walking it from the first record
// to the last through the fields, and of closing it.
#include <benchmark/benchmark.h>

#include "MemoryStore.h"

namespace ostrel::test {
namespace {

void Prepare(TMemoryStore& Store, int Rows) {
  Store.Table.Columns = {{"ID", ftInteger}, {"NAME", ftString, 30}};
  Store.Fill = [Rows](TMemoryStore& S) {
    // "name " and the row number in 25 digits: 30 characters, written without formatting
    // so that the figure is the store's.
    char Name[31] = "name 0000000000000000000000000";
    for (int I = 0; I < Rows; ++I) {
      char* Rec = S.AppendRow();
      S.SetSlotInteger(Rec, 0, I);
      for (int V = I, P = 29; V > 0 && P >= 5; V /= 10, --P)
        Name[P] = static_cast<char>('0' + V % 10);
      S.SetSlotText(Rec, 1, std::string_view(Name, 30));
    }
  };
}

// Reports the time per row of what the timed part of each iteration did to Rows rows.
void PerRow(benchmark::State& State, int Rows) {
  State.SetItemsProcessed(State.iterations() * Rows);
  State.counters["per_row"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * Rows,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Fill(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  for (auto _ : State) {
    TMemoryStore Store;
    Prepare(Store, Rows);
    Store.Open();
    State.PauseTiming();
    Store.Close();
    State.ResumeTiming();
  }
  PerRow(State, Rows);
}

void BM_Walk(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  TMemoryStore Store;
  Prepare(Store, Rows);
  Store.Open();
  TField* Id = Store.FieldByName("ID");
  TField* Name = Store.FieldByName("NAME");
  for (auto _ : State) {
    int64_t Sum = 0;
    size_t Chars = 0;
    for (Store.First(); !Store.Eof(); Store.Next()) {
      Sum += Id->AsInteger();
      Chars += Name->AsString().size();
    }
    benchmark::DoNotOptimize(Sum);
    benchmark::DoNotOptimize(Chars);
  }
  PerRow(State, Rows);
}

void BM_Close(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    TMemoryStore Store;
    Prepare(Store, Rows);
    Store.Open();
    State.ResumeTiming();
    Store.Close();
  }
  PerRow(State, Rows);
}

BENCHMARK(BM_Fill)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Close)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::test
