// libFuzzer target: batch text as a client sends it: statement splitting (plain and with
// control flow), the rewrites for SQLite (date-time literals and arithmetic included), the
// date-time and decimal readers every value goes through, and the whole batch run by the
// batch runner and the T-SQL interpreter on a scratch database (replies discarded, a
// small step limit so that loops end, cursors included); the object-name rewrite, system
// procedure calls and cursor statements; writetext/readtext, textptr() and `for browse`,
// and the bulk message that follows a writetext bulk (the input itself taken as its bytes);
// the text as a dynamic statement: its placeholders, then prepared, described, executed
// with values and deallocated.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Batch.h"
#include "Catalog.h"
#include "Cursors.h"
#include "Dynamic.h"
#include "SqlText.h"
#include "SystemProcs.h"
#include "TextData.h"
#include "Values.h"

using namespace ostrel::server;

namespace {

// A connection that takes every packet and never sees an attention; waits end at once.
class NullTransport : public Transport {
 public:
  void Send(std::string_view) override {}
  bool Attention(bool) override { return false; }
  void ClearAttention() override {}
  bool Wait(int) override { return false; }
  void Drop() override {}
};

SqlEngine& Engine() {
  static SqlEngine* engine = [] {
    char dir[] = "/tmp/fuzz_batchXXXXXX";
    const char* made = mkdtemp(dir);
    std::string path = std::string(made ? made : "/tmp") + "/fuzz.db";
    return new SqlEngine({{"fuzz", path}}, nullptr);
  }();
  return *engine;
}

void RunBatch(std::string_view text) {
  SessionState st;
  st.database = "fuzz";
  st.serverName = "fuzz";
  st.maxSteps = 500;
  st.serverLockWaitSeconds = 0;
  NullTransport transport;
  Reply reply(transport, 512);
  BatchRunner runner(Engine(), st);
  Cursors cursors(runner, st);
  runner.SetCursorHooks(
      [&](std::string_view t, int line, Frame* frame, Reply& r) {
        return cursors.Statement(t, line, frame, r);
      },
      [&](std::string_view t, int line, Reply& r, bool& failed) {
        return cursors.RewriteCurrentOf(t, line, r, failed);
      });
  runner.Run(text, reply);
  // A batch that ended with writetext bulk waits for its value; any other gets an error.
  RunTextBulk(text, Engine(), st, reply);
  reply.Finish();
}

// The text prepared as a dynamic statement, described, executed with a value for each
// placeholder (parts of the text as varchar) and then with one too few, and deallocated.
void RunDynamic(std::string_view text) {
  SessionState st;
  st.database = "fuzz";
  st.serverName = "fuzz";
  st.maxSteps = 500;
  st.serverLockWaitSeconds = 0;
  NullTransport transport;
  BatchRunner runner(Engine(), st);
  DynamicStatements dynamic(runner, Engine(), st);
  Request q;
  q.kind = Request::kDynamic;
  q.dynamicId = "f";
  q.text = std::string(text);
  size_t placeholders = ParsePlaceholders(text).names.size();
  for (uint8_t op : {kDynPrepare, kDynDescribeInput, kDynDescribeOutput, kDynExecute, kDynExecute,
                     kDynExecuteImmediate, kDynDeallocate}) {
    q.dynamicOp = op;
    if (op == kDynExecute || op == kDynExecuteImmediate) {
      size_t n = q.params.empty() && op == kDynExecute ? placeholders : placeholders - (placeholders > 0);
      q.params.clear();
      for (size_t i = 0; i < n && i < 64; ++i) {
        RpcParam p;
        p.format.type = kTypeVarChar;
        p.format.maxLength = 255;
        p.data = std::string(text.substr(i % (text.size() + 1), 8));
        q.params.push_back(std::move(p));
      }
    }
    Reply reply(transport, 512);
    dynamic.Serve(q, reply);
    reply.Finish();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto textual = [](std::string_view name) -> std::string {
    return name.size() % 3 == 0 ? "varchar(5)" : name.size() % 3 == 1 ? "int" : "numeric(38,10)";
  };
  for (bool controlFlow : {false, true})
    for (const Statement& s : SplitBatch(text, controlFlow)) {
      std::string unknown;
      RewriteInfo info;
      std::string sql = RewriteSql(
          s.text, false, [](const std::string&) { return std::optional<std::string>("1"); },
          unknown, &info);
      RewriteDateLiterals(sql, static_cast<DateOrder>(1 + size % 6), [](const std::string& table) {
        return table.empty() ? ColumnTypes{} : ColumnTypes{{"a", "int"}, {"d", "datetime"}};
      });
      RewriteArithmetic(sql, textual);
      StatementArguments(s.text);
      CatalogSession session{"guest", "db", {"db", "other"}};
      NamesResult names = RewriteObjectNames(sql, session);
      SplitSelectInto(names.sql);
      ResolveObjectName(s.text, session);
      ParseSystemProcCall(s.text);
      ParseTextStatement(s.text, [](std::string_view name) {
        return name.size() % 2 ? std::optional<std::optional<Bytes>>()
                               : std::optional<std::optional<Bytes>>(Bytes(name));
      });
      RewriteTextFunctions(names.sql);
      std::string_view browse = s.text;
      StripForBrowse(browse);
      ParseCursorStatement(s.text);
      FindCurrentOf(s.text);
    }
  NeedsControlFlow(text);
  if (size <= 4096) {
    RunBatch(text);
    RunDynamic(text);
  }
  CivilTime t;
  ParseDateTime(text, static_cast<DateOrder>(1 + size % 6), t);
  bool neg;
  UInt128 mag;
  ParseScaled(text, static_cast<int>(size % 39), 38, neg, mag);
  CompareDecimalText(text.substr(0, size / 2), text.substr(size / 2));
  return 0;
}
