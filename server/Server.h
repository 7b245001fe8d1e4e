// The listener: binds the given address only, accepts clients and runs one thread per
// session, and stops cleanly (sessions woken and joined) on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Session.h"

namespace ostrel::server {

class Server {
 public:
  Server(ServerConfig config, LogFn log, size_t maxClients);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on a numeric address (IPv4 or IPv6) and port (0: a free one).
  // Returns "HOST:PORT" as bound. Throws std::runtime_error.
  std::string Listen(const std::string& host, uint16_t port);
  // Accepts clients until `stopFd` becomes readable or Stop() is called; then wakes and
  // joins every session.
  void Run(int stopFd);
  // Asks Run to return; safe from any thread.
  void Stop();

 private:
  struct Client {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void Reap(bool all);

  ServerConfig config_;
  LogFn log_;
  size_t maxClients_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::list<std::unique_ptr<Client>> clients_;
  int nextSpid_ = 1;
};

}  // namespace ostrel::server
