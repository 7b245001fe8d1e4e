// The message check against the project's server: one reply carrying N error messages
// before its DONE, for a small and a large N side by side; prints the time of each
// execution (the check collects and raises all N) and the ratio of the time per message.
// A linear check keeps that ratio near 1.
//
//   bench_messages [--small N] [--large N] [--repeat K]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestServer.h"
#include "connect/SybConnect.h"

using namespace ostrel;

namespace {

std::string Rule(int N) {
  return "{\"match\": \"m" + std::to_string(N) + "\", \"reply\": [{\"repeat\": " +
         std::to_string(N) +
         ", \"tokens\": [{\"message\": {\"number\": 50000, \"severity\": 16, \"text\": "
         "\"an error of the batch\"}}]}, {\"done\": {\"error\": true}}]}";
}

// Seconds of one execution of the reply of N messages; checks that all N were raised.
double Run(TSybConnect& Conn, int N) {
  TSybQuery Q(nullptr);
  Q.SetDatabaseName(Conn.DatabaseName());
  Q.SQL()->SetText("m" + std::to_string(N));
  const auto T0 = std::chrono::steady_clock::now();
  size_t Lines = 0;
  try {
    Q.ExecSQL();
  } catch (const Exception& E) {
    Lines = static_cast<size_t>(std::count(E.Message().begin(), E.Message().end(), '\n')) + 1;
  }
  const auto T1 = std::chrono::steady_clock::now();
  if (Lines != static_cast<size_t>(N)) {
    std::fprintf(stderr, "bench_messages: %zu of %d messages raised\n", Lines, N);
    std::exit(1);
  }
  return std::chrono::duration<double>(T1 - T0).count();
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int Small = 10000, Large = 40000, Repeat = 3;
  for (int I = 1; I + 1 < argc; I += 2) {
    if (!std::strcmp(argv[I], "--small")) Small = std::atoi(argv[I + 1]);
    else if (!std::strcmp(argv[I], "--large")) Large = std::atoi(argv[I + 1]);
    else if (!std::strcmp(argv[I], "--repeat")) Repeat = std::atoi(argv[I + 1]);
  }
  test::TestServerOptions O;
  O.ScriptJson = "{\"rules\": [" + Rule(Small) + ", " + Rule(Large) + "]}";
  test::TestServer Server(O);
  TSybConnect Conn(nullptr);
  Conn.SetServerName(Server.ServerName());
  Conn.SetUserName(Server.User());
  Conn.SetPassword(Server.Password());
  Conn.Connect();
  Run(Conn, Small);  // warm-up
  std::vector<double> S, L;
  for (int R = 0; R < Repeat; ++R) {
    S.push_back(Run(Conn, Small));
    L.push_back(Run(Conn, Large));
  }
  const double MS = Median(S), ML = Median(L);
  std::printf("messages %6d: %8.3f s (%.2f us per message)\n", Small, MS, MS / Small * 1e6);
  std::printf("messages %6d: %8.3f s (%.2f us per message)\n", Large, ML, ML / Large * 1e6);
  std::printf("time per message, large / small: %.2f (1 is linear, %.0f quadratic)\n",
              (ML / Large) / (MS / Small), static_cast<double>(Large) / Small);
  return 0;
}
