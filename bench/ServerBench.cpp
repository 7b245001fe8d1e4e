// The server under load, measured from outside with hand-made TDS, against the project's
// server started through the test fixture. Three reports, each side by side in one run:
//
//   batch   the server's CPU time (its process clock) and the wall time of batches of 1,000 and
//           20,000 inserts (one per line, no separators; in autocommit and in one
//           transaction) with their ratio, and of batches that were quadratic to split:
//           200,000 "select 1;", "select 1" + 8,000 "union all select 1";
//   memory  the server's resident memory before, at its peak (VmHWM) and after one request
//           of 10 MB and of 50 MB, for three shapes (one multi-row insert, one long
//           literal, many short statements), each on a fresh server;
//   slots   a login while 1,000 idle sockets are open: whether it gets through, and how
//           long it takes.
//
//   bench_server [batch] [memory] [slots] [--repeat K] [--mb N] [--timeout S]
//     (default: all three; K = 3 runs of each batch, the best kept; memory for 10 and 50 MB
//     requests, or N MB only; S = 300 seconds of waiting for a reply before giving up)
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawTds.h"
#include "TestServer.h"

namespace ostrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using ostrel::test::LanguageToken;
using ostrel::test::LastDoneStatus;
using ostrel::test::RawClient;
using ostrel::test::TestServer;
using ostrel::test::TestServerOptions;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU seconds of a process, all its threads (those ended included), to the nanosecond.
double CpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A VmRSS / VmHWM figure of a process, in MB.
double StatusMb(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
  return -1;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string Inserts(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "insert into t values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')\n";
  return out;
}

struct Cost {
  double cpu = 0, wall = 0;
  int done = -1;  // the last DONE status
};

// Sends one batch and reads its reply; the best of `repeat` runs.
Cost RunBatch(const TestServer& srv, RawClient& c, const std::string& batch, int repeat) {
  Cost best{1e30, 1e30, -1};
  for (int r = 0; r < repeat; ++r) {
    double cpu0 = CpuSeconds(srv.Pid());
    auto start = Clock::now();
    c.SendMessage(ostrel::server::kPacketNormal, LanguageToken(batch));
    std::string reply = c.ReadReply(600000);
    Cost k{CpuSeconds(srv.Pid()) - cpu0, Seconds(start), LastDoneStatus(reply)};
    best.cpu = std::min(best.cpu, k.cpu);
    best.wall = std::min(best.wall, k.wall);
    best.done = k.done;
  }
  return best;
}

void BatchReport(int repeat) {
  TestServerOptions o;
  o.SeedSql = "create table t (a int, b varchar(20))";
  TestServer srv(o);
  RawClient c(srv.Port());
  c.Login(srv.User(), srv.Password());
  std::printf("batch (best of %d; server CPU time of its process, wall clock at the client)\n",
              repeat);
  for (bool tran : {false, true}) {
    auto wrap = [&](const std::string& b) {
      return tran ? "begin tran\n" + b + "commit tran\n" : b;
    };
    Cost small = RunBatch(srv, c, wrap(Inserts(1000)), repeat);
    Cost large = RunBatch(srv, c, wrap(Inserts(20000)), repeat);
    const char* how = tran ? "in one transaction" : "autocommit";
    std::printf("  1,000 inserts, %-18s cpu %8.3f s  wall %8.3f s\n", how, small.cpu, small.wall);
    std::printf("  20,000 inserts, %-17s cpu %8.3f s  wall %8.3f s\n", how, large.cpu, large.wall);
    std::printf("  ratio 20,000 : 1,000 (%s)   cpu %6.1f    wall %6.1f   (linear: 20)\n", how,
                large.cpu / std::max(small.cpu, 1e-3), large.wall / std::max(small.wall, 1e-3));
  }
  Cost sel = RunBatch(srv, c, Repeat("select 1;", 200000), 1);
  std::printf("  200,000 \"select 1;\"               cpu %8.3f s  wall %8.3f s\n", sel.cpu,
              sel.wall);
  Cost uni = RunBatch(srv, c, "select 1" + Repeat(" union all select 1", 8000), 1);
  std::printf(
      "  select 1 + 8,000 union all select 1 cpu %8.3f s  wall %8.3f s  (SQLite refuses "
      "over 500 terms: DONE status 0x%x)\n",
      uni.cpu, uni.wall, uni.done);
  Cost mb = RunBatch(srv, c, Repeat("select 1\n", 116508), 1);
  std::printf("  1 MB of \"select 1\" lines            cpu %8.3f s  wall %8.3f s\n", mb.cpu,
              mb.wall);
}

void MemoryReport(const std::vector<size_t>& sizes, int timeoutSeconds) {
  struct Shape {
    const char* what;
    std::string (*make)(size_t bytes);
  };
  const Shape shapes[] = {
      {"one multi-row insert",
       [](size_t n) { return "insert into t values " + Repeat("(1,'x'),", n / 8) + "(1,'x')"; }},
      {"one long literal", [](size_t n) { return "select '" + std::string(n - 10, 'x') + "'"; }},
      {"short statements",
       [](size_t n) {
         return "begin tran\n" + Repeat("insert into t values (1,'x')\n", n / 29) + "rollback tran";
       }},
  };
  std::printf("memory (server RSS in MB: before / peak / after the request)\n");
  for (size_t mb : sizes) {
    for (const Shape& s : shapes) {
      TestServerOptions o;
      o.SeedSql = "create table t (a int, b varchar(20))";
      TestServer srv(o);
      RawClient c(srv.Port());
      c.Login(srv.User(), srv.Password());
      std::string batch = s.make(mb << 20);
      double before = StatusMb(srv.Pid(), "VmRSS:");
      auto start = Clock::now();
      c.SendMessage(ostrel::server::kPacketNormal, LanguageToken(batch));
      std::string outcome;
      try {
        char done[32];
        std::snprintf(done, sizeof done, "DONE 0x%x",
                      LastDoneStatus(c.ReadReply(timeoutSeconds * 1000)));
        outcome = done;
      } catch (const std::exception&) {
        outcome = "no reply within " + std::to_string(timeoutSeconds) + " s";
      }
      double seconds = Seconds(start);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request's clean-up
      std::printf("  %2zu MB %-22s %7.0f / %7.0f / %7.0f   %6.1f s  %s\n", mb, s.what, before,
                  StatusMb(srv.Pid(), "VmHWM:"), StatusMb(srv.Pid(), "VmRSS:"), seconds,
                  outcome.c_str());
    }
  }
}

void SlotsReport() {
  TestServer srv;
  std::vector<std::unique_ptr<RawClient>> idle;
  auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<RawClient>(srv.Port()));
  std::printf("slots\n  1,000 idle sockets opened in %.2f s\n", Seconds(start));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  start = Clock::now();
  bool ok = false;
  try {
    RawClient c(srv.Port());
    std::string reply = c.Login(srv.User(), srv.Password());
    ok = reply.size() > 3 && static_cast<uint8_t>(reply[0]) == 0xAD && reply[3] == 5;
  } catch (const std::exception&) {
  }
  std::printf("  a login while they are open: %s after %.3f s\n", ok ? "succeeded" : "FAILED",
              Seconds(start));
}

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
  using namespace ostrel::bench;
  int repeat = 3, timeout = 300;
  std::vector<size_t> sizes = {10, 50};
  bool batch = false, memory = false, slots = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "batch")
      batch = true;
    else if (a == "memory")
      memory = true;
    else if (a == "slots")
      slots = true;
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--mb" && i + 1 < argc)
      sizes = {static_cast<size_t>(std::max(1, std::atoi(argv[++i])))};
    else if (a == "--timeout" && i + 1 < argc)
      timeout = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr,
                   "usage: bench_server [batch] [memory] [slots] [--repeat K] [--mb N] "
                   "[--timeout S]\n");
      return 2;
    }
  }
  if (!batch && !memory && !slots) batch = memory = slots = true;
  try {
    if (batch) BatchReport(repeat);
    if (memory) MemoryReport(sizes, timeout);
    if (slots) SlotsReport();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
