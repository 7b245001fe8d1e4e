// Temporary #tables, the catalog (sysobjects, syscolumns, systypes, sysusers, the master
// database, the catalog functions, qualified names) and the built-in procedures sp_help,
// sp_helpindex and sp_who, as a real Client-Library client sees them; and the name
// rewriting and call parsing on their own.
#include <gtest/gtest.h>

#include <memory>

#include "Catalog.h"
#include "CtClient.h"
#include "SystemProcs.h"
#include "SharedServer.h"
#include "TestServer.h"

namespace ostrel::test {
namespace {

class CatalogTest : public CtServerTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions o;
    o.SeedSql =
        "create table items (id int not null, name varchar(20) null, price numeric(10,2) null,"
        " made datetime null, tiny tinyint not null, note text null)\n"
        "create unique index items_id on items (id)\n"
        "create index items_name on items (name, id)\n"
        "create table bare (x int)\n"
        "create view cheap as select id, name from items where price < 10\n"
        "create trigger items_ins after insert on items begin select 1; end\n"
        "insert into items values (1, 'pen', 1.50, '2024-03-04', 3, 'blue')\n"
        "insert into items values (2, 'book', 12.00, null, 4, null)";
    o.ExtraDatabases = {"other"};
    StartServer(o);
  }
  // The values of a row result as text, one string per row ("a|b|NULL").
  static std::vector<std::string> Texts(CtClient& c, const CtResult& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) {
      std::string line;
      for (size_t k = 0; k < row.size(); ++k)
        line += (k ? "|" : "") + (row[k].null ? std::string("NULL") : c.ToText(r.columns[k], row[k]));
      out.push_back(line);
    }
    return out;
  }
  static std::vector<std::string> Names(const CtResult& r) {
    std::vector<std::string> out;
    for (const CtColumn& col : r.columns) out.push_back(col.Name());
    return out;
  }
};

TEST_F(CatalogTest, TemporaryTablesArePrivateToTheSessionAndGoWithIt) {
  auto a = Login();
  bool ok;
  auto rs = a->Run(
      "create table #work (k int not null, label varchar(12) null)\n"
      "create unique index work_k on #work (k)\n"
      "insert #work values (1, 'one')\n"
      "insert into tempdb..#work (k, label) values (2, 'two')\n"
      "select k, label from #work order by k\n"
      "select count(*) from tempdb..#work where #work.k > 0\n"
      "select object_id('#work'), object_id('tempdb..#work'), object_id('#none')",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*a), std::vector<int>{}) << a->serverMessages.at(0).text;
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Texts(*a, *rows[0]), (std::vector<std::string>{"1|one", "2|two"}));
  EXPECT_EQ(Texts(*a, *rows[1]), std::vector<std::string>{"2"});
  ASSERT_EQ(rows[2]->rows.size(), 1u);
  EXPECT_FALSE(rows[2]->rows[0][0].null);
  EXPECT_EQ(rows[2]->rows[0][0].As<CS_INT>(), rows[2]->rows[0][1].As<CS_INT>());
  EXPECT_TRUE(rows[2]->rows[0][2].null);

  // Another session sees no #work of the first one, and has its own.
  auto b = Login();
  rs = b->Run("select * from #work");
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs[0].type, CS_CMD_FAIL);
  EXPECT_EQ(Errors(*b), std::vector<int>{208});
  EXPECT_NE(b->serverMessages.at(0).text.find("#work not found"), std::string::npos)
      << b->serverMessages.at(0).text;
  b->ClearMessages();
  rs = b->Run(
      "select object_id('#work'), object_id('tempdb..#work')\n"
      "create table #work (other int)\n"
      "insert #work values (9)\n"
      "select * from #work",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*b), std::vector<int>{});
  rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Texts(*b, *rows[0]), std::vector<std::string>{"NULL|NULL"});
  EXPECT_EQ(Texts(*b, *rows[1]), std::vector<std::string>{"9"});
  // The first session's table is unchanged.
  rs = a->Run("select count(*) from #work");
  EXPECT_EQ(Texts(*a, *RowResults(rs).at(0)), std::vector<std::string>{"2"});

  // Gone when the session ends: a new session creates it afresh.
  a.reset();
  auto c = Login();
  rs = c->Run("create table #work (k int)\nselect count(*) from #work\ndrop table #work\n"
              "select object_id('#work')",
              &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Texts(*c, *rows[0]), std::vector<std::string>{"0"});
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"NULL"});
}

TEST_F(CatalogTest, SelectIntoMakesATableWithTheColumnsTypes) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "select id, name, price, made, cast(id as smallint) as small into #copy from items\n"
      "select * from #copy order by id\n"
      "select name into kept from items where id = 2\n"
      "select * from kept\n"
      "drop table kept",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  // select into answers with its row count, as ASE does, and nothing else.
  ASSERT_GE(rs.size(), 2u);
  EXPECT_EQ(rs[0].type, CS_CMD_SUCCEED);
  EXPECT_EQ(rs[1].type, CS_CMD_DONE);
  EXPECT_EQ(rs[1].rowCount, 2);
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  const CtResult& copy = *rows[0];
  ASSERT_EQ(copy.columns.size(), 5u);
  EXPECT_EQ(copy.columns[0].fmt.datatype, CS_INT_TYPE);
  EXPECT_FALSE(copy.columns[0].fmt.status & CS_CANBENULL);
  EXPECT_EQ(copy.columns[1].fmt.datatype, CS_CHAR_TYPE);
  EXPECT_EQ(copy.columns[1].fmt.maxlength, 20);
  EXPECT_EQ(copy.columns[2].fmt.datatype, CS_NUMERIC_TYPE);
  EXPECT_EQ(copy.columns[2].fmt.precision, 10);
  EXPECT_EQ(copy.columns[2].fmt.scale, 2);
  EXPECT_EQ(copy.columns[3].fmt.datatype, CS_DATETIME_TYPE);
  EXPECT_EQ(copy.columns[4].fmt.datatype, CS_SMALLINT_TYPE);
  EXPECT_EQ(Texts(*c, copy), (std::vector<std::string>{"1|pen|1.50|Mar  4 2024 12:00AM|1",
                                                        "2|book|12.00|NULL|2"}));
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"book"});

  // An existing target is ASE's 2714, and the session goes on.
  c->ClearMessages();
  rs = c->Run("select id into #copy from items");
  EXPECT_EQ(Errors(*c), std::vector<int>{2714});
  rs = c->Run("select count(*) from #copy");
  EXPECT_EQ(Texts(*c, *RowResults(rs).at(0)), std::vector<std::string>{"2"});
  // The copy is the session's own, not a table of the database.
  auto d = Login();
  d->Run("select * from #copy");
  EXPECT_EQ(Errors(*d), std::vector<int>{208});
  rs = d->Run("select count(*) from sysobjects where name like '#%'");
  EXPECT_EQ(Texts(*d, *RowResults(rs).at(0)), std::vector<std::string>{"0"});
}

TEST_F(CatalogTest, SystemTablesDescribeTheSchema) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "select name, type from sysobjects where type in ('U', 'V', 'TR') order by name\n"
      "select name, type from sysobjects where type = 'S' order by id\n"
      "select c.colid, c.name, c.type, c.length, c.usertype, c.prec, c.scale, c.status"
      " from syscolumns c, sysobjects o where o.id = c.id and o.name = 'items' order by c.colid\n"
      "select name, type, usertype, length from systypes"
      " where name in ('int', 'varchar', 'datetime', 'numeric', 'univarchar') order by usertype\n"
      "select suid, uid, name from sysusers order by uid",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(Texts(*c, *rows[0]), (std::vector<std::string>{"bare|U ", "cheap|V ", "items|U ",
                                                            "items_ins|TR"}));
  EXPECT_EQ(Texts(*c, *rows[1]), (std::vector<std::string>{"sysobjects|S ", "sysindexes|S ",
                                                            "syscolumns|S ", "systypes|S ",
                                                            "sysusers|S "}));
  // sysobjects' own columns have ASE's types.
  ASSERT_EQ(rows[0]->columns.size(), 2u);
  EXPECT_EQ(rows[0]->columns[0].fmt.datatype, CS_CHAR_TYPE);
  EXPECT_EQ(rows[0]->columns[1].fmt.maxlength, 2);
  EXPECT_EQ(Texts(*c, *rows[2]), (std::vector<std::string>{
                                     "1|id|56|4|7|NULL|NULL|0",
                                     "2|name|39|20|2|NULL|NULL|8",
                                     "3|price|108|6|10|10|2|8",
                                     "4|made|111|8|12|NULL|NULL|8",
                                     "5|tiny|48|1|5|NULL|NULL|0",
                                     "6|note|35|16|19|NULL|NULL|8",
                                 }));
  EXPECT_EQ(Texts(*c, *rows[3]), (std::vector<std::string>{"varchar|39|2|255", "int|56|7|4",
                                                            "numeric|63|10|35", "datetime|61|12|8",
                                                            "univarchar|155|35|255"}));
  EXPECT_EQ(Texts(*c, *rows[4]),
            (std::vector<std::string>{"-2|0|public", "1|1|dbo", "-1|2|guest"}));

  // They are read-only, and the session goes on.
  for (const char* sql : {"insert into sysobjects (name) values ('x')", "delete from syscolumns",
                          "update sysusers set name = 'x'", "drop table sysobjects"}) {
    SCOPED_TRACE(sql);
    c->ClearMessages();
    c->Run(sql);
    EXPECT_EQ(Errors(*c), std::vector<int>{10330});
  }
  rs = c->Run("select count(*) from sysobjects where name = 'items'");
  EXPECT_EQ(Texts(*c, *RowResults(rs).at(0)), std::vector<std::string>{"1"});
  // A table made since shows at once.
  rs = c->Run("create table fresh (a int)\nselect count(*) from sysobjects where name = 'fresh'\n"
              "drop table fresh\nselect count(*) from sysobjects where name = 'fresh'",
              &ok);
  rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Texts(*c, *rows[0]), std::vector<std::string>{"1"});
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"0"});
}

TEST_F(CatalogTest, FunctionsAndQualifiedNamesAnswerAsAse) {
  auto c = Login();
  bool ok;
  std::string db = Server->DatabaseName(), user = Server->User();
  auto rs = c->Run(
      "select object_name(object_id('items')), object_id('items') - object_id('dbo.items'),"
      " object_id('" + db + "..items') - object_id('" + db + ".dbo.items'), object_id('nothing'),"
      " object_id('other..items'), object_id('sysobjects')\n"
      "select db_name(), db_name(1), db_name(2), db_id('other'), user_name(), user_id(),"
      " user_id('dbo'), suser_name(), user_name(99)\n"
      "select count(*) from dbo.items\n"
      "select count(*) from " + db + "..items\n"
      "select count(*) from " + db + ".dbo.items where dbo.items.id > 0\n"
      "select count(*) from " + user + ".items\n"
      "select name, dbid from master..sysdatabases order by dbid\n"
      "select name from master.dbo.sysobjects where name = 'sysdatabases'\n"
      "select datalength('abcd'), datalength(null), datalength(name), datalength(id)"
      " from items where id = 1\n"
      "select case when getdate() > '2020-01-01' then 'now' end",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{}) << c->serverMessages.at(0).text;
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(Texts(*c, *rows[8]), std::vector<std::string>{"4|NULL|3|4"});
  EXPECT_EQ(Texts(*c, *rows[9]), std::vector<std::string>{"now"});
  EXPECT_EQ(Texts(*c, *rows[0]), std::vector<std::string>{"items|0|0|NULL|NULL|1"});
  EXPECT_EQ(Texts(*c, *rows[1]),
            std::vector<std::string>{db + "|master|tempdb|5|dbo|1|1|" + user + "|NULL"});
  for (size_t k = 2; k < 6; ++k) EXPECT_EQ(Texts(*c, *rows[k]), std::vector<std::string>{"2"}) << k;
  EXPECT_EQ(Texts(*c, *rows[6]),
            (std::vector<std::string>{"master|1", "tempdb|2", db + "|4", "other|5"}));
  EXPECT_EQ(Texts(*c, *rows[7]), std::vector<std::string>{"sysdatabases"});

  // Another database's objects, a database that does not exist, an unknown master table.
  struct Case {
    std::string sql;
    int number;
    const char* text;
  } cases[] = {
      {"select * from other..sysobjects", 208, "other..sysobjects is a system table of database 'other'"},
      {"select * from nowhere..items", 911, "database 'nowhere'"},
      {"select * from master..nosuch", 208, "master..nosuch not found"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    c->ClearMessages();
    rs = c->Run(k.sql);
    ASSERT_EQ(Errors(*c), std::vector<int>{k.number});
    EXPECT_NE(c->serverMessages[0].text.find(k.text), std::string::npos)
        << c->serverMessages[0].text;
  }
  rs = c->Run("select 1");
  EXPECT_EQ(RowResults(rs).size(), 1u);
}

TEST_F(CatalogTest, SpHelpDescribesObjectsInEveryCallForm) {
  auto c = Login();
  bool ok;
  for (const char* sql : {"sp_help items", "exec sp_help items", "execute sp_help 'items'",
                          "exec sp_help @objname = 'dbo.items'", "exec sybsystemprocs..sp_help items"}) {
    SCOPED_TRACE(sql);
    c->ClearMessages();
    auto rs = c->Run(sql, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Errors(*c), std::vector<int>{});
    auto rows = RowResults(rs);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(Names(*rows[0]), (std::vector<std::string>{"Name", "Owner", "Object_type",
                                                          "Object_status", "Create_date"}));
    ASSERT_EQ(rows[0]->rows.size(), 1u);
    EXPECT_EQ(Texts(*c, *rows[0]).at(0).substr(0, 32), "items|dbo|user table|-- none --|");
    EXPECT_EQ(Names(*rows[1]),
              (std::vector<std::string>{"Column_name", "Type", "Length", "Prec", "Scale", "Nulls",
                                        "Default_name", "Rule_name", "Access_Rule_name",
                                        "Computed_Column_object", "Identity"}));
    EXPECT_EQ(Texts(*c, *rows[1]),
              (std::vector<std::string>{
                  "id|int|4|NULL|NULL|0|NULL|NULL|NULL|NULL|0",
                  "name|varchar|20|NULL|NULL|1|NULL|NULL|NULL|NULL|0",
                  "price|numeric|6|10|2|1|NULL|NULL|NULL|NULL|0",
                  "made|datetime|8|NULL|NULL|1|NULL|NULL|NULL|NULL|0",
                  "tiny|tinyint|1|NULL|NULL|0|NULL|NULL|NULL|NULL|0",
                  "note|text|16|NULL|NULL|1|NULL|NULL|NULL|NULL|0",
              }));
    EXPECT_EQ(Names(*rows[2]).at(0), "index_name");
    // The procedure's status ends the call.
    bool status = false;
    for (const CtResult& r : rs)
      if (r.type == CS_STATUS_RESULT) {
        status = true;
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][0].As<CS_INT>(), 0);
      }
    EXPECT_TRUE(status);
  }

  // Without a name: every object; an unknown object: 17460, status 1; then the session goes on.
  c->ClearMessages();
  auto rs = c->Run("sp_help", &ok);
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> all = Texts(*c, *rows[0]);
  EXPECT_NE(std::find_if(all.begin(), all.end(),
                         [](const std::string& s) { return s.rfind("cheap|dbo|view|", 0) == 0; }),
            all.end());
  rs = c->Run("sp_help nothing\nselect 2");
  EXPECT_EQ(Errors(*c), std::vector<int>{17460});
  EXPECT_EQ(c->serverMessages.at(0).proc, "sp_help");
  bool sawStatus = false, sawTwo = false;
  for (const CtResult& r : rs) {
    if (r.type == CS_STATUS_RESULT) sawStatus = r.rows.at(0).at(0).As<CS_INT>() == 1;
    if (r.type == CS_ROW_RESULT) sawTwo = r.rows.at(0).at(0).As<CS_INT>() == 2;
  }
  EXPECT_TRUE(sawStatus);
  EXPECT_TRUE(sawTwo);
  // Errors in the call itself.
  for (const char* sql : {"sp_help @nosuch = 'items'", "sp_help items, extra"}) {
    SCOPED_TRACE(sql);
    c->ClearMessages();
    c->Run(sql);
    EXPECT_EQ(Errors(*c).size(), 1u);
  }
}

TEST_F(CatalogTest, SpHelpindexAndSpWho) {
  auto c = Login();
  auto other = Login();
  bool ok;
  auto rs = c->Run("sp_helpindex items\nexec sp_helpindex bare\nexec sp_helpindex nothing", &ok);
  ASSERT_TRUE(ok);
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Names(*rows[0]),
            (std::vector<std::string>{"index_name", "index_keys", "index_description",
                                      "index_max_rows_per_page", "index_fillfactor",
                                      "index_reservepagegap", "index_created", "index_local"}));
  std::vector<std::string> ix = Texts(*c, *rows[0]);
  ASSERT_EQ(ix.size(), 2u);
  EXPECT_EQ(ix[0].substr(0, ix[0].find("|", ix[0].find("|") + 1)), "items_id| id");
  EXPECT_NE(ix[0].find("unique"), std::string::npos);
  EXPECT_EQ(ix[1].substr(0, ix[1].find("|", ix[1].find("|") + 1)), "items_name| name, id");
  bool noIndexes = false;
  for (const CtMessage& m : c->serverMessages)
    if (m.text == "Object does not have any indexes.") noIndexes = true;
  EXPECT_TRUE(noIndexes);
  EXPECT_EQ(Errors(*c), std::vector<int>{17460});

  c->ClearMessages();
  rs = c->Run("sp_who\nexec sp_who '" + Server->User() + "'\nexec sp_who nobody", &ok);
  ASSERT_TRUE(ok);
  rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Names(*rows[0]),
            (std::vector<std::string>{"fid", "spid", "status", "loginame", "origname", "hostname",
                                      "blk_spid", "dbname", "tempdbname", "cmd", "block_xloid",
                                      "threadpool"}));
  EXPECT_GE(rows[0]->rows.size(), 2u);
  for (const auto& row : rows[0]->rows) {
    EXPECT_EQ(c->ToText(rows[0]->columns[3], row[3]), Server->User());
    EXPECT_EQ(c->ToText(rows[0]->columns[7], row[7]), Server->DatabaseName());
  }
  EXPECT_EQ(rows[1]->rows.size(), rows[0]->rows.size());
  EXPECT_EQ(Errors(*c), std::vector<int>{17231});
  // The same procedures as RPCs (what ct_command(CS_RPC_CMD) sends), by name or position.
  c->ClearMessages();
  rs = c->Rpc("sp_who", {CtParam::Char("@loginame", Server->User())}, &ok);
  ASSERT_TRUE(ok);
  rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GE(rows[0]->rows.size(), 2u);
  rs = c->Rpc("sp_helpindex", {CtParam::Char("", "items")}, &ok);
  ASSERT_TRUE(ok);
  rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->rows.size(), 2u);
  rs = c->Rpc("sp_who", {CtParam::Int("@loginame", 1)}, &ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{}) << c->serverMessages.at(0).text;
  bool status = false;
  for (const CtResult& r : rs) status = status || r.type == CS_STATUS_RESULT;
  EXPECT_TRUE(status);
  // `use` shows in the other sessions' lists.
  other->Run("use other");
  rs = c->Run("sp_who", &ok);
  std::vector<std::string> who = Texts(*c, *RowResults(rs).at(0));
  EXPECT_NE(std::find_if(who.begin(), who.end(),
                         [](const std::string& s) { return s.find("|other|") != std::string::npos; }),
            who.end());
}

TEST_F(CatalogTest, StoredProceduresShowAsTypeP) {
  auto c = Login();
  bool ok;
  c->Run("create procedure listed_proc as select 1", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  auto rs = c->Run(
      "select name, type from sysobjects where name = 'listed_proc'\n"
      "select object_name(object_id('listed_proc'))\n"
      "exec sp_help listed_proc",
      &ok);
  ASSERT_TRUE(ok);
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Texts(*c, *rows[0]), std::vector<std::string>{"listed_proc|P "});
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"listed_proc"});
  EXPECT_EQ(Texts(*c, *rows[2]).at(0).substr(0, 40), "listed_proc|dbo|stored procedure|-- none");
  c->Run("drop procedure listed_proc");
  rs = c->Run("select count(*) from sysobjects where type = 'P'");
  EXPECT_EQ(Texts(*c, *RowResults(rs).at(0)), std::vector<std::string>{"0"});
}

// sp_help of a procedure with parameters: after the object's row, one row per parameter
// in the order declared, with its type and whether it is an output parameter.
TEST_F(CatalogTest, SpHelpOfAProcedureListsItsParameters) {
  auto c = Login();
  bool ok;
  c->Run("create procedure priced @id int, @label varchar(12) = 'x', @total numeric(10,2) output"
         " as select @total = price from items where id = @id",
         &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(Errors(*c), std::vector<int>{});
  auto rs = c->Run("sp_help priced", &ok);
  ASSERT_TRUE(ok);
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Texts(*c, *rows[0]).at(0).substr(0, 35), "priced|dbo|stored procedure|-- none");
  EXPECT_EQ(Names(*rows[1]), (std::vector<std::string>{"Parameter_name", "Type", "Length", "Prec",
                                                        "Scale", "Param_order", "Mode"}));
  EXPECT_EQ(Texts(*c, *rows[1]), (std::vector<std::string>{"@id|int|4|NULL|NULL|1|in",
                                                           "@label|varchar|12|NULL|NULL|2|in",
                                                           "@total|numeric|6|10|2|3|out"}));
  c->Run("drop procedure priced");
}

// sysindexes: a row for each table (indid 0) and for each index, which index_col() reads
// the keys of; master..syslogins: the session's login, without a password.
TEST_F(CatalogTest, SysindexesAndSysloginsAnswerForTheColumnsClientsRead) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "select i.name, i.indid, i.status, i.keycnt, index_col('items', i.indid, 1),"
      " index_col('items', i.indid, 2) from sysindexes i, sysobjects o"
      " where i.id = o.id and o.name = 'items' order by i.indid\n"
      "select count(*) from sysindexes where id = object_id('cheap')\n"
      "select name, type from sysobjects where name = 'sysindexes'\n"
      "select suid, name, dbname, password from master..syslogins",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(Errors(*c), std::vector<int>{});
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(Texts(*c, *rows[0]), (std::vector<std::string>{"items|0|0|0|NULL|NULL",
                                                           "items_id|2|2|1|id|NULL",
                                                           "items_name|3|0|2|name|id"}));
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"0"});  // a view has none
  EXPECT_EQ(Texts(*c, *rows[2]), std::vector<std::string>{"sysindexes|S "});
  EXPECT_EQ(Texts(*c, *rows[3]),
            std::vector<std::string>{"1|" + Server->User() + "|" + Server->DatabaseName() + "|NULL"});
  c->Run("insert into sysindexes (id, indid) values (1, 1)");
  EXPECT_EQ(Errors(*c), std::vector<int>{10330});
}

// Another configured database's tables read by name (db..t, db.owner.t), its procedures
// run there (exec db..p), and nothing of it written or found by a name alone; master, with
// no file of its own, is a database a session can use, where its catalog answers.
TEST_F(CatalogTest, OtherDatabasesAreReadByTheirNamesAndMasterCanBeUsed) {
  auto c = Login();
  bool ok;
  std::string db = Server->DatabaseName();
  c->Run("use other\n"
         "create table shelf (id int not null, label varchar(10) null)\n"
         "insert shelf values (1, 'top')\n"
         "insert shelf values (2, 'low')\n",
         &ok);
  ASSERT_EQ(Errors(*c), std::vector<int>{});
  c->Run("create procedure shelf_count @min int as"
         " select count(*), db_name() from shelf where id >= @min return 3",
         &ok);
  ASSERT_EQ(Errors(*c), std::vector<int>{});
  c->Run("use " + db, &ok);
  auto rs = c->Run(
      "select s.label, i.name from other..shelf s, items i where s.id = i.id order by s.id\n"
      "select count(*) from other.dbo.shelf\n"
      "declare @rc int\n"
      "exec @rc = other..shelf_count 2\n"
      "select @rc, db_name()\n"
      "select object_name(object_id('other..shelf'), db_id('other')), object_id('shelf')",
      &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(Errors(*c), std::vector<int>{}) << c->serverMessages.at(0).text;
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(Texts(*c, *rows[4]), std::vector<std::string>{"shelf|NULL"});
  auto help = c->Run("sp_help 'other..shelf'", &ok);
  auto helped = RowResults(help);
  ASSERT_GE(helped.size(), 2u);
  EXPECT_EQ(Texts(*c, *helped[0]).at(0).substr(0, 21), "shelf|dbo|user table|");
  EXPECT_EQ(Texts(*c, *helped[1]).size(), 2u);  // its two columns
  EXPECT_EQ(Texts(*c, *rows[0]), (std::vector<std::string>{"top|pen", "low|book"}));
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"2"});
  EXPECT_EQ(Texts(*c, *rows[2]), std::vector<std::string>{"1|other"});  // ran in its database
  EXPECT_EQ(Texts(*c, *rows[3]), std::vector<std::string>{"3|" + db});

  struct Case {
    const char* sql;
    int number;
  } refused[] = {
      {"select * from shelf", 208},  // a name alone is the current database's
      {"insert into other..shelf values (3, 'mid')", 10330},
      {"update other..shelf set label = 'x'", 10330},
      {"delete other..shelf", 10330},
      {"drop table other..shelf", 10330},
      {"exec nowhere..shelf_count", 2812},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.sql);
    c->ClearMessages();
    c->Run(k.sql);
    EXPECT_EQ(Errors(*c), std::vector<int>{k.number});
  }
  rs = c->Run("select count(*) from other..shelf");
  EXPECT_EQ(Texts(*c, *RowResults(rs).at(0)), std::vector<std::string>{"2"});

  // master: use it, read its catalog by the tables' names alone, create nothing, go back.
  c->ClearMessages();
  rs = c->Run(
      "use master\n"
      "select db_name(), db_id()\n"
      "select name from sysdatabases where dbid = 1\n"
      "select count(*) from syslogins\n",
      &ok);
  ASSERT_EQ(Errors(*c), std::vector<int>{});
  rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Texts(*c, *rows[0]), std::vector<std::string>{"master|1"});
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"master"});
  EXPECT_EQ(Texts(*c, *rows[2]), std::vector<std::string>{"1"});
  c->Run("create table mine (a int)");
  EXPECT_EQ(Errors(*c), std::vector<int>{262});
  c->ClearMessages();
  rs = c->Run("use " + db + "\nselect db_name()");
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  EXPECT_EQ(Texts(*c, *RowResults(rs).at(0)), std::vector<std::string>{db});
}

TEST_F(CatalogTest, UnicodeTypesWorkInConvertCastAndColumns) {
  auto c = Login();
  bool ok;
  auto rs = c->Run(
      "select convert(nvarchar(10), 'abc'), cast('d' as univarchar(5)), convert(unichar(3), 'e'),"
      " cast('f' as nchar(2))\n"
      "create table #u (a nvarchar(10), b univarchar(10), c unichar(4))\n"
      "insert #u values ('x', 'y', 'z')\n"
      "select * from #u",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Errors(*c), std::vector<int>{});
  auto rows = RowResults(rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Texts(*c, *rows[0]), std::vector<std::string>{"abc|d|e  |f "});
  EXPECT_EQ(Texts(*c, *rows[1]), std::vector<std::string>{"x|y|z   "});
}

// ---- the parts on their own -------------------------------------------------------------

TEST(CatalogNames, RewritesNamesAsSqliteReadsThem) {
  server::CatalogSession s{"alice", "shop", {"shop", "other"}};
  struct Case {
    const char* in;
    const char* out;  // nullptr: an error
    const char* catalog;
  } cases[] = {
      {"select * from #t", "select * from \"#t\"", ""},
      {"select #t.a from tempdb..#t", "select \"#t\".a from \"#t\"", ""},
      {"select * from tempdb.dbo.\"#t\"", "select * from \"#t\"", ""},
      {"create table #t (a int)", "create table temp.\"#t\" (a int)", ""},
      {"create table tempdb..#t (a int)", "create table temp.\"#t\" (a int)", ""},
      {"create index ix on #t (a)", "create index ix on \"#t\" (a)", ""},
      {"select * from dbo.t", "select * from t", ""},
      {"select * from alice.t", "select * from t", ""},
      {"select * from shop..t, shop.dbo.u", "select * from t, u", ""},
      {"select dbo.t.a from t", "select t.a from t", ""},
      {"select a.b from t a", "select a.b from t a", ""},
      {"select * from sysobjects", "select * from sysobjects", "sysobjects"},
      {"select * from dbo.syscolumns", "select * from syscolumns", "syscolumns"},
      {"select * from master..sysdatabases", "select * from temp.\"master..sysdatabases\"",
       "master..sysdatabases"},
      {"select * from tempdb..sysobjects", "select * from temp.\"tempdb..sysobjects\"",
       "tempdb..sysobjects"},
      {"select '#t', \"x\" from [dbo].[t]", "select '#t', \"x\" from [t]", ""},
      {"select * from other..t, other.dbo.u", "select * from \"db.other\".t, \"db.other\".u", ""},
      {"select * from other..sysobjects", nullptr, ""},
      {"select * from nowhere..t", nullptr, ""},
      {"select * from master..t", nullptr, ""},
      {"select 1.5, x. from t", "select 1.5, x. from t", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    server::NamesResult r = server::RewriteObjectNames(k.in, s);
    if (k.out == nullptr) {
      EXPECT_NE(r.errorNumber, 0);
      continue;
    }
    EXPECT_EQ(r.errorNumber, 0) << r.errorText;
    EXPECT_EQ(r.sql, k.out);
    std::string catalog;
    for (const std::string& t : r.catalog) catalog += t;
    EXPECT_EQ(catalog, k.catalog);
  }
}

TEST(CatalogNames, SplitsSelectInto) {
  struct Case {
    const char* in;
    const char* target;  // nullptr: no select into
    const char* select;
  } cases[] = {
      {"select a, b into temp.\"#t\" from x where y = 1", "temp.\"#t\"",
       "select a, b  from x where y = 1"},
      {"select * into t2 from x", "t2", "select *  from x"},
      {"select (select 1 into y) from x", nullptr, nullptr},
      {"select a from x", nullptr, nullptr},
      {"select 1 into all", nullptr, nullptr},
      {"insert into t select 1", nullptr, nullptr},
      {"select a from x where a in (select b into c)", nullptr, nullptr},
      {"select 1 -into t- 2", "t", "select 1 - - 2"},
      {"select 1 into t", "t", "select 1 "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    auto r = server::SplitSelectInto(k.in);
    if (k.target == nullptr) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->target, k.target);
    EXPECT_EQ(r->select, k.select);
  }
}

TEST(SystemProcs, ParsesCallsWithTheirArguments) {
  struct Case {
    const char* in;
    const char* proc;  // nullptr: no call of a built-in procedure
    const char* args;  // name=value;... (NULL for NULL)
    const char* rest;  // what follows the call
    bool error;
  } cases[] = {
      {"sp_help", "sp_help", "", "", false},
      {"sp_help t", "sp_help", "=t;", "", false},
      {"exec sp_help 'it''s'", "sp_help", "=it's;", "", false},
      {"EXECUTE dbo.SP_HELP @objname = \"x\"", "sp_help", "objname=x;", "", false},
      {"exec sybsystemprocs..sp_who 12", "sp_who", "=12;", "", false},
      {"sp_who null", "sp_who", "=NULL;", "", false},
      {"sp_help dbo.t select 1", "sp_help", "=dbo.t;", "select 1", false},
      {"sp_help\nselect 1", "sp_help", "", "select 1", false},
      {"exec my_proc 1", nullptr, "", "", false},
      {"select 1", nullptr, "", "", false},
      {"sp_help @v", "sp_help", "", "", true},
      {"sp_help t, ", "sp_help", "=t;", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    std::string_view in = k.in;
    auto r = server::ParseSystemProcCall(in);
    if (k.proc == nullptr) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_STREQ(r->proc->name, k.proc);
    EXPECT_EQ(!r->error.empty(), k.error) << r->error;
    if (k.error) continue;
    std::string args;
    for (const auto& a : r->args) args += a.name + "=" + a.value.value_or("NULL") + ";";
    EXPECT_EQ(args, k.args);
    EXPECT_EQ(in.substr(r->end), k.rest);
  }
}

}  // namespace
}  // namespace ostrel::test
