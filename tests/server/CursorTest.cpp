// Cursors: the client-cursor requests as the real Client-Library sends them (ct_cursor),
// the same tokens by hand for what libct never sends (scrolling fetches, several rows per
// fetch, bad requests), and the T-SQL statements (declare cursor, open, fetch, close,
// deallocate, where current of) with @@sqlstatus and @@fetch_status; each error leaves the
// session usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "CtClient.h"
#include "RawTds.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

using server::PutU16;
using server::PutU32;
using server::PutU8;

// Cursor status bits of CURINFO.
constexpr uint16_t kCurDeclaredBit = 0x01, kCurOpenBit = 0x02, kCurRowCountBit = 0x20;

// The cursor tokens a client sends.
std::string CurDeclare(const std::string& name, const std::string& text, uint8_t options = 1) {
  std::string body;
  PutU8(body, static_cast<uint8_t>(name.size()));
  body += name;
  PutU8(body, options);
  PutU8(body, 0);
  PutU16(body, static_cast<uint16_t>(text.size()));
  body += text;
  PutU8(body, 0);
  std::string t;
  PutU8(t, 0x86);
  PutU16(t, static_cast<uint16_t>(body.size()));
  return t + body;
}
// id, or the name when id is 0.
std::string Ref(int32_t id, const std::string& name) {
  std::string b;
  PutU32(b, static_cast<uint32_t>(id));
  if (id == 0) {
    PutU8(b, static_cast<uint8_t>(name.size()));
    b += name;
  }
  return b;
}
std::string WithLength(uint8_t token, const std::string& body) {
  std::string t;
  PutU8(t, token);
  PutU16(t, static_cast<uint16_t>(body.size()));
  return t + body;
}
std::string CurSetRows(int32_t id, int32_t rows, const std::string& name = "") {
  std::string b = Ref(id, name);
  PutU8(b, 1);
  PutU16(b, 0x20);
  PutU32(b, static_cast<uint32_t>(rows));
  return WithLength(0x83, b);
}
std::string CurOpen(int32_t id, const std::string& name = "") {
  std::string b = Ref(id, name);
  PutU8(b, 0);
  return WithLength(0x84, b);
}
std::string CurFetch(int32_t id, uint8_t type = 1, int32_t row = 0) {
  std::string b = Ref(id, "");
  PutU8(b, type);
  if (type == 5 || type == 6) PutU32(b, static_cast<uint32_t>(row));
  return WithLength(0x82, b);
}
std::string CurClose(int32_t id, bool dealloc) {
  std::string b = Ref(id, "");
  PutU8(b, dealloc ? 1 : 0);
  return WithLength(0x80, b);
}

// What a reply to cursor requests held, read token by token (rows of one INT4 column).
struct CursorReply {
  struct Info {
    int32_t id;
    uint16_t status;
  };
  std::vector<Info> infos;
  std::vector<int32_t> rows;
  std::vector<int32_t> errors;
  std::vector<uint16_t> dones;
  int rowFormats = 0;
  bool sound = true;  // every token was one this reader knows
};

// Rows of an INTN column carry a length byte; the open's row format tells.
bool gIntN = true;

CursorReply ReadCursorReply(const std::string& s) {
  CursorReply r;
  size_t i = 0;
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
  };
  auto i32 = [&](size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(k)]);
    return static_cast<int32_t>(v);
  };
  while (i < s.size()) {
    uint8_t t = static_cast<uint8_t>(s[i]);
    if (t == 0x83) {
      r.infos.push_back({i32(i + 3), u16(i + 8)});
      i += 3 + u16(i + 1);
    } else if (t == 0xEE) {
      // length (2) | columns (2) | name length (1) | name | status (1) | user type (4) | type
      ++r.rowFormats;
      size_t nameLen = static_cast<uint8_t>(s[i + 5]);
      gIntN = static_cast<uint8_t>(s[i + 6 + nameLen + 5]) == 0x26;
      i += 3 + u16(i + 1);
    } else if (t == 0xE5) {
      r.errors.push_back(i32(i + 3));
      i += 3 + u16(i + 1);
    } else if (t == 0xE3 || t == 0xA6) {
      i += 3 + u16(i + 1);
    } else if (t == 0xD1) {
      if (gIntN) ++i;  // the value's length
      r.rows.push_back(i32(i + 1));
      i += 5;
    } else if (t == 0xFD || t == 0xFE || t == 0xFF) {
      r.dones.push_back(u16(i + 1));
      i += 9;
    } else {
      r.sound = false;
      break;
    }
  }
  return r;
}

class CursorTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table nums (id int not null, name varchar(10) null)\n"
        "insert into nums values (1, 'one')\n"
        "insert into nums values (2, 'two')\n"
        "insert into nums values (3, 'three')\n"
        "insert into nums values (4, 'four')\n"
        "insert into nums values (5, 'five')";
    StartServer(o);
  }
  // The one-column, one-row value of a select, as text.
  static std::string Value(CtClient& c, const std::string& sql) {
    auto rs = c.Run(sql);
    for (CtResult& r : rs)
      if (r.type == CS_ROW_RESULT && !r.rows.empty()) return c.ToText(r.columns[0], r.rows[0][0]);
    return "<no row>";
  }
  // The columns of the first row of a select, as text joined by blanks ("-" for NULL).
  static std::string Row(CtClient& c, const std::string& sql) {
    auto rs = c.Run(sql);
    for (CtResult& r : rs)
      if (r.type == CS_ROW_RESULT && !r.rows.empty()) {
        std::string out;
        for (size_t k = 0; k < r.columns.size(); ++k)
          out += (k ? " " : "") + (r.rows[0][k].null ? "-" : c.ToText(r.columns[k], r.rows[0][k]));
        return out;
      }
    return "<no row>";
  }
  static std::string Send(RawClient& c, const std::string& tokens) {
    c.SendMessage(server::kPacketNormal, tokens);
    return c.ReadReply();
  }
};

// The results of one ct_send of a cursor command: the rows of a CS_CURSOR_RESULT are
// fetched with ct_fetch (one CURFETCH each) into `rows`.
struct CursorRun {
  std::vector<CS_INT> types;
  std::vector<std::string> rows;
  CS_INT statusAtResult = -1;
  bool ok = true;
};

CursorRun Results(CS_COMMAND* cmd) {
  CursorRun run;
  CS_INT type;
  CS_RETCODE rc;
  while ((rc = ct_results(cmd, &type)) == CS_SUCCEED) {
    run.types.push_back(type);
    if (type != CS_CURSOR_RESULT) continue;
    ct_cmd_props(cmd, CS_GET, CS_CUR_STATUS, &run.statusAtResult, CS_UNUSED, nullptr);
    CS_DATAFMT fmt{};
    fmt.datatype = CS_CHAR_TYPE;
    fmt.format = CS_FMT_NULLTERM;
    fmt.maxlength = 32;
    fmt.count = 1;
    char buf[32];
    CS_INT len = 0;
    CS_SMALLINT ind = 0;
    if (ct_bind(cmd, 2, &fmt, buf, &len, &ind) != CS_SUCCEED) run.ok = false;
    CS_INT count = 0;
    while ((rc = ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &count)) == CS_SUCCEED)
      run.rows.emplace_back(buf);
    if (rc != CS_END_DATA) run.ok = false;
  }
  if (rc != CS_END_RESULTS) run.ok = false;
  return run;
}

TEST_F(CursorTest, ClientLibraryCursorDeclaresOpensFetchesAndDeallocates) {
  auto c = Login();
  CS_COMMAND* cmd = nullptr;
  ASSERT_EQ(ct_cmd_alloc(c->Connection(), &cmd), CS_SUCCEED);
  CS_CHAR name[] = "names";
  CS_CHAR text[] = "select id, name from nums where id > 1 order by id";
  // Declare, row count and open in one send, as an application usually does.
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_DECLARE, name, CS_NULLTERM, text, CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_ROWS, nullptr, CS_UNUSED, nullptr, CS_UNUSED, 1),
            CS_SUCCEED);
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  CursorRun open = Results(cmd);
  EXPECT_TRUE(open.ok);
  EXPECT_NE(std::find(open.types.begin(), open.types.end(), CS_CURSOR_RESULT), open.types.end());
  EXPECT_EQ(open.statusAtResult & (CS_CURSTAT_OPEN | CS_CURSTAT_DECLARED | CS_CURSTAT_CLOSED),
            CS_CURSTAT_OPEN);
  EXPECT_EQ(open.rows, (std::vector<std::string>{"two", "three", "four", "five"}));
  CS_INT id = 0;
  ct_cmd_props(cmd, CS_GET, CS_CUR_ID, &id, CS_UNUSED, nullptr);
  EXPECT_GT(id, 0) << "the server's id for the cursor";

  // Close and deallocate: the cursor is gone, the command works for a plain batch again.
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_CLOSE, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_DEALLOC),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  CursorRun closed = Results(cmd);
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(std::count(closed.types.begin(), closed.types.end(), CS_CMD_FAIL), 0);
  CS_INT status = -1;
  ct_cmd_props(cmd, CS_GET, CS_CUR_STATUS, &status, CS_UNUSED, nullptr);
  EXPECT_EQ(status, CS_CURSTAT_NONE);
  ct_cmd_drop(cmd);
  EXPECT_TRUE(Errors(*c).empty());
  ExpectUsable(*c);
}

TEST_F(CursorTest, ClientLibraryFetchesTheCursorsRowCountAtATime) {
  auto c = Login();
  CS_COMMAND* cmd = nullptr;
  ASSERT_EQ(ct_cmd_alloc(c->Connection(), &cmd), CS_SUCCEED);
  CS_CHAR name[] = "pairs";
  CS_CHAR text[] = "select id from nums order by id";
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_DECLARE, name, CS_NULLTERM, text, CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_ROWS, nullptr, CS_UNUSED, nullptr, CS_UNUSED, 2),
            CS_SUCCEED);
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  CS_INT type;
  std::vector<std::vector<CS_INT>> fetches;
  while (ct_results(cmd, &type) == CS_SUCCEED) {
    if (type != CS_CURSOR_RESULT) continue;
    CS_DATAFMT fmt{};
    fmt.datatype = CS_INT_TYPE;
    fmt.maxlength = sizeof(CS_INT);
    fmt.count = 2;  // an array of two rows, as the row count asks
    CS_INT ids[2] = {0, 0};
    CS_INT lens[2];
    CS_SMALLINT inds[2];
    ASSERT_EQ(ct_bind(cmd, 1, &fmt, ids, lens, inds), CS_SUCCEED);
    CS_INT count = 0;
    while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &count) == CS_SUCCEED)
      fetches.push_back(std::vector<CS_INT>(ids, ids + count));
  }
  EXPECT_EQ(fetches, (std::vector<std::vector<CS_INT>>{{1, 2}, {3, 4}, {5}}));
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_CLOSE, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_DEALLOC),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  EXPECT_TRUE(Results(cmd).ok);
  ct_cmd_drop(cmd);
  EXPECT_TRUE(Errors(*c).empty());
}

TEST_F(CursorTest, ClientLibraryCursorOnAMissingTableFailsAtOpen) {
  auto c = Login();
  CS_COMMAND* cmd = nullptr;
  ASSERT_EQ(ct_cmd_alloc(c->Connection(), &cmd), CS_SUCCEED);
  CS_CHAR name[] = "bad";
  CS_CHAR text[] = "select a, b from nosuch";
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_DECLARE, name, CS_NULLTERM, text, CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  CursorRun run = Results(cmd);
  EXPECT_NE(std::find(run.types.begin(), run.types.end(), CS_CMD_FAIL), run.types.end());
  EXPECT_EQ(std::find(run.types.begin(), run.types.end(), CS_CURSOR_RESULT), run.types.end());
  EXPECT_EQ(Errors(*c), std::vector<int>{208});
  // The declared cursor is still there: deallocated, as the application must.
  ASSERT_EQ(ct_cursor(cmd, CS_CURSOR_DEALLOC, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  EXPECT_TRUE(Results(cmd).ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{208}) << "no further error";
  ct_cmd_drop(cmd);
  ExpectUsable(*c);
}

TEST_F(CursorTest, FetchTypesMoveAScrollableCursor) {
  RawClient c(Server->Port());
  c.Login(Server->User(), Server->Password());
  CursorReply declared =
      ReadCursorReply(Send(c, CurDeclare("sc", "select id from nums order by id", 0x01 | 0x04)));
  ASSERT_EQ(declared.infos.size(), 1u);
  const int32_t id = declared.infos[0].id;
  EXPECT_EQ(declared.infos[0].status & (kCurDeclaredBit | kCurOpenBit), kCurDeclaredBit);
  CursorReply opened = ReadCursorReply(Send(c, CurOpen(id)));
  ASSERT_EQ(opened.infos.size(), 1u);
  EXPECT_EQ(opened.infos[0].status & (kCurDeclaredBit | kCurOpenBit), kCurOpenBit);
  EXPECT_EQ(opened.rowFormats, 1);
  EXPECT_TRUE(opened.rows.empty()) << "rows come with the fetches";

  struct Step {
    uint8_t type;
    int32_t row;
    std::vector<int32_t> expect;
  };
  enum { kNext = 1, kPrior, kFirst, kLast, kAbsolute, kRelative };
  const Step steps[] = {
      {kNext, 0, {1}},       {kNext, 0, {2}},      {kLast, 0, {5}},         {kPrior, 0, {4}},
      {kFirst, 0, {1}},      {kAbsolute, 3, {3}},  {kRelative, 1, {4}},     {kRelative, -3, {1}},
      {kAbsolute, -1, {5}},  {kNext, 0, {}},       {kPrior, 0, {5}},        {kAbsolute, 9, {}},
      {kPrior, 0, {5}},      {kAbsolute, 0, {}},   {kNext, 0, {1}},         {kRelative, -1, {}},
  };
  for (const Step& s : steps) {
    CursorReply r = ReadCursorReply(Send(c, CurFetch(id, s.type, s.row)));
    ASSERT_TRUE(r.sound);
    EXPECT_EQ(r.rows, s.expect) << "fetch type " << int(s.type) << " row " << s.row;
    ASSERT_FALSE(r.dones.empty());
    EXPECT_FALSE(r.dones.back() & 0x02) << "fetch type " << int(s.type);
  }
}

TEST_F(CursorTest, RowCountSetsTheRowsOfEachFetch) {
  RawClient c(Server->Port());
  c.Login(Server->User(), Server->Password());
  CursorReply r = ReadCursorReply(Send(c, CurDeclare("two", "select id from nums order by id") +
                                              CurSetRows(0, 2, "two") + CurOpen(0, "two")));
  ASSERT_EQ(r.infos.size(), 3u);
  EXPECT_EQ(r.dones.size(), 3u) << "one DONE for each command";
  EXPECT_TRUE(r.infos[1].status & kCurRowCountBit);
  const int32_t id = r.infos[0].id;
  std::vector<std::vector<int32_t>> fetched;
  for (int i = 0; i < 4; ++i) fetched.push_back(ReadCursorReply(Send(c, CurFetch(id))).rows);
  EXPECT_EQ(fetched, (std::vector<std::vector<int32_t>>{{1, 2}, {3, 4}, {5}, {}}));
}

TEST_F(CursorTest, BadCursorRequestsAreErrorsAndTheSessionGoesOn) {
  struct Case {
    const char* what;
    std::string setup;    // sent first (its reply is not checked)
    std::string request;  // answered with the error
    int32_t error;
  };
  const std::string declare = CurDeclare("k", "select id from nums");
  const Case cases[] = {
      {"unknown id", "", CurFetch(777), 557},
      {"unknown name", "", CurOpen(0, "nosuch"), 557},
      {"declared twice", declare, CurDeclare("K", "select 1"), 560},
      {"fetch before open", declare, CurFetch(0) /* id set below */, 558},
      {"open twice", declare + CurOpen(0, "k"), CurOpen(0, "k"), 559},
      {"close when not open", declare, CurClose(0, false), 558},
      {"prior on a forward cursor", declare + CurOpen(0, "k"), CurFetch(0, 2), 583},
      {"not a select", "", CurDeclare("u", "delete from nums"), 102},
      {"truncated token", "", std::string("\x82\x09\x00\x01\x00", 5), 1622},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RawClient c(Server->Port());
    c.Login(Server->User(), Server->Password());
    int32_t id = 0;
    if (!k.setup.empty()) {
      CursorReply s = ReadCursorReply(Send(c, k.setup));
      ASSERT_FALSE(s.infos.empty());
      id = s.infos[0].id;
    }
    std::string request = k.request;
    // Requests that go by id name the cursor the setup declared.
    if (id != 0 && (request[0] == '\x82' || request[0] == '\x80') && request[3] == 0)
      request.replace(3, 4, std::string(reinterpret_cast<const char*>(&id), 4));
    CursorReply r = ReadCursorReply(Send(c, request));
    EXPECT_EQ(r.errors, std::vector<int32_t>{k.error});
    ASSERT_FALSE(r.dones.empty());
    EXPECT_TRUE(r.dones.back() & 0x02) << "DONE with the error bit";
    CursorReply after = ReadCursorReply(Send(c, LanguageToken("select 7")));
    EXPECT_EQ(after.rows, std::vector<int32_t>{7}) << "the session still answers";
  }
}

TEST_F(CursorTest, CursorsArePrivateToTheirSession) {
  RawClient a(Server->Port()), b(Server->Port());
  a.Login(Server->User(), Server->Password());
  b.Login(Server->User(), Server->Password());
  CursorReply d = ReadCursorReply(Send(a, CurDeclare("mine", "select id from nums") + CurOpen(0, "mine")));
  ASSERT_FALSE(d.infos.empty());
  EXPECT_EQ(ReadCursorReply(Send(b, CurFetch(d.infos[0].id))).errors, std::vector<int32_t>{557});
  EXPECT_EQ(ReadCursorReply(Send(b, CurOpen(0, "mine"))).errors, std::vector<int32_t>{557});
  // The same name in another session is another cursor.
  EXPECT_TRUE(ReadCursorReply(Send(b, CurDeclare("mine", "select id from nums"))).errors.empty());
  EXPECT_EQ(ReadCursorReply(Send(a, CurFetch(d.infos[0].id))).rows, std::vector<int32_t>{1});
}

TEST_F(CursorTest, OpenParametersAreTheSelectsVariables) {
  RawClient c(Server->Port());
  c.Login(Server->User(), Server->Password());
  // PARAMFMT: one INTN(4) parameter @low; PARAMS: its value 3.
  std::string fmt;
  PutU16(fmt, 1);
  PutU8(fmt, 4);
  fmt += "@low";
  PutU8(fmt, 0);
  PutU32(fmt, 0);
  PutU8(fmt, 0x26);
  PutU8(fmt, 4);
  PutU8(fmt, 0);
  std::string params = WithLength(0xEC, fmt);
  PutU8(params, 0xD7);
  PutU8(params, 4);
  PutU32(params, 3);
  std::string b = Ref(0, "from3");
  PutU8(b, 1);  // parameters follow
  CursorReply r = ReadCursorReply(
      Send(c, CurDeclare("from3", "select id from nums where id >= @low order by id") +
                  WithLength(0x84, b) + params));
  ASSERT_EQ(r.infos.size(), 2u);
  EXPECT_TRUE(r.errors.empty());
  std::vector<int32_t> ids;
  for (int i = 0; i < 4; ++i)
    for (int32_t v : ReadCursorReply(Send(c, CurFetch(r.infos[0].id))).rows) ids.push_back(v);
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 4, 5}));
}

TEST_F(CursorTest, CursorDeleteAndUpdateChangeTheCurrentRow) {
  auto setup = Login();
  setup->Run("create table moves (id int not null, name varchar(10) null)\n"
             "insert moves values (1, 'a')\ninsert moves values (2, 'b')\n"
             "insert moves values (3, 'c')");
  RawClient c(Server->Port());
  c.Login(Server->User(), Server->Password());
  CursorReply r = ReadCursorReply(
      Send(c, CurDeclare("m", "select id from moves order by id", 0x02) + CurOpen(0, "m")));
  ASSERT_EQ(r.infos.size(), 2u);
  const int32_t id = r.infos[0].id;
  EXPECT_TRUE(r.infos[1].status & 0x10) << "updatable";
  // CURUPDATE: id | status | table | set clause; CURDELETE: id | status | table.
  auto change = [&](uint8_t token, const std::string& set) {
    std::string b = Ref(id, "");
    PutU8(b, 0);
    PutU8(b, 5);
    b += "moves";
    if (token == 0x85) {
      PutU16(b, static_cast<uint16_t>(set.size()));
      b += set;
    }
    return WithLength(token, b);
  };
  EXPECT_EQ(ReadCursorReply(Send(c, CurFetch(id))).rows, std::vector<int32_t>{1});
  CursorReply u = ReadCursorReply(Send(c, change(0x85, "set name = 'A'")));
  EXPECT_TRUE(u.errors.empty());
  EXPECT_EQ(ReadCursorReply(Send(c, CurFetch(id))).rows, std::vector<int32_t>{2});
  CursorReply d = ReadCursorReply(Send(c, change(0x81, "")));
  EXPECT_TRUE(d.errors.empty());
  EXPECT_EQ(ReadCursorReply(Send(c, change(0x81, ""))).errors, std::vector<int32_t>{592})
      << "the row is gone";
  EXPECT_EQ(Row(*setup, "select count(*), min(name) from moves"), "2 A");
  setup->Run("drop table moves");
}

TEST_F(CursorTest, TsqlFetchLoopEndsWithSqlStatusTwo) {
  auto c = Login();
  std::string got = Value(*c,
                          "declare @id int, @name varchar(10), @all varchar(100)\n"
                          "select @all = ''\n"
                          "declare walk cursor for select id, name from nums order by id desc\n"
                          "open walk\n"
                          "fetch walk into @id, @name\n"
                          "while @@sqlstatus = 0\n"
                          "begin\n"
                          "  select @all = @all + convert(varchar(3), @id) + @name + ','\n"
                          "  fetch walk into @id, @name\n"
                          "end\n"
                          "fetch walk into @id, @name\n"
                          "select @all + ' ' + convert(varchar(3), @@sqlstatus) + ' ' +\n"
                          "  convert(varchar(3), @@fetch_status) + ' ' +\n"
                          "  convert(varchar(3), @@rowcount)\n"
                          "close walk\n"
                          "deallocate cursor walk");
  EXPECT_EQ(got, "5five,4four,3three,2two,1one, 2 -1 5") << "@@rowcount: the rows fetched";
  EXPECT_TRUE(Errors(*c).empty());
}

TEST_F(CursorTest, TsqlFetchWithoutIntoSendsTheRow) {
  auto c = Login();
  auto rs = c->Run("declare rows1 cursor for select id, name from nums where id = 2\n"
                   "open rows1\n"
                   "fetch rows1\n"
                   "fetch rows1\n"
                   "close rows1\n"
                   "deallocate rows1");
  std::vector<CtResult> rowResults;
  for (CtResult& r : rs)
    if (r.type == CS_ROW_RESULT) rowResults.push_back(r);
  ASSERT_EQ(rowResults.size(), 2u) << "each fetch is a result, the second without rows";
  ASSERT_EQ(rowResults[0].columns.size(), 2u);
  EXPECT_EQ(rowResults[0].columns[0].Name(), "id");
  EXPECT_EQ(rowResults[0].columns[1].Name(), "name");
  ASSERT_EQ(rowResults[0].rows.size(), 1u);
  EXPECT_EQ(rowResults[0].rows[0][0].As<CS_INT>(), 2);
  EXPECT_EQ(c->ToText(rowResults[0].columns[1], rowResults[0].rows[0][1]), "two");
  EXPECT_TRUE(rowResults[1].rows.empty());
  EXPECT_TRUE(Errors(*c).empty());
}

TEST_F(CursorTest, TsqlSetCursorRowsGivesEachFetchThatManyRows) {
  auto c = Login();
  auto rs = c->Run("declare r cursor for select id from nums order by id\n"
                   "set cursor rows 2 for r\n"
                   "open r\n"
                   "fetch r\nfetch r\nfetch r\n"
                   "close r\ndeallocate r");
  std::vector<std::vector<CS_INT>> fetched;
  for (CtResult& r : rs)
    if (r.type == CS_ROW_RESULT) {
      fetched.emplace_back();
      for (auto& row : r.rows) fetched.back().push_back(row[0].As<CS_INT>());
    }
  EXPECT_EQ(fetched, (std::vector<std::vector<CS_INT>>{{1, 2}, {3, 4}, {5}}));
  EXPECT_TRUE(Errors(*c).empty());
}

TEST_F(CursorTest, TsqlScrollFetches) {
  auto c = Login();
  c->Run("declare s scroll cursor for select id from nums order by id\nopen s");
  struct Case {
    const char* fetch;
    const char* expect;  // the fetched id, then @@sqlstatus
  };
  const Case cases[] = {
      {"fetch last s", "5 0"},        {"fetch prior s", "4 0"},
      {"fetch first s", "1 0"},       {"fetch absolute 3 s", "3 0"},
      {"fetch relative -2 s", "1 0"}, {"fetch relative @two s", "3 0"},
      {"fetch next from s", "4 0"},   {"fetch absolute 6 s", "- 2"},
  };
  for (const Case& k : cases) {
    std::string got = Row(*c, std::string("declare @id int, @two int\nselect @two = 2\n") +
                                  k.fetch + " into @id\nselect @id, @@sqlstatus");
    EXPECT_EQ(got, k.expect) << k.fetch;
  }
  EXPECT_TRUE(Errors(*c).empty());
  c->Run("close s\ndeallocate cursor s");
}

TEST_F(CursorTest, TsqlWhereCurrentOfChangesTheFetchedRow) {
  auto c = Login();
  c->Run("create table #pos (id int, name varchar(10))\n"
         "insert #pos values (1, 'a')\ninsert #pos values (2, 'b')\ninsert #pos values (3, 'c')");
  c->Run("declare p cursor for select id, name from #pos order by id for update\n"
         "open p\n"
         "fetch p\n"
         "update #pos set name = 'A' where current of p\n"
         "fetch p\n"
         "delete #pos where current of p\n"
         "close p\n"
         "deallocate p");
  EXPECT_TRUE(Errors(*c).empty());
  auto rs = c->Run("select id, name from #pos order by id");
  ASSERT_FALSE(rs.empty());
  std::vector<std::string> rows;
  for (auto& row : rs[0].rows) rows.push_back(c->ToText(rs[0].columns[0], row[0]) + c->ToText(rs[0].columns[1], row[1]));
  EXPECT_EQ(rows, (std::vector<std::string>{"1A", "3c"}));
}

TEST_F(CursorTest, TsqlCursorErrorsLeaveTheSessionUsable) {
  struct Case {
    const char* batch;
    int error;
  };
  const Case cases[] = {
      {"fetch nosuch", 557},
      {"open nosuch", 557},
      {"deallocate cursor nosuch", 557},
      {"declare e1 cursor for select id from nums\ndeclare e1 cursor for select id from nums", 560},
      {"declare e2 cursor for select id from nums\nfetch e2", 558},
      {"declare e3 cursor for select id from nums\nclose e3", 558},
      {"declare e4 cursor for select id from nums\nopen e4\nopen e4", 559},
      {"declare @a int\ndeclare e5 cursor for select id, name from nums\nopen e5\n"
       "fetch e5 into @a",
       562},
      {"declare @a int\ndeclare e6 cursor for select id from nums\nopen e6\nfetch prior e6 into @a",
       583},
      {"declare e7 cursor for select id from nums\nopen e7\n"
       "update nums set name = 'x' where current of e7",
       592},
      {"declare e8 cursor for select id from nums for read only\nopen e8\nfetch e8\n"
       "delete nums where current of e8",
       599},
      {"create table #other (id int)\ninsert #other values (1)\n"
       "declare e9 cursor for select id from nums\nopen e9\nfetch e9\n"
       "delete #other where current of e9",
       590},
      {"declare e10 cursor for select nope from nums\nopen e10", 207},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.batch);
    auto c = Login();
    c->Run(k.batch);
    std::vector<int> errors = Errors(*c);
    EXPECT_EQ(errors, std::vector<int>{k.error});
    ExpectUsable(*c);
  }
  auto c = Login();
  EXPECT_EQ(Value(*c, "select count(*) from nums"), "5") << "no row was changed";
}

TEST_F(CursorTest, CursorsLiveInTheirSessionOrProcedure) {
  auto c = Login();
  // A cursor declared in a batch is the session's: later batches use it.
  c->Run("declare kept cursor for select id from nums order by id\nopen kept");
  EXPECT_EQ(Value(*c, "declare @i int\nfetch kept into @i\nfetch kept into @i\nselect @i"), "2");
  auto other = Login();
  other->Run("fetch kept");
  EXPECT_EQ(Errors(*other), std::vector<int>{557});
  c->Run("close kept\ndeallocate kept");

  // One declared in a procedure goes when the procedure ends: it can be called again.
  c->Run("create procedure firstname @n varchar(10) output as\n"
         "declare inproc cursor for select name from nums order by id\n"
         "open inproc\n"
         "fetch inproc into @n\n"
         "return 0");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Value(*c, "declare @n varchar(10)\nexec firstname @n output\nselect @n"), "one");
  c->ClearMessages();
  c->Run("fetch inproc");
  EXPECT_EQ(Errors(*c), std::vector<int>{557});
  c->Run("drop procedure firstname");
}

}  // namespace
}  // namespace ostrel::test
