// Text and image values through their text pointers, with the real Client-Library:
// ct_get_data/ct_data_info then ct_send_data (the bulk writetext it sends), the
// language forms (textptr, textvalid, writetext, readtext) with their errors, each
// leaving the session usable; and browse mode's TABNAME/COLINFO read off the wire.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "CtClient.h"
#include "RawTds.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

class TextTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table notes (id int not null, body text null, pic image null, title varchar(10) null)\n"
        "insert into notes values (1, 'first', 0x0102, 'one')\n"
        "insert into notes values (2, null, null, 'two')\n"
        "insert into notes values (3, 'third', 0x03, 'three')\n"
        "insert into notes values (4, 'fourth', 0x04, 'four')\n"
        "insert into notes values (5, 'fifth', 0x05, 'five')\n"
        "insert into notes values (6, 'sixth', 0x06, 'six')\n"
        "create table tags (id int not null, note_id int not null, label text null)\n"
        "insert into tags values (10, 1, 'red')\n"
        "create table books (id int not null primary key, title varchar(20) null)\n"
        "insert into books values (1, 'Emma')";
    o.ExtraDatabases = {"other"};
    StartServer(o);
  }
  // The first column of the first row of `sql`, as text.
  static std::string Scalar(CtClient& c, const std::string& sql) {
    auto rs = c.Run(sql);
    for (CtResult& r : rs)
      if (r.type == CS_ROW_RESULT && !r.rows.empty() && !r.rows[0].empty())
        return r.rows[0][0].null ? "NULL" : c.ToText(r.columns[0], r.rows[0][0]);
    return "<no row>";
  }
};

// Runs `sql` (one text or image column), reads the first row's value with ct_get_data and
// its I/O descriptor with ct_data_info(CS_GET).
bool ReadDescriptor(CtClient& c, const std::string& sql, CS_IODESC& io, std::string& value) {
  CS_COMMAND* cmd = nullptr;
  if (ct_cmd_alloc(c.Connection(), &cmd) != CS_SUCCEED) return false;
  bool got = false;
  if (ct_command(cmd, CS_LANG_CMD, const_cast<char*>(sql.c_str()), CS_NULLTERM, CS_UNUSED) ==
          CS_SUCCEED &&
      ct_send(cmd) == CS_SUCCEED) {
    CS_INT type = 0;
    while (ct_results(cmd, &type) == CS_SUCCEED) {
      if (type != CS_ROW_RESULT) continue;
      CS_INT count = 0;
      while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &count) == CS_SUCCEED) {
        if (got) continue;
        value.clear();
        char buf[700];
        CS_INT len = 0;
        CS_RETCODE r;
        do {
          r = ct_get_data(cmd, 1, buf, sizeof buf, &len);
          if (r == CS_SUCCEED || r == CS_END_ITEM || r == CS_END_DATA)
            value.append(buf, static_cast<size_t>(len));
        } while (r == CS_SUCCEED);
        got = ct_data_info(cmd, CS_GET, 1, &io) == CS_SUCCEED;
      }
    }
  }
  ct_cmd_drop(cmd);
  return got;
}

// ct_send_data of `data` in chunks to the item `io` describes; CS_SUCCEED when every call
// and the results succeeded. `newTimestamp` (may be null) gets the parameter result's
// value: the item's new text timestamp.
CS_RETCODE SendData(CtClient& c, CS_IODESC io, const std::string& data, size_t chunk,
                    std::string* newTimestamp = nullptr,
                    const std::function<void()>& afterFirstChunk = {}) {
  CS_COMMAND* cmd = nullptr;
  if (ct_cmd_alloc(c.Connection(), &cmd) != CS_SUCCEED) return CS_FAIL;
  CS_RETCODE result = CS_FAIL;
  io.total_txtlen = static_cast<CS_INT>(data.size());
  io.log_on_update = CS_TRUE;
  if (ct_command(cmd, CS_SEND_DATA_CMD, nullptr, CS_UNUSED, CS_COLUMN_DATA) == CS_SUCCEED &&
      ct_data_info(cmd, CS_SET, CS_UNUSED, &io) == CS_SUCCEED) {
    result = CS_SUCCEED;
    for (size_t at = 0; at < data.size() && result == CS_SUCCEED; at += chunk) {
      size_t n = std::min(chunk, data.size() - at);
      result = ct_send_data(cmd, const_cast<char*>(data.data() + at), static_cast<CS_INT>(n));
      if (at == 0 && afterFirstChunk) afterFirstChunk();
    }
    if (result == CS_SUCCEED) result = ct_send(cmd);
    CS_INT type = 0;
    while (result == CS_SUCCEED && ct_results(cmd, &type) == CS_SUCCEED) {
      if (type == CS_CMD_FAIL) result = CS_FAIL;
      if (type != CS_PARAM_RESULT) continue;
      CS_DATAFMT fmt{};
      CS_BYTE ts[8] = {};
      CS_INT len = 0, count = 0;
      fmt.datatype = CS_BINARY_TYPE;
      fmt.maxlength = sizeof ts;
      fmt.count = 1;
      ct_bind(cmd, 1, &fmt, ts, &len, nullptr);
      while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &count) == CS_SUCCEED)
        if (newTimestamp) newTimestamp->assign(reinterpret_cast<char*>(ts), static_cast<size_t>(len));
    }
  }
  if (result != CS_SUCCEED) ct_cancel(nullptr, cmd, CS_CANCEL_ALL);
  ct_cmd_drop(cmd);
  return result;
}

std::string Bytes(const CS_BYTE* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST_F(TextTest, SendDataReplacesTheValueItsDescriptorNames) {
  struct Case {
    const char* select;
    const char* name;  // the descriptor's table.column
    std::string data;
    const char* readBack;
  };
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i % 251);
  const Case cases[] = {
      {"select body from notes where id = 3", "notes.body", Pattern(70000),
       "select body from notes where id = 3"},
      {"select pic from notes where id = 3", "notes.pic", bytes,
       "select pic from notes where id = 3"},
      // A join: the pointer is the row's of the table the column comes from.
      {"select t.label from notes n join tags t on t.note_id = n.id where n.id = 1", "tags.label", "blue", "select label from tags where id = 10"},
  };
  auto c = Login();
  c->Run("set textsize 100000");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.select);
    CS_IODESC io{};
    std::string value;
    ASSERT_TRUE(ReadDescriptor(*c, k.select, io, value)) << Server->Log();
    EXPECT_EQ(std::string(io.name, static_cast<size_t>(io.namelen)), k.name);
    EXPECT_EQ(io.textptrlen, 16);
    EXPECT_EQ(io.timestamplen, 8);
    std::string newTimestamp;
    ASSERT_EQ(SendData(*c, io, k.data, 1000, &newTimestamp), CS_SUCCEED) << Server->Log();
    EXPECT_TRUE(Errors(*c).empty());
    std::string now;
    CS_IODESC again{};
    ASSERT_TRUE(ReadDescriptor(*c, k.readBack, again, now));
    EXPECT_TRUE(now == k.data) << now.size() << " bytes read back of " << k.data.size();
    // The value changed, so did its timestamp, which the reply to the write told; the
    // pointer stays.
    EXPECT_NE(Bytes(again.timestamp, 8), Bytes(io.timestamp, 8));
    EXPECT_EQ(Bytes(again.timestamp, 8), newTimestamp);
    EXPECT_EQ(Bytes(again.textptr, 16), Bytes(io.textptr, 16));
  }
}

// A descriptor read before someone else wrote the value, or of a row that is gone, or of
// a value that belongs to no table row: the write is refused with ASE's number, nothing
// is lost, and the session goes on.
TEST_F(TextTest, SendDataWithAStaleOrUnknownPointerIsRefused) {
  auto c = Login();
  auto other = Login();
  CS_IODESC io{};
  std::string value;

  ASSERT_TRUE(ReadDescriptor(*c, "select body from notes where id = 4", io, value));
  other->Run("update notes set body = 'changed by another' where id = 4");
  c->ClearMessages();
  EXPECT_NE(SendData(*c, io, "mine", 10), CS_SUCCEED);
  EXPECT_EQ(Errors(*c), std::vector<int>{7126});
  ExpectUsable(*c);
  EXPECT_EQ(Scalar(*c, "select body from notes where id = 4"), "changed by another");

  // Another session writes after the server accepted the writetext bulk, before the value
  // arrives: checked again then.
  ASSERT_TRUE(ReadDescriptor(*c, "select body from notes where id = 4", io, value));
  c->ClearMessages();
  EXPECT_NE(SendData(*c, io, std::string(3000, 'm'), 1000, nullptr,
                     [&] { other->Run("update notes set body = 'theirs again' where id = 4"); }),
            CS_SUCCEED);
  EXPECT_EQ(Errors(*c), std::vector<int>{7126});
  ExpectUsable(*c);
  EXPECT_EQ(Scalar(*c, "select body from notes where id = 4"), "theirs again");

  ASSERT_TRUE(ReadDescriptor(*c, "select body from notes where id = 5", io, value));
  other->Run("delete from notes where id = 5");
  c->ClearMessages();
  EXPECT_NE(SendData(*c, io, "mine", 10), CS_SUCCEED);
  EXPECT_EQ(Errors(*c), std::vector<int>{7123});
  ExpectUsable(*c);

  // A value of a union is no table's: its pointer addresses nothing.
  ASSERT_TRUE(ReadDescriptor(*c, "select body from notes where id = 6 union all select 'x'", io,
                             value));
  c->ClearMessages();
  EXPECT_NE(SendData(*c, io, "mine", 10), CS_SUCCEED);
  EXPECT_EQ(Errors(*c), std::vector<int>{7123});
  ExpectUsable(*c);
  EXPECT_EQ(Scalar(*c, "select body from notes where id = 6"), "sixth");
}

// The language forms: textptr into a variable, writetext and readtext with it, textvalid.
TEST_F(TextTest, WritetextAndReadtextWithAPointerFromTextptr) {
  auto c = Login();
  const std::string ptr = "declare @p varbinary(16) select @p = textptr(body) from notes where id = 1\n";
  EXPECT_EQ(Scalar(*c, ptr + "writetext notes.body @p with log\n  'abcdefgh'\n"
                             "readtext notes.body @p 2 3"),
            "cde")
      << Server->Log();
  EXPECT_EQ(Scalar(*c, ptr + "readtext notes.body @p 0 0"), "abcdefgh");
  EXPECT_EQ(Scalar(*c, "select datalength(textptr(body)) from notes where id = 1"), "16");
  // An image column takes a binary literal.
  EXPECT_EQ(Scalar(*c, "declare @p varbinary(16) select @p = textptr(pic) from notes n where id = 1 "
                       "writetext notes.pic @p 0xcafe select pic from notes where id = 1"),
            "cafe");

  struct Valid {
    const char* sql;
    const char* expected;
  };
  const Valid valid[] = {
      {"select textvalid('notes.body', textptr(body)) from notes where id = 1", "1"},
      {"select textvalid('dbo.notes.body', textptr(n.body)) from notes n where id = 1", "1"},
      {"select textvalid('notes.pic', textptr(body)) from notes where id = 1", "0"},
      {"select textvalid('notes.body', textptr(body)) from notes where id = 2", "0"},  // NULL
      {"select textvalid('notes.body', 0x0102) from notes where id = 1", "0"},
      {"select textptr(body) from notes where id = 2", "NULL"},
  };
  for (const Valid& v : valid) EXPECT_EQ(Scalar(*c, v.sql), v.expected) << v.sql;
}

// A pointer is its database's: the same table name in another database is another table.
TEST_F(TextTest, APointerDoesNotAddressATableOfAnotherDatabase) {
  auto c = Login();
  auto rs = c->Run("select textptr(body) from notes where id = 6");
  ASSERT_FALSE(rs.empty());
  ASSERT_EQ(rs[0].rows.size(), 1u);
  std::string hex = "0x";
  for (unsigned char ch : rs[0].rows[0][0].bytes) {
    static const char* d = "0123456789abcdef";
    hex += {d[ch >> 4], d[ch & 15]};
  }
  ASSERT_EQ(hex.size(), 34u);
  c->Run("use other\ncreate table notes (id int not null, body text null)\n"
         "insert into notes values (6, 'theirs')");
  ASSERT_TRUE(Errors(*c).empty()) << Server->Log();
  c->Run("writetext notes.body " + hex + " 'overwritten'");
  EXPECT_EQ(Errors(*c), std::vector<int>{7123});
  EXPECT_EQ(Scalar(*c, "select body from notes where id = 6"), "theirs");
  EXPECT_EQ(Scalar(*c, "select textvalid('notes.body', " + hex + ")"), "0");
  c->Run("use " + Server->DatabaseName());
  EXPECT_EQ(Scalar(*c, "select textvalid('notes.body', " + hex + ")"), "1");

  // Read from the other database by name: its values get no pointer of this one.
  EXPECT_EQ(Scalar(*c, "select textptr(body) from other..notes where id = 6"), "NULL");
  CS_IODESC io{};
  std::string value;
  ASSERT_TRUE(ReadDescriptor(*c, "select body from other..notes where id = 6", io, value))
      << Server->Log();
  EXPECT_EQ(value, "theirs");
  c->ClearMessages();
  EXPECT_NE(SendData(*c, io, "overwritten", 10), CS_SUCCEED);
  EXPECT_EQ(Errors(*c), std::vector<int>{7123});
  EXPECT_EQ(Scalar(*c, "select count(*) from notes where body like 'overwritten'"), "0");
}

TEST_F(TextTest, BadWritetextAndReadtextGiveAseErrors) {
  struct Case {
    const char* sql;
    int error;
  };
  const std::string ptr = "declare @p varbinary(16) select @p = textptr(body) from notes where id = 1\n";
  const Case cases[] = {
      {"writetext notes.body 0x6f00 'x'", 7123},
      {"writetext notes.body 0x6f0000000000000000000000000000ff 'x'", 7123},
      {"writetext notes.body null 'x'", 7133},
      {"writetext notes.title 0x00 'x'", 7130},
      {"writetext notes.nosuch 0x00 'x'", 207},
      {"writetext nosuch.body 0x00 'x'", 208},
      {"writetext notes.body", 102},
      {"writetext notes.body 0x00 'x' 'y'", 102},
      {"readtext notes.body 0x00 zero 1", 102},
      {"writetext notes.body @q 'x'", 137},
  };
  auto c = Login();
  for (const Case& k : cases) {
    c->ClearMessages();
    c->Run(k.sql);
    EXPECT_EQ(Errors(*c), std::vector<int>{k.error}) << k.sql;
    ExpectUsable(*c);
  }
  const Case withPointer[] = {
      {"readtext notes.body @p 100 1", 7124},  // past the end
      {"readtext notes.body @p 1 100", 7124},
      {"writetext notes.pic @p 0x00", 7123},   // another column's pointer
      {"writetext notes.body @p timestamp = 0x0000000000000000 'x'", 7126},
  };
  for (const Case& k : withPointer) {
    c->ClearMessages();
    c->Run(ptr + k.sql);
    EXPECT_EQ(Errors(*c), std::vector<int>{k.error}) << k.sql;
    ExpectUsable(*c);
  }
}

// A bulk message that no writetext bulk announced, or that holds less than it announced,
// is refused; the session goes on.
TEST_F(TextTest, BulkDataOutOfTurnIsRefused) {
  RawClient raw(Server->Port());
  ASSERT_FALSE(raw.Login(Server->User(), Server->Password()).empty());
  std::string data("\x04\x00\x00\x00" "abcd", 8);
  raw.SendMessage(0x07, data);
  EXPECT_EQ(LastDoneStatus(raw.ReadReply()) & 0x02, 0x02);
  raw.SendMessage(0x0F, LanguageToken("select 1"));
  EXPECT_EQ(LastDoneStatus(raw.ReadReply()) & 0x02, 0);
}

// A timestamp column: binary(8) of user type 80, a new and larger value at every insert
// and update of its row; tsequal() refuses a write based on an older one with 532.
TEST_F(TextTest, TimestampColumnsChangeWithEveryWriteAndTsequalChecksThem) {
  auto c = Login();
  c->Run("create table acct (id int not null primary key, amount int null, ts timestamp)\n"
         "insert acct (id, amount) values (1, 10)\ninsert acct (id, amount) values (2, 20)");
  ASSERT_TRUE(Errors(*c).empty()) << Server->Log();
  auto read = [&](int id) {
    auto rs = c->Run("select ts from acct where id = " + std::to_string(id));
    EXPECT_FALSE(rs.empty());
    if (rs.empty() || rs[0].rows.size() != 1) return std::string();
    EXPECT_EQ(rs[0].columns[0].fmt.datatype, CS_BINARY_TYPE);
    EXPECT_EQ(rs[0].columns[0].fmt.usertype, 80);
    return rs[0].rows[0][0].bytes;
  };
  std::string one = read(1), two = read(2);
  ASSERT_EQ(one.size(), 8u);
  EXPECT_LT(one, two);
  c->Run("update acct set amount = 11 where id = 1");
  std::string changed = read(1);
  EXPECT_GT(changed, two);
  auto hex = [](const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string out = "0x";
    for (unsigned char ch : b) out += {d[ch >> 4], d[ch & 15]};
    return out;
  };
  c->ClearMessages();
  c->Run("update acct set amount = 12 where id = 1 and tsequal(ts, " + hex(one) + ")");
  EXPECT_EQ(Errors(*c), std::vector<int>{532});
  ExpectUsable(*c);
  EXPECT_EQ(Scalar(*c, "select amount from acct where id = 1"), "11");
  c->Run("update acct set amount = 12 where id = 1 and tsequal(ts, " + hex(changed) + ")");
  EXPECT_TRUE(Errors(*c).empty());
  EXPECT_EQ(Scalar(*c, "select amount from acct where id = 1"), "12");
}

// select ... for browse: after the row format, TABNAME names the tables and COLINFO says
// for each column its table, its own name there (when the label differs), and whether it
// is an expression or part of the key.
TEST_F(TextTest, ForBrowseDescribesTablesAndColumns) {
  RawClient raw(Server->Port());
  ASSERT_FALSE(raw.Login(Server->User(), Server->Password()).empty());
  raw.SendMessage(0x0F, LanguageToken("select id as number, title, id + 1 from books for browse"));
  std::string reply = raw.ReadReply();
  ASSERT_GT(reply.size(), 3u);
  ASSERT_EQ(static_cast<uint8_t>(reply[0]), 0xEE) << "row format first";
  size_t at = 3 + (static_cast<uint8_t>(reply[1]) | static_cast<uint8_t>(reply[2]) << 8);
  std::string tabname("\xA4\x06\x00\x05" "books", 9);
  ASSERT_EQ(reply.substr(at, tabname.size()), tabname);
  at += tabname.size();
  std::string colinfo("\xA5\x0C\x00"
                      "\x01\x01\x28\x02" "id"  // renamed (0x20) key (0x08)
                      "\x02\x01\x00"
                      "\x03\x00\x04",          // an expression
                      15);
  EXPECT_EQ(reply.substr(at, colinfo.size()), colinfo);
  EXPECT_EQ(static_cast<uint8_t>(reply[at + colinfo.size()]), 0xD1) << "then the rows";

  // A table with a timestamp column: browse mode sends it too, as a hidden column, so
  // that the client can tell whether the row changed since.
  raw.SendMessage(0x0F, LanguageToken("create table ledger (id int not null, amount int null, "
                                      "ts timestamp) insert ledger (id, amount) values (1, 5)"));
  ASSERT_EQ(LastDoneStatus(raw.ReadReply()) & 0x02, 0);
  raw.SendMessage(0x0F, LanguageToken("select amount from ledger for browse"));
  reply = raw.ReadReply();
  ASSERT_GT(reply.size(), 3u);
  ASSERT_EQ(static_cast<uint8_t>(reply[0]), 0xEE);
  size_t fmtEnd = 3 + (static_cast<uint8_t>(reply[1]) | static_cast<uint8_t>(reply[2]) << 8);
  EXPECT_EQ(reply.substr(3, 2), std::string("\x02\x00", 2)) << "two columns";
  // the second column's format: name "ts", status hidden and nullable, user type 80, binary(8)
  EXPECT_NE(reply.substr(0, fmtEnd).find(std::string("\x02ts\x21\x50\x00\x00\x00\x2D\x08", 9)),
            std::string::npos);
  std::string ledger("\xA4\x07\x00\x06" "ledger"
                     "\xA5\x06\x00\x01\x01\x00\x02\x01\x10", 19);
  EXPECT_EQ(reply.substr(fmtEnd, ledger.size()), ledger);
}

}  // namespace
}  // namespace ostrel::test
