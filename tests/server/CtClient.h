// A small Client-Library (FreeTDS libct) client for the server's integration tests: log in,
// run a batch, and collect every result with its described columns, native values and
// the server messages, so that tests compare what a real client sees.
#pragma once

#include <ctpublic.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SharedServer.h"

namespace ostrel::test {

struct CtMessage {
  int number, severity, state, line;
  std::string text, server, proc;
};

struct CtColumn {
  CS_DATAFMT fmt;
  std::string Name() const { return std::string(fmt.name, static_cast<size_t>(fmt.namelen)); }
};

// One value as libct delivered it: native bytes (nullopt indicator -1 means NULL).
struct CtValue {
  bool null = false;
  std::string bytes;
  template <class T>
  T As() const {
    T v{};
    std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
    return v;
  }
};

struct CtResult {
  CS_INT type = 0;  // CS_ROW_RESULT, CS_STATUS_RESULT, CS_PARAM_RESULT, CS_CMD_SUCCEED, ...
  std::vector<CtColumn> columns;
  std::vector<std::vector<CtValue>> rows;
  CS_INT rowCount = -1;  // ct_res_info(CS_ROW_COUNT) at CS_CMD_DONE
};

// The row results among a batch's results, in order.
inline std::vector<const CtResult*> RowResults(const std::vector<CtResult>& rs) {
  std::vector<const CtResult*> out;
  for (const CtResult& r : rs)
    if (r.type == CS_ROW_RESULT) out.push_back(&r);
  return out;
}

// One parameter of an RPC: its name ("@p"), a libct datatype (CS_INT_TYPE, CS_CHAR_TYPE,
// ...) with the native value bytes, and whether it is an output parameter.
struct CtParam {
  std::string name;
  CS_INT datatype = CS_INT_TYPE;
  std::string bytes;
  bool null = false;
  bool output = false;
  CS_INT maxlength = 0;  // for an output parameter of variable length
  static CtParam Int(std::string name, CS_INT v, bool output = false) {
    CtParam p;
    p.name = std::move(name);
    p.bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
    p.output = output;
    return p;
  }
  static CtParam Char(std::string name, std::string v, bool output = false) {
    CtParam p;
    p.name = std::move(name);
    p.datatype = CS_CHAR_TYPE;
    p.bytes = std::move(v);
    p.output = output;
    p.maxlength = 255;
    return p;
  }
};

class CtClient {
 public:
  CtClient();
  ~CtClient();
  CtClient(const CtClient&) = delete;
  CtClient& operator=(const CtClient&) = delete;

  // ct_connect to a freetds.conf server name. Returns the ct_connect result.
  CS_RETCODE Connect(const std::string& server, const std::string& user,
                     const std::string& password, const std::string& appName = "ctclient-test");
  // Sends a language command and reads every result. `ok` is false when a libct call
  // fails (not when the server reports an error: that is a CS_CMD_FAIL result).
  std::vector<CtResult> Run(const std::string& sql, bool* ok = nullptr);
  // Sends an RPC (ct_command(CS_RPC_CMD) and ct_param) and reads every result, as Run.
  std::vector<CtResult> Rpc(const std::string& procedure, const std::vector<CtParam>& params,
                            bool* ok = nullptr);
  // Sends one ct_dynamic command for the statement `id` (CS_PREPARE with `sql`,
  // CS_EXECUTE with `params` given by ct_setparam, CS_DESCRIBE_INPUT, CS_DESCRIBE_OUTPUT,
  // CS_DEALLOC) and reads every result as Run; a CS_DESCRIBE_RESULT carries the described
  // columns. `ok` as for Run.
  std::vector<CtResult> Dynamic(CS_INT op, const std::string& id, const std::string& sql = "",
                                const std::vector<CtParam>& params = {}, bool* ok = nullptr);
  // Sends a language command with parameters (ct_param on CS_LANG_CMD), as Run.
  std::vector<CtResult> Language(const std::string& sql, const std::vector<CtParam>& params,
                                 bool* ok = nullptr);
  // Converts a value to text with cs_convert (as an application would print it).
  std::string ToText(const CtColumn& col, const CtValue& v);

  CS_CONTEXT* Context() const { return ctx_; }
  CS_CONNECTION* Connection() const { return con_; }
  // Server and client messages received so far; Clear empties both.
  std::vector<CtMessage> serverMessages;
  std::vector<CtMessage> clientMessages;
  void ClearMessages() {
    serverMessages.clear();
    clientMessages.clear();
  }

 private:
  std::vector<CtResult> Results(CS_COMMAND* cmd, bool sent, bool* ok);

  CS_CONTEXT* ctx_ = nullptr;
  CS_CONNECTION* con_ = nullptr;
  bool connected_ = false;
};

// The result types of a run, in order.
inline std::vector<CS_INT> Types(const std::vector<CtResult>& rs) {
  std::vector<CS_INT> t;
  for (const CtResult& r : rs) t.push_back(r.type);
  return t;
}

// A client logged in to `server`; a failed login fails the test and shows the server's log.
std::unique_ptr<CtClient> Login(const TestServer& server);

// A suite that shares one server (SharedServerTest) and reaches it through Client-Library.
class CtServerTest : public SharedServerTest {
 protected:
  static std::unique_ptr<CtClient> Login() { return test::Login(*Server); }
  static std::unique_ptr<CtClient> Login(const TestServer& server) { return test::Login(server); }
  // The numbers of the server messages the client got, and of those that are errors
  // (severity above 10).
  static std::vector<int> Numbers(const CtClient& c) {
    std::vector<int> n;
    for (const CtMessage& m : c.serverMessages) n.push_back(m.number);
    return n;
  }
  static std::vector<int> Errors(const CtClient& c) {
    std::vector<int> n;
    for (const CtMessage& m : c.serverMessages)
      if (m.severity > 10) n.push_back(m.number);
    return n;
  }
  // The session still answers a plain select.
  static void ExpectUsable(CtClient& c) {
    c.ClearMessages();
    bool ok = false;
    auto rs = c.Run("select 42", &ok);
    ASSERT_TRUE(ok);
    ASSERT_FALSE(rs.empty());
    ASSERT_EQ(rs[0].rows.size(), 1u);
    EXPECT_EQ(rs[0].rows[0][0].As<CS_INT>(), 42);
    EXPECT_TRUE(c.serverMessages.empty());
  }
};

}  // namespace ostrel::test
