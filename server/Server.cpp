// Listener and session threads; see Server.h.
#include "Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ostrel::server {

namespace {

// The system's largest listen backlog: what the kernel would cut a larger one down to.
int ListenBacklog() {
  int n = 0;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    if (std::fscanf(f, "%d", &n) != 1) n = 0;
    std::fclose(f);
  }
  return n > 0 ? n : SOMAXCONN;
}

}  // namespace

Server::Server(ServerConfig config, LogFn log, size_t maxClients, size_t maxPending)
    : config_(std::move(config)),
      log_(std::move(log)),
      maxClients_(maxClients),
      maxPending_(std::max<size_t>(maxPending, 1)) {
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

Server::~Server() {
  Stop();
  Reap(true);
  if (listenFd_ >= 0) ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

std::string Server::Listen(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0)
    throw std::runtime_error("--host " + host + ": not a numeric address (" + ::gai_strerror(rc) +
                             ")");
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (res->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, ListenBacklog()) != 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    ::freeaddrinfo(res);
    throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port) + ": " +
                             err);
  }
  ::freeaddrinfo(res);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char addr[INET6_ADDRSTRLEN] = "";
  uint16_t bound = 0;
  std::string text;
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &a->sin6_addr, addr, sizeof addr);
    bound = ntohs(a->sin6_port);
    text = std::string("[") + addr + "]:" + std::to_string(bound);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, addr, sizeof addr);
    bound = ntohs(a->sin_port);
    text = std::string(addr) + ":" + std::to_string(bound);
  }
  listenFd_ = fd;
  return text;
}

void Server::Stop() {
  stopping_ = true;
  char c = 1;
  ssize_t ignored = ::write(wakeFds_[1], &c, 1);
  (void)ignored;
}

void Server::Reap(bool all) {
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& c = **it;
    if (all && !c.done) ::shutdown(c.fd, SHUT_RDWR);  // wakes the session's poll
    if (all || c.done) {
      if (c.thread.joinable()) c.thread.join();
      ::close(c.fd);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Server::Client::Admit() {
  if (server->loggedIn_.fetch_add(1) >= server->maxClients_) {
    server->loggedIn_.fetch_sub(1);
    return false;
  }
  loggedIn = true;
  return true;
}

void Server::MakeRoomForPending() {
  size_t pending = 0;
  Client* silent = nullptr;   // the oldest that has not sent its whole login record
  Client* oldest = nullptr;   // the oldest of all (its login is being checked)
  for (auto& c : clients_) {  // in accept order
    if (c->done || c->loggedIn || c->evicted) continue;
    ++pending;
    if (!oldest) oldest = c.get();
    if (!silent && !c->recordArrived) silent = c.get();
  }
  if (pending < maxPending_) {
    evicting_ = false;
    return;
  }
  Client* victim = silent ? silent : oldest;
  if (!evicting_)
    log_(std::to_string(pending) +
         " connections have not logged in: closing the oldest to make room for new ones");
  evicting_ = true;
  ::shutdown(victim->fd, SHUT_RDWR);  // its session sees the end of input and ends
  victim->evicted = true;
}

void Server::Run(int stopFd) {
  if (listenFd_ < 0) throw std::logic_error("Server::Run before Listen");
  bool fdsExhausted = false;  // logged once per episode
  while (!stopping_) {
    pollfd p[3] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}, {stopFd, POLLIN, 0}};
    int n = stopFd >= 0 ? 3 : 2;
    int rc = ::poll(p, static_cast<nfds_t>(n), 1000);
    Reap(false);
    if (rc < 0) {
      if (errno == EINTR) continue;
      log_(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if ((p[1].revents & POLLIN) || (n == 3 && (p[2].revents & POLLIN))) break;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: make room, and do not spin on the waiting connection.
        if (!fdsExhausted) log_(std::string("accept: ") + std::strerror(errno));
        fdsExhausted = true;
        MakeRoomForPending();
        ::poll(nullptr, 0, 50);
      }
      continue;
    }
    fdsExhausted = false;
    MakeRoomForPending();
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A modest send buffer keeps what is already on its way small, so that a cancelled
    // result stops soon after the attention.
    int sndbuf = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    auto c = std::make_unique<Client>();
    c->server = this;
    c->fd = fd;
    Client* raw = c.get();
    int spid = nextSpid_;
    nextSpid_ = nextSpid_ >= 32767 ? 1 : nextSpid_ + 1;
    try {
      c->thread = std::thread([this, raw, spid] {
        RunSession(raw->fd, config_, spid, stopping_, log_, raw);
        if (raw->loggedIn) loggedIn_.fetch_sub(1);
        // The client sees the end at once (FIN); what it sent meanwhile is read and
        // dropped, so that closing the descriptor when reaped does not reset the connection.
        ::shutdown(raw->fd, SHUT_WR);
        char sink[4096];
        while (::recv(raw->fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::shutdown(raw->fd, SHUT_RD);
        raw->done = true;
      });
    } catch (const std::system_error& e) {
      log_(std::string("cannot start a session thread: ") + e.what());
      ::close(fd);
      continue;
    }
    clients_.push_back(std::move(c));
  }
  stopping_ = true;
  Reap(true);
}

}  // namespace ostrel::server
