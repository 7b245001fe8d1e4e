// Bulk copy into ostrel-server: the reader of bulk rows on its own (rows laid out as
// clients lay them out, malformed ones), and the whole exchange through real clients:
// Client-Library's blk_* calls, freebcp in and out, and hand-made packets for the requests
// no client makes.
#include <bkpublic.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Bulk.h"
#include "CtClient.h"
#include "RawTds.h"
#include "SqlEngine.h"
#include "TestServer.h"

extern char** environ;

namespace ostrel::test {
namespace {

using server::BulkColumn;
using server::BulkError;
using server::BulkLayout;
using server::BulkRowReader;
using server::Bytes;

// --- the rows on their own ---------------------------------------------------------------

BulkColumn Column(const std::string& name, const std::string& decl, bool nullable) {
  BulkColumn c;
  c.name = name;
  c.decl = decl;
  c.nullable = nullable;
  c.format = *server::FormatFromDeclaredType(decl, 32768);
  c.format.status = nullable ? server::kColNullable : 0;
  return c;
}

// a char(3) not null, b varchar(255) null, c int null, d text null, e varchar(255) null
BulkLayout SampleLayout() {
  BulkLayout l;
  l.table = "sample";
  l.columns = {Column("a", "char(3)", false), Column("b", "varchar(255)", true),
               Column("c", "int", true), Column("d", "text", true),
               Column("e", "varchar(255)", true)};
  server::PlanBulkLayout(l);
  return l;
}

std::string U16(size_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// One row as a client lays it out: the fixed part, then the variable columns (nullopt =
// NULL; trailing NULLs left out) with the adjustment and offset tables. `alwaysCount`
// writes the byte n + 1 before the adjustment table also when the last offset alone
// crosses a 256-byte boundary (FreeTDS 1.3.17 does, later versions leave it out).
std::string Row(const std::string& fixed, const std::vector<std::optional<std::string>>& vars,
                bool alwaysCount = true) {
  std::string r(2, '\0');
  r += fixed;
  size_t fixedEnd = r.size();
  size_t n = vars.size();
  while (n > 0 && (!vars[n - 1] || vars[n - 1]->empty())) --n;
  if (n > 0) {
    r += U16(0);
    std::vector<size_t> offs{r.size()};
    for (size_t k = 0; k < n; ++k) {
      r += vars[k].value_or("");
      offs.push_back(r.size());
    }
    size_t top = offs[n] / 256;
    if (alwaysCount || offs[n] / 256 == offs[n - 1] / 256) r += static_cast<char>(n + 1);
    for (size_t p = top; p >= 1; --p) {
      size_t below = 1;
      for (size_t o : offs)
        if (o / 256 < p) ++below;
      r += static_cast<char>(below);
    }
    for (size_t i = 0; i <= n; ++i) r += static_cast<char>(offs[n - i] & 0xFF);
    r[0] = static_cast<char>(n);
    std::string len = U16(r.size());
    r[fixedEnd] = len[0];
    r[fixedEnd + 1] = len[1];
  }
  return U16(r.size()) + r;
}

// The data of text column number `ordinal` after its row.
std::string TextBlock(uint8_t ordinal, const std::string& data) {
  std::string b = U16(0);
  b += static_cast<char>(0x23);
  b += static_cast<char>(0xFF - ordinal);
  b += U16(0);
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) b += static_cast<char>((n >> (8 * i)) & 0xFF);
  return b + data;
}

const std::string kPointer(16, '\0');
std::string Int4(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

TEST(BulkLayout, FixedPartHoldsTheNotNullColumnsOfFixedWireLength) {
  BulkLayout l;
  l.columns = {Column("i", "int", false),         Column("c", "char(4)", false),
               Column("n", "numeric(7,2)", false), Column("v", "varchar(9)", false),
               Column("b", "binary(2)", false),    Column("cn", "char(4)", true),
               Column("t", "text", true)};
  server::PlanBulkLayout(l);
  // A client finds the same split from the row format: an int travels as INTN (with a
  // length), so it is variable even when NOT NULL, as a varchar is.
  std::vector<std::pair<bool, int32_t>> want = {{false, -1}, {true, 2},  {true, 6}, {false, -2},
                                                {true, 10},  {false, -3}, {false, -4}};
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(l.columns[k].fixed, want[k].first) << l.columns[k].name;
    EXPECT_EQ(l.columns[k].offset, want[k].second) << l.columns[k].name;
  }
  EXPECT_EQ(l.fixedEnd, 12u);
  EXPECT_EQ(l.variableCount, 4u);
  EXPECT_EQ(l.columns[6].size, 16u) << "a text column holds a 16-byte pointer in the row";
}

TEST(BulkRows, ReadWhatClientsWriteInEitherOffsetTableForm) {
  const BulkLayout l = SampleLayout();
  const std::string longB(250, 'x'), longE(255, 'y'), mid(200, 'm');
  struct Case {
    const char* what;
    std::string fixed;
    std::vector<std::optional<std::string>> vars;
    std::string text;  // the text column's data, sent after the row when it is not NULL
  };
  const std::vector<Case> cases = {
      {"every column", "abc", {"xy", Int4(7), kPointer, "z"}, "hi"},
      {"trailing NULLs left out", "abc", {"q", std::nullopt, std::nullopt, std::nullopt}, ""},
      {"no variable column at all", "abc", {}, ""},
      {"NULL between values", "a  ", {std::nullopt, Int4(-1), std::nullopt, "e"}, ""},
      {"offsets past 256 and 512", "abc", {longB, Int4(1), kPointer, longE}, "t"},
      {"only the end past 256", "abc", {"s", std::nullopt, std::nullopt, longE}, ""},
      {"a column across 256", "abc", {mid, Int4(2), kPointer, mid}, std::string(300, 'T')},
  };
  for (const Case& c : cases) {
    for (bool alwaysCount : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (alwaysCount ? ", count byte always" : ", count byte left out"));
      bool textPresent = c.vars.size() > 2 && c.vars[2].has_value();
      std::string msg = Row(c.fixed, c.vars, alwaysCount);
      if (textPresent) msg += TextBlock(0, c.text);
      msg += Row("zzz", {});  // a second row follows
      BulkRowReader r(l, msg);
      std::vector<std::optional<Bytes>> v;
      BulkError err;
      ASSERT_TRUE(r.Next(v, err)) << err.text;
      ASSERT_EQ(v.size(), 5u);
      EXPECT_EQ(v[0], c.fixed);
      for (size_t k = 0; k < 4; ++k) {
        std::optional<std::string> want = k < c.vars.size() ? c.vars[k] : std::nullopt;
        if (k == 2 && want) want = c.text;  // the text column gets its data, not the pointer
        EXPECT_EQ(v[k + 1], want) << "column " << k + 1;
      }
      ASSERT_TRUE(r.Next(v, err)) << err.text;
      EXPECT_EQ(v[0], "zzz");
      EXPECT_FALSE(r.Next(v, err));
      EXPECT_EQ(err.number, 0);
    }
  }
}

TEST(BulkRows, MalformedRowsAreAnErrorThatStopsTheReading) {
  const BulkLayout l = SampleLayout();
  const std::string good = Row("abc", {"xy", Int4(7), kPointer, "z"});
  auto patched = [&](size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  struct Case {
    const char* what;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a message of one byte", std::string(1, '\x05')},
      {"a row length of 1", U16(1) + "a"},
      {"a row length past the message", U16(40) + "abc"},
      {"shorter than the fixed part", U16(3) + std::string("\0\0a", 3)},
      {"more variable columns than the table", patched(2, '\x09')},
      {"an inner row length that differs", patched(7, '\x01')},
      {"an offset table that does not fit", patched(good.size() - 1, '\x30')},
      {"a count byte that does not match", patched(good.size() - 6, '\x07')},
      {"bytes after the fixed part with no variable column", U16(6) + std::string("\0\0abcd", 6)},
      {"a text pointer of 3 bytes", Row("abc", {"xy", Int4(7), "ptr", "z"})},
      {"no data for a text column", good},
      {"text data past the message", good + TextBlock(0, "hello").substr(0, 12)},
      {"text data for the wrong column", good + TextBlock(1, "hi")},
      {"a text header cut short", good + U16(0) + "\x23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BulkRowReader r(l, c.message);
    std::vector<std::optional<Bytes>> v;
    BulkError err;
    EXPECT_FALSE(r.Next(v, err));
    EXPECT_EQ(err.number, 4804);
    EXPECT_NE(err.text.find("'sample': row 1 is malformed"), std::string::npos) << err.text;
    EXPECT_FALSE(r.Next(v, err)) << "the reading stops at the first bad row";
  }
}

// --- through the server ------------------------------------------------------------------

// Runs a program (its output to a file in `dir`) and returns its exit status and output.
std::pair<int, std::string> RunProgram(const std::vector<std::string>& argv, const std::string& dir) {
  std::string log = dir + "/program.out";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  std::vector<std::string> store = argv;
  for (std::string& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = -1;
  if (rc == 0) ::waitpid(pid, &status, 0);
  std::ifstream in(log);
  std::stringstream out;
  out << in.rdbuf();
  return {status, out.str()};
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* kAllTypes =
    "(id int not null, i int null, si smallint null, ti tinyint null, b bit null, r real null,"
    " f float null, m money null, sm smallmoney null, n numeric(38,10) null,"
    " d decimal(10,2) null, dt datetime null, sdt smalldatetime null, c char(5) null,"
    " vc varchar(300) null, bn binary(4) null, vb varbinary(10) null, tx text null,"
    " im image null, cn char(3) not null, nn numeric(5,1) not null, vn varchar(4) not null)";

class BulkTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    std::string longText(300, 'x');
    TestServerOptions o;
    o.SeedSql = std::string("create table all_types ") + kAllTypes +
                ";\n"
                "insert into all_types values (1, -2147483648, 32767, 255, 1, 2.5, "
                "3.141592653589793, 922337203685477.5807, -214748.3648, "
                "-12345678901234567890.0123456789, 12345678.90, '2023-03-17 13:14:15.500', "
                "'2079-06-06 23:59', 'ab', '" +
                longText +
                "', 0x0102, 0x00ff, 'h\xc3\xa9llo', 0xdeadbeef, 'abc', -1234.5, 'z');\n"
                "insert into all_types (id, cn, nn, vn) values (2, 'q', 0, '');\n"
                "insert into all_types (id, vc, tx, cn, nn, vn) values (3, 'tab-free text', "
                "'more text', '', 9999.9, 'last');\n";
    StartServer(o);
  }
  static std::vector<std::string> Values(CtClient& c, const std::string& sql) {
    std::vector<std::string> out;
    bool ok = false;
    auto rs = c.Run(sql, &ok);
    EXPECT_TRUE(ok) << sql;
    for (const CtResult* r : RowResults(rs))
      for (const auto& row : r->rows) out.push_back(row[0].null ? "NULL" : c.ToText(r->columns[0], row[0]));
    return out;
  }
};

TEST_F(BulkTest, FreebcpCopiesATableOfEveryTypeOutInAndOutAgainBitForBit) {
  auto c = Login();
  bool ok = false;
  c->Run(std::string("create table copy_in ") + kAllTypes, &ok);
  ASSERT_TRUE(ok);
  const std::string dir = Server->Directory();
  const std::string db = Server->DatabaseName();
  auto bcp = [&](const std::string& table, const char* direction, const std::string& file,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"freebcp", table, direction, file, "-c", "-S",
                                     Server->ServerName(), "-U", Server->User(), "-P",
                                     Server->Password(), "-D", db};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv, dir);
  };
  auto out1 = bcp("all_types", "out", dir + "/one.txt");
  ASSERT_EQ(out1.first, 0) << out1.second;
  ASSERT_NE(out1.second.find("3 rows copied"), std::string::npos) << out1.second;
  // One row per batch: three insert bulk requests and three transactions.
  auto in = bcp("copy_in", "in", dir + "/one.txt", {"-b", "1"});
  ASSERT_EQ(in.first, 0) << in.second;
  EXPECT_NE(in.second.find("3 rows copied"), std::string::npos) << in.second;
  auto out2 = bcp("copy_in", "out", dir + "/two.txt");
  ASSERT_EQ(out2.first, 0) << out2.second;
  const std::string one = FileText(dir + "/one.txt"), two = FileText(dir + "/two.txt");
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, two);
  // The copy compares equal to the original in the server too (an empty string, which
  // travels as one blank, is stored empty as insert stores it).
  EXPECT_EQ(Values(*c,
                   "select count(*) from all_types a join copy_in b on a.id = b.id and "
                   "coalesce(a.vc, '-') = coalesce(b.vc, '-') and a.cn = b.cn and "
                   "a.vn = b.vn and coalesce(a.m, 0) = coalesce(b.m, 0) and "
                   "coalesce(a.dt, '1900-01-01') = coalesce(b.dt, '1900-01-01')"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(Values(*c, "select datalength(tx) from copy_in order by id"),
            (std::vector<std::string>{"6", "NULL", "9"}));
}

// Binds every column of `blk` as character data from `values` (nullopt = NULL) and sends
// the row.
CS_RETCODE SendRow(CS_BLKDESC* blk, const std::vector<std::optional<std::string>>& values,
                   std::vector<std::string>& store, std::vector<CS_INT>& lens,
                   std::vector<CS_SMALLINT>& inds) {
  store.assign(values.size(), "");
  lens.assign(values.size(), 0);
  inds.assign(values.size(), 0);
  for (size_t k = 0; k < values.size(); ++k) {
    CS_DATAFMT fmt{};
    fmt.datatype = CS_CHAR_TYPE;
    fmt.format = CS_FMT_UNUSED;
    fmt.count = 1;
    store[k] = values[k].value_or("");
    fmt.maxlength = static_cast<CS_INT>(store[k].size()) + 1;
    lens[k] = static_cast<CS_INT>(store[k].size());
    inds[k] = values[k] ? 0 : -1;
    if (blk_bind(blk, static_cast<CS_INT>(k + 1), &fmt, store[k].data(), &lens[k], &inds[k]) !=
        CS_SUCCEED)
      return CS_FAIL;
  }
  return blk_rowxfer(blk);
}

TEST_F(BulkTest, ClientLibraryBatchesCommitOneByOneAndABadRowRollsBackItsBatchOnly) {
  auto c = Login();
  bool ok = false;
  c->Run("create table batches (id int not null, name varchar(300) null, amount money null, "
         "at datetime null, code char(4) not null, memo text null)\n"
         "create unique index batches_id on batches (id)",
         &ok);
  ASSERT_TRUE(ok);
  CS_BLKDESC* blk = nullptr;
  ASSERT_EQ(blk_alloc(c->Connection(), BLK_VERSION_100, &blk), CS_SUCCEED);
  ASSERT_EQ(blk_init(blk, CS_BLK_IN, const_cast<char*>("batches"), CS_NULLTERM), CS_SUCCEED);
  std::vector<std::string> store;
  std::vector<CS_INT> lens;
  std::vector<CS_SMALLINT> inds;
  const std::string longName(300, 'n');
  ASSERT_EQ(SendRow(blk, {"1", longName, "12.34", "Dec 17 2003  3:44PM", "ab", "a memo"}, store,
                    lens, inds),
            CS_SUCCEED);
  ASSERT_EQ(SendRow(blk, {"2", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt}, store,
                    lens, inds),
            CS_SUCCEED);
  CS_INT count = -1;
  ASSERT_EQ(blk_done(blk, CS_BLK_BATCH, &count), CS_SUCCEED);
  EXPECT_EQ(count, 2);
  // The second batch repeats id 1: the unique index refuses it, and the batch goes.
  ASSERT_EQ(SendRow(blk, {"3", "three", "3", "2024-12-01", "c", std::nullopt}, store, lens, inds),
            CS_SUCCEED);
  ASSERT_EQ(SendRow(blk, {"1", "again", "1", std::nullopt, "d", std::nullopt}, store, lens, inds),
            CS_SUCCEED);
  EXPECT_NE(blk_done(blk, CS_BLK_ALL, &count), CS_SUCCEED);
  blk_drop(blk);
  EXPECT_EQ(Errors(*c), std::vector<int>{2601}) << "the unique index's error reaches the client";

  // The session goes on, and holds the first batch only.
  EXPECT_EQ(Values(*c, "select id from batches order by id"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Values(*c, "select name from batches where id = 1"), std::vector<std::string>{longName});
  EXPECT_EQ(Values(*c, "select convert(varchar(30), at, 23) + '|' + code + '|' + "
                       "convert(varchar(10), memo) from batches where id = 1 and amount = 12.34"),
            std::vector<std::string>{"2003-12-17T15:44:00|ab|a memo"});
  EXPECT_EQ(Values(*c, "select count(*) from batches where id = 2 and name is null and amount is "
                       "null and at is null and memo is null and code = ''"),
            std::vector<std::string>{"1"});
}

// The first EED's message number in a reply's tokens (0 when the reply starts otherwise).
int32_t FirstMessage(const std::string& tokens) {
  if (tokens.size() < 7 || static_cast<uint8_t>(tokens[0]) != 0xE5) return 0;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(tokens[3 + i])) << (8 * i);
  return static_cast<int32_t>(n);
}

TEST_F(BulkTest, BadRequestsAndRowsAreAnsweredWithErrorsAndTheSessionGoesOn) {
  {
    auto c = Login();
    bool ok = false;
    c->Run("create table raw_target (a char(3) not null, b varchar(10) null)", &ok);
    ASSERT_TRUE(ok);
  }
  RawClient raw(Server->Port());
  ASSERT_FALSE(raw.Login(Server->User(), Server->Password()).empty());
  constexpr int kDoneError = 0x02;
  auto language = [&](const std::string& sql) {
    raw.SendMessage(server::kPacketNormal, LanguageToken(sql));
    return raw.ReadReply();
  };
  // Rows that no insert bulk announced.
  raw.SendMessage(server::kPacketBulk, Row("abc", {"x"}));
  std::string reply = raw.ReadReply();
  EXPECT_EQ(FirstMessage(reply), 7200);
  EXPECT_EQ(LastDoneStatus(reply) & kDoneError, kDoneError);

  reply = language("insert bulk no_such_table");
  EXPECT_EQ(FirstMessage(reply), 208);

  struct Case {
    const char* what;
    std::string rows;
    int32_t number;
  };
  const std::vector<Case> cases = {
      {"a row cut short", Row("abc", {"x"}) + Row("abc", {"y"}).substr(0, 5), 4804},
      {"more variable columns than the table", Row("abc", {"x", "y", "z"}), 4804},
      {"a value longer than its column", Row("abc", {std::string(11, 'v')}), 4804},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply = language("insert bulk raw_target");
    EXPECT_EQ(LastDoneStatus(reply) & kDoneError, 0);
    raw.SendMessage(server::kPacketBulk, c.rows);
    reply = raw.ReadReply();
    EXPECT_EQ(FirstMessage(reply), c.number);
    EXPECT_EQ(LastDoneStatus(reply) & kDoneError, kDoneError);
  }
  // A good batch after the bad ones; nothing of the bad ones was kept.
  language("insert bulk raw_target");
  raw.SendMessage(server::kPacketBulk, Row("abc", {"x"}) + Row("de ", {}));
  reply = raw.ReadReply();
  EXPECT_EQ(LastDoneStatus(reply), 0x10) << "DONE with the count, no error";
  auto c = Login();
  EXPECT_EQ(Values(*c, "select a + '|' + coalesce(b, 'NULL') from raw_target order by a"),
            (std::vector<std::string>{"abc|x", "de|NULL"}));
}

TEST_F(BulkTest, CreateTableTakesAseDeclarationsAndRefusesTypesAseDoesNotHave) {
  auto c = Login();
  bool ok = false;
  c->ClearMessages();
  c->Run("create table guid_table (id int, g uniqueidentifier)", &ok);
  ASSERT_EQ(Numbers(*c), std::vector<int>{2715});
  EXPECT_EQ(c->serverMessages[0].text, "Can't find type 'uniqueidentifier'.");
  c->ClearMessages();
  c->Run("create table locked (id int not null, d date null, u unsigned int null) lock datarows\n"
         "insert locked values (1, null, 2)",
         &ok);
  EXPECT_EQ(Numbers(*c), std::vector<int>{});
  EXPECT_EQ(Values(*c, "select count(*) from locked"), std::vector<std::string>{"1"});
  // A char(n) or binary(n) declared NULL is kept as varchar(n) or varbinary(n), as ASE
  // keeps it: no padding comes back. Declared NOT NULL (or without either) it is padded.
  c->Run("create table padding (cn char(4) null, bn binary(3) null, cp char(4) not null, "
         "bp binary(3))\n"
         "insert padding values ('ab', 0x01, 'ab', 0x01)",
         &ok);
  ASSERT_EQ(Numbers(*c), std::vector<int>{});
  auto rs = c->Run("select * from padding", &ok);
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0]->rows.size(), 1u);
  const auto& row = rows[0]->rows[0];
  EXPECT_EQ(row[0].bytes, "ab");
  EXPECT_EQ(row[1].bytes, std::string("\x01", 1));
  EXPECT_EQ(row[2].bytes, "ab  ");
  EXPECT_EQ(row[3].bytes, std::string("\x01\0\0", 3));
}

}  // namespace
}  // namespace ostrel::test
