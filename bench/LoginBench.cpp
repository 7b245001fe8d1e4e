// The server's users check: what a login costs for a known and for an unknown name, side
// by side, in a file of plain passwords and in one that also holds a costly crypt(3) hash
// ($6$rounds=100000). An unknown name should cost what the file's dearest entry costs.
#include <benchmark/benchmark.h>
#include <crypt.h>

#include <string>

#include "Users.h"

namespace {

using ostrel::server::UserTable;

const UserTable& PlainFile() {
  static const UserTable t = UserTable::Parse("alice:alice-password\nbob:bob-password\n", "plain");
  return t;
}

const UserTable& HashedFile() {
  static const UserTable t = [] {
    crypt_data data{};
    std::string dear = crypt_r("carol-password", "$6$rounds=100000$benchsalt$", &data);
    return UserTable::Parse("alice:alice-password\ncarol:" + dear + "\n", "hashed");
  }();
  return t;
}

void Check(benchmark::State& state, const UserTable& t, const char* user, const char* pw) {
  for (auto _ : state) benchmark::DoNotOptimize(t.Check(user, pw));
}

BENCHMARK_CAPTURE(Check, plain_file_known, PlainFile(), "alice", "wrong")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, plain_file_unknown, PlainFile(), "nobody", "wrong")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, hashed_file_known_plain, HashedFile(), "alice", "wrong")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, hashed_file_known_hashed, HashedFile(), "carol", "wrong")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, hashed_file_unknown, HashedFile(), "nobody", "wrong")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
