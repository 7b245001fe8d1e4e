// The part of a connection that code running on it may still need after the TSybConnect
// itself is gone: its execution lock, whether it was destroyed, and the handles that a
// destructor left to the code still running on its connection. Internal to the unit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../client/ClientLibrary.h"
#include "SybConnect.h"
#include "../rtl/Classes.h"

namespace ostrel {

// Shared by a TSybConnect (which creates it; FExecLock points into it) and by every frame
// of code that runs on the connection while it holds the lock: Connect and the executions
// of queries. Every member but CancelLock and Running is read and written only by the
// thread holding ExecLock.
//
// Destruction of the connection:
//   - by another thread while an execution runs: the destructor waits for ExecLock, then
//     logs out as usual;
//   - on the thread holding the lock, from code that the connection's frames called (a
//     message handler, OnNewDataSet): the handles cannot go under the running command.
//     The destructor marks the block Destroyed and hands FContext and FConnection over to
//     it; the frames, back from the handler, touch nothing of the component any more and
//     fail with SConnectionDestroyed; the last frame to leave closes and releases the
//     handles (after the query has dropped its command).
//   - a query that found the connection before it was destroyed and waited for the lock
//     finds Destroyed set and fails as for a connection not found.
struct TSybConnectShared {
  TCriticalSection ExecLock;
  bool Destroyed = false;
  // Frames of Connect and of executions running on the lock holder's stack.
  int32_t Frames = 0;
  // An execution's command has results that are not read to the end yet: no other
  // command may be sent on the connection until they are.
  bool ResultsPending = false;
  // Logged in: from the success of ct_connect until the connection handle is closed.
  bool LoggedIn = false;
  // During ct_connect: the sockets the process had open before it (see AbortStalledLogin).
  bool LoggingIn = false;
  std::vector<ino_t> SocketsBeforeLogin;
  // Messages that the library handed to the connection's callbacks since the last message
  // check, in arrival order (see InstallMessageCallbacks).
  struct TQueued {
    int32_t Number;
    int32_t Severity;
    std::string Text;
  };
  // Server messages keep every field of their record (number to server name).
  std::vector<TSybServerMessage> ServerMessages;
  std::vector<TQueued> ClientMessages;
  // The command of the execution running on the connection, for CancelExecution from
  // another thread: set once it is allocated, cleared before it is dropped, both under
  // CancelLock (the only member that other threads touch).
  std::mutex CancelLock;
  CS_COMMAND* Running = nullptr;
  // Handles left by a destructor that ran inside a frame.
  CS_CONTEXT* Context = nullptr;
  CS_CONNECTION* Connection = nullptr;

  // Closes and releases the handles a destructor left (connection, then context).
  void ReleaseLeftHandles() noexcept;
};

// Makes the library hand the messages of Connection to Shared's queues instead of its own
// inline store: the store appends and reads by walking a list from its head, which makes a
// reply of N messages cost N^2 steps (40,000 messages: most of half a minute). Once logged
// in, the client-message callback ends a read that timed out (when the connection's Timeout
// is set): the read fails, the library closes the connection and the
// check raises the timeout message; the inline store would tell the library to keep
// waiting, for ever, which is what a reply whose lengths claim more bytes than the server
// sent would otherwise cost. During the login, ending the read makes FreeTDS 1.3.17 log out
// on the same socket from inside its own network loop, which never returns; the callback
// shuts the login's socket down instead (AbortStalledLogin), so that the read fails. Messages the library raises about a call of the application (ct_send on a busy
// connection, ...) still go to the inline store; the check reads both. False when the
// library offers no ct_callback (the inline store then takes everything).
bool InstallMessageCallbacks(CS_CONNECTION* Connection, TSybConnectShared* Shared);

// The inodes of the sockets the process has open now.
std::vector<ino_t> OpenSocketInodes();

// One frame on a connection: enters its lock and counts the frame; leaving the frame
// releases what a destructor left once no frame remains, then leaves the lock. The block
// is held through the frame, so it outlives a connection destroyed inside it.
class TSybConnectFrame {
 public:
  explicit TSybConnectFrame(std::shared_ptr<TSybConnectShared> Shared)
      : FShared(std::move(Shared)) {
    FShared->ExecLock.Enter();
    ++FShared->Frames;
  }
  ~TSybConnectFrame() {
    if (--FShared->Frames == 0 && FShared->Destroyed) FShared->ReleaseLeftHandles();
    FShared->ExecLock.Leave();
  }
  TSybConnectFrame(const TSybConnectFrame&) = delete;
  TSybConnectFrame& operator=(const TSybConnectFrame&) = delete;

  bool Destroyed() const { return FShared->Destroyed; }
  TSybConnectShared& Shared() const { return *FShared; }

 private:
  std::shared_ptr<TSybConnectShared> FShared;
};

}  // namespace ostrel
