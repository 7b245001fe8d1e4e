// Threads: each thread works with a connection and queries of its own; executions on one
// connection are serialised by it, so that sharing one is safe but runs one at a time.
//
//   threads SERVER USER        (password in OSTREL_SQL_PASSWORD)
#include <ostrel/ostrel.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: threads SERVER USER  (password in OSTREL_SQL_PASSWORD)\n";
    return 2;
  }
  const char* password = std::getenv("OSTREL_SQL_PASSWORD");
  // [threads]
  // Connections are made before the threads start: a new connection's default name counts
  // the connections alive, so one made while another thread frees its own could repeat a
  // name in use and fail. Each thread then owns its connection.
  std::vector<std::unique_ptr<TSybConnect>> conns;
  for (int t = 0; t < 3; ++t) {
    conns.push_back(std::make_unique<TSybConnect>(nullptr));
    conns.back()->SetDatabaseName("worker" + std::to_string(t + 1));
  }
  std::vector<int> counts(3, -1);
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t)
    workers.emplace_back([&, t] {
      try {
        TSybConnect& conn = *conns[static_cast<size_t>(t)];
        conn.SetServerName(argv[1]);
        conn.SetUserName(argv[2]);
        conn.SetPassword(password ? password : "");
        conn.Connect();
        TSybQuery q(nullptr);
        q.SetDatabaseName(conn.DatabaseName());
        q.SQL()->SetText("select id from orders where customer_id = :c");
        q.ParamByName("c")->SetAsInteger(t + 1);
        q.Open();
        counts[static_cast<size_t>(t)] = q.RecordCount();
      } catch (const std::exception& e) {
        std::cerr << "thread " << t << ": " << e.what() << '\n';
      }
    });
  for (std::thread& w : workers) w.join();
  // [threads]
  for (int t = 0; t < 3; ++t) std::cout << "customer " << t + 1 << ": " << counts[static_cast<size_t>(t)] << " order(s)\n";
  return counts[0] < 0 || counts[1] < 0 || counts[2] < 0 ? 1 : 0;
}
