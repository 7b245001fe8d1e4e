// examples/login_dialog end to end: the program logs in through its dialog (pressing
// Connect itself with --auto), shows the rows of its query and ends.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "TestServer.h"

namespace {

TEST(LoginDialogExample, LogsInShowsTheRowsAndEnds) {
  ostrel::test::TestServerOptions O;
  // Row 2 has a null city and credit while row 3 has a credit of 0, so the program meets both null
  // and zero values.
  O.SeedSql =
      "create table customer (id int not null, name varchar(40) not null, city varchar(30) "
      "null, country char(2) not null, credit money null, since datetime not null);\n"
      "insert into customer values (1, 'Alder Oy', 'Turku', 'FI', 1200.50, '2019-03-01');\n"
      "insert into customer values (2, 'Birch AB', null, 'SE', null, '2020-06-15');\n"
      "insert into customer values (3, 'Cedar GmbH', 'Linz', 'AT', 0, '2021-11-30');\n";
  ostrel::test::TestServer Server(O);
  // The assignments in front of the command reach only the child's environment, and 2>&1 puts its
  // error output into the text that failures print.
  std::string Cmd = "QT_QPA_PLATFORM=offscreen OSTREL_SQL_PASSWORD='" + Server.Password() +
                    "' " OSTREL_LOGIN_DIALOG_PATH " --auto -S " + Server.ServerName() + " -U " +
                    Server.User() + " -D " + Server.DatabaseName() + " 2>&1";
  std::string Out;
  FILE* P = popen(Cmd.c_str(), "r");
  ASSERT_NE(P, nullptr);
  std::array<char, 4096> Buf;
  // Reads until end of file before pclose, so the child can't stall on a full pipe; only the N
  // bytes just read are appended.
  for (size_t N; (N = fread(Buf.data(), 1, Buf.size(), P)) > 0;) Out.append(Buf.data(), N);
  int Status = pclose(P);
  // WEXITSTATUS has meaning only after a normal exit, so this check must come first.
  ASSERT_TRUE(WIFEXITED(Status)) << Out;
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Out;
  // The count matches the three seeded inserts; change them together.
  EXPECT_NE(Out.find("3 rows\n"), std::string::npos) << Out;
}

}  // namespace
