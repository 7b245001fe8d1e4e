// A small Client-Library (FreeTDS libct) client for the server's integration tests: log in,
// run a batch, and collect every result with its described columns, native values and
// the server messages, so that tests compare what a real client sees.
#pragma once

#include <ctpublic.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace ostrel::test
