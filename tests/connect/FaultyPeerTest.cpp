// A peer that misbehaves: it accepts the connection and never answers the login.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "ServerSupport.h"

namespace ostrel::test {
namespace {

// A listening socket on 127.0.0.1 whose connections the kernel accepts and nobody reads,
// named as a server in the process's freetds.conf.
class SilentPeer {
 public:
  explicit SilentPeer(const std::string& Name) {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof A;
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
        ::listen(FSocket, 8) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&A), &Len) != 0)
      ADD_FAILURE() << "cannot listen";
    std::ofstream(TestServer::ConfPath(), std::ios::app)
        << "\n[" << Name << "]\n\thost = 127.0.0.1\n\tport = " << ntohs(A.sin_port)
        << "\n\ttds version = 5.0\n";
  }
  ~SilentPeer() { ::close(FSocket); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

 private:
  int FSocket = -1;
};

// The login timeout holds against a peer that never answers: Connect fails with the
// library's timeout message after about LoginTimeout seconds, and the connection is closed
// with no handle left.
TEST(FaultyPeer, TheLoginTimeoutHoldsAgainstASilentPeer) {
  TestServer Server;  // writes the process's freetds.conf
  SilentPeer Peer("SILENT_PEER");
  TSybConnect C(nullptr);
  C.SetServerName("SILENT_PEER");
  C.SetUserName(Server.User());
  C.SetPassword(Server.Password());
  C.SetLoginTimeout(1);
  const auto T0 = std::chrono::steady_clock::now();
  const std::string Message = MessageOf([&] { C.Connect(); });
  const double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  EXPECT_NE(Message.find("Client library error 20003"), std::string::npos) << Message;
  EXPECT_LT(Seconds, 10.0);
  EXPECT_FALSE(C.Connected());
  EXPECT_EQ(C.FConnection, nullptr);
  EXPECT_EQ(C.FContext, nullptr);
  // The same object logs in to a server that answers.
  C.SetServerName(Server.ServerName());
  C.Connect();
  EXPECT_TRUE(C.Connected());
}

}  // namespace
}  // namespace ostrel::test
