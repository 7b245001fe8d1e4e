// The listener: binds the given address only (with the system's largest listen backlog),
// accepts clients and runs one thread per session, and stops cleanly (sessions woken and
// joined) on request.
//
// Connections that have not logged in are bounded apart from the sessions that have:
// at most `maxPending` of them at once (each closed after ServerConfig::loginTimeoutMs
// if its login record has not arrived), and when one more comes, the oldest one still
// waiting for its login record is closed to make room (or, when every one has sent its
// record, the oldest of all). Idle sockets therefore neither fill the `maxClients` slots of
// logged-in sessions nor keep a login out: a client that sends its login at once gets
// through unless `maxPending` newer connections come before its login is checked.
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
  Server(ServerConfig config, LogFn log, size_t maxClients, size_t maxPending = 64);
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
  // One connection; its session thread reports its login through the LoginGate.
  struct Client : LoginGate {
    Server* server = nullptr;
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> recordArrived{false};
    std::atomic<bool> loggedIn{false};
    bool evicted = false;  // closed by the listener to make room (listener thread only)
    void RecordArrived() override { recordArrived = true; }
    bool Admit() override;
    size_t MaxSessions() const override { return server->maxClients_; }
  };
  void Reap(bool all);
  // Makes room for one more connection that has not logged in: at the bound, closes the
  // oldest that has not sent its login record, or else the oldest of all.
  void MakeRoomForPending();

  ServerConfig config_;
  LogFn log_;
  size_t maxClients_;
  size_t maxPending_;
  bool evicting_ = false;  // logged once per flood
  std::atomic<size_t> loggedIn_{0};
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::list<std::unique_ptr<Client>> clients_;
  int nextSpid_ = 1;
};

}  // namespace ostrel::server
