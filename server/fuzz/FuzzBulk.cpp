// libFuzzer target: the rows of a BULK message (packet type 7) as a client sends them after
// `insert bulk`. The first byte picks one of a few tables of a scratch database; the rest is
// the message. It goes through the row reader, the conversions and the batch's
// transaction, as a session runs it (replies discarded).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Bulk.h"
#include "SqlEngine.h"

using namespace ostrel::server;

namespace {

// A connection that takes every packet and never sees an attention.
class NullTransport : public Transport {
 public:
  void Send(std::string_view) override {}
  bool Attention(bool) override { return false; }
  void ClearAttention() override {}
  bool Wait(int) override { return false; }
  void Drop() override {}
};

const char* const kTables[] = {
    "create table t0 (a char(3) not null, b varchar(10) null, c int null, d text null)",
    "create table t1 (n numeric(10,2) not null, dt datetime null, m money null, b bit null, "
    "im image null, u univarchar(5) null, s smalldatetime null)",
    "create table t2 (id int not null, v varchar(300) null, bn binary(4) not null, f real null, "
    "t text null, t2 text null)",
};
constexpr size_t kTableCount = sizeof kTables / sizeof kTables[0];

SqlEngine& Engine() {
  static SqlEngine* engine = [] {
    char dir[] = "/tmp/fuzz_bulkXXXXXX";
    const char* made = mkdtemp(dir);
    std::string path = std::string(made ? made : "/tmp") + "/fuzz.db";
    auto* e = new SqlEngine({{"fuzz", path}}, nullptr);
    SessionState st;
    st.database = "fuzz";
    NullTransport transport;
    Reply reply(transport, 512);
    for (const char* sql : kTables) e->Run(sql, st, reply, 1);
    return e;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t table = data[0] % kTableCount;
  std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  SqlEngine& engine = Engine();
  SessionState st;
  st.database = "fuzz";
  st.serverName = "fuzz";
  st.serverLockWaitSeconds = 0;
  NullTransport transport;
  Reply reply(transport, 512);
  BulkCopy bulk(engine, st);
  std::string name = "t" + std::to_string(table);
  if (bulk.Start("insert bulk " + name, reply)) bulk.Load(payload, reply);
  engine.Run("delete from " + name, st, reply, 1);
  reply.Finish();
  return 0;
}
