// The write load on the project's server: many clients at once, each on its own
// connection and thread, each sending single-row inserts (autocommit) as fast as the
// server acknowledges them. The report gives the inserts acknowledged, the rows the table
// holds afterwards (the two must agree), the lock timeouts (message 12205) and other
// errors, the wall time, and the server's resident memory before the load, at its peak
// and after the clients have gone.
//
//   bench_write_load [--clients N] [--inserts M] [--rounds K]
//
// With several rounds the same server takes the load again, so that memory that stays
// after the clients have gone shows whether it is kept for reuse or lost.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CtClient.h"
#include "TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/PID/status in kB (VmRSS, VmHWM), or -1.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

bool ParseCount(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < 1 || v > 100000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 500, inserts = 100, rounds = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    int* target = a == "--clients"   ? &clients
                  : a == "--inserts" ? &inserts
                  : a == "--rounds"  ? &rounds
                                     : nullptr;
    if (target == nullptr || i + 1 >= argc || !ParseCount(argv[++i], *target)) {
      std::fprintf(stderr, "usage: bench_write_load [--clients N] [--inserts M] [--rounds K]\n");
      return 2;
    }
  }
  try {
    ostrel::test::TestServerOptions o;
    o.SeedSql = "create table load_rows (client int not null, n int not null, note varchar(40))";
    o.ExtraArgs = {"--max-clients", std::to_string(clients + 10)};
    ostrel::test::TestServer srv(o);
    const long rssBefore = StatusKb(srv.Pid(), "VmRSS");

    std::atomic<long> acknowledged{0}, lockTimeouts{0}, otherErrors{0}, loginFailures{0};
    long rssConnected = 0, rssPeak = 0, rssAfter = 0;
    double seconds = 0;
    for (int round = 1; round <= rounds; ++round) {
      std::atomic<int> ready{0};
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
          ostrel::test::CtClient client;
          bool in = client.Connect(srv.ServerName(), srv.User(), srv.Password()) == CS_SUCCEED;
          if (!in) ++loginFailures;
          ++ready;
          while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (!in) return;
          for (int n = 0; n < inserts; ++n) {
            client.ClearMessages();
            bool ok = false;
            auto rs = client.Run("insert into load_rows values (" + std::to_string(c) + ", " +
                                     std::to_string(n) + ", 'client " + std::to_string(c) + "')",
                                 &ok);
            bool done = ok && !rs.empty() && rs[0].type == CS_CMD_SUCCEED;
            if (done) {
              ++acknowledged;
              continue;
            }
            bool timeout = false;
            for (const auto& m : client.serverMessages) timeout |= m.number == 12205;
            ++(timeout ? lockTimeouts : otherErrors);
          }
        });
      }
      while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      rssConnected = StatusKb(srv.Pid(), "VmRSS");
      // The peak: the kernel's high-water mark, and samples taken meanwhile.
      std::atomic<long> sampledPeak{rssConnected};
      std::atomic<bool> sampling{true};
      std::thread sampler([&] {
        while (sampling.load()) {
          sampledPeak = std::max(sampledPeak.load(), StatusKb(srv.Pid(), "VmRSS"));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      auto start = Clock::now();
      go = true;
      for (auto& t : threads) t.join();
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // sessions end
      sampling = false;
      sampler.join();
      rssPeak = std::max(sampledPeak.load(), StatusKb(srv.Pid(), "VmHWM"));
      rssAfter = StatusKb(srv.Pid(), "VmRSS");

      if (rounds > 1)
        std::printf("round %d: server RSS connected %ld kB, after %ld kB\n", round, rssConnected,
                    rssAfter);
    }
    ostrel::test::CtClient check;
    long rows = -1;
    if (check.Connect(srv.ServerName(), srv.User(), srv.Password()) == CS_SUCCEED) {
      auto rs = check.Run("select count(*) from load_rows");
      if (!rs.empty() && !rs[0].rows.empty()) rows = rs[0].rows[0][0].As<CS_INT>();
    }
    std::printf("clients %d x inserts %d x rounds %d\n", clients, inserts, rounds);
    std::printf(
        "acknowledged %ld, rows counted %ld, lock timeouts %ld, other errors %ld, "
        "failed logins %ld\n",
        acknowledged.load(), rows, lockTimeouts.load(), otherErrors.load(), loginFailures.load());
    std::printf("wall %.2f s, %.0f inserts/s\n", seconds, acknowledged.load() / seconds);
    std::printf(
        "server RSS: before %ld kB, %d clients connected %ld kB, peak %ld kB, after "
        "%ld kB\n",
        rssBefore, clients, rssConnected, rssPeak, rssAfter);
    bool sound = rows == acknowledged.load() && lockTimeouts.load() == 0 &&
                 otherErrors.load() == 0 && loginFailures.load() == 0;
    return sound ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_write_load: %s\n", e.what());
    return 2;
  }
}
