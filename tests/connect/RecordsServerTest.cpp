// The modern layer over a query on the project's server: range-for over the rows, typed
// reads with NULL as std::nullopt, the error of a NULL read as a plain value, and
// date-times as std::chrono time points.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ServerSupport.h"
#include "db/Records.h"

namespace ostrel::test {
namespace {

using namespace std::chrono;

class RecordsServer : public ServerQueryTest {
 protected:
  static void SetUpTestSuite() {
    TestServerOptions O;
    O.SeedSql = R"(
create table person (id int not null, name varchar(20) null, born datetime null,
  big numeric(18,0) null, ok bit not null, small smallint null);
insert into person values (1, 'Ann', '1970-01-01 00:00:00.000', 9007199254740993, 1, 7);
insert into person values (2, null, '1899-12-29 18:00:00.500', null, 0, null);
insert into person values (3, 'Cy', '2038-01-19 03:14:08.250', -5, 1, -32768);
)";
    StartServer(O);
  }
};

TEST_F(RecordsServer, RangeForReadsEveryRowWithNullsAsNullopt) {
  Q->SQL()->SetText("select id, name, ok, small from person order by id");
  Q->Open();
  std::vector<std::string> Seen;
  for (const TRecord& R : Records(*Q)) {
    Seen.push_back(std::to_string(R.Get<int32_t>("id")) + ":" +
                   R.Get<std::optional<std::string>>("name").value_or("NULL") + ":" +
                   (R.Get<bool>("ok") ? "1" : "0") + ":" +
                   std::to_string(R.Get<std::optional<int16_t>>("small").value_or(0)));
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"1:Ann:1:7", "2:NULL:0:0", "3:Cy:1:-32768"}));
  EXPECT_TRUE(Q->Eof());

  // A NULL read as a plain value: a clear error naming the field and the way out.
  Q->First();
  Q->Next();
  TRecord R(*Q);
  EXPECT_TRUE(R.IsNull("name"));
  try {
    (void)R.Get<std::string>("name");
    FAIL() << "no exception";
  } catch (const EDatabaseError& E) {
    EXPECT_NE(E.Message().find("Field 'name'"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("std::optional"), std::string::npos) << E.Message();
  }
  EXPECT_THROW((void)R.Get<int32_t>("no_such_field"), EDatabaseError);

  // An empty result: the loop body never runs.
  Q->Close();
  Q->SQL()->SetText("select id from person where id > 99");
  Q->Open();
  int Count = 0;
  for (const TRecord& Each : Records(*Q)) Count += Each.Get<int32_t>("id");
  EXPECT_EQ(Count, 0);
  // A closed dataset cannot be walked.
  Q->Close();
  EXPECT_THROW(for (const TRecord& Each : Records(*Q)) (void)Each, EDatabaseError);
}

TEST_F(RecordsServer, DateTimesAreChronoTimePoints) {
  Q->SQL()->SetText("select id, born from person order by id");
  Q->Open();
  std::vector<TSysMilliseconds> Born;
  for (const TRecord& R : Records(*Q)) Born.push_back(R.Get<TSysMilliseconds>("born"));
  ASSERT_EQ(Born.size(), 3u);
  EXPECT_EQ(Born[0].time_since_epoch(), milliseconds(0));
  // Before 1899-12-30 the time of day still counts forwards.
  EXPECT_EQ(Born[1], sys_days(year(1899) / December / 29) + hours(18) + milliseconds(500));
  EXPECT_EQ(Born[2], sys_days(year(2038) / January / 19) + hours(3) + minutes(14) + seconds(8) +
                         milliseconds(250));
  // And back, exactly.
  for (TSysMilliseconds T : Born) EXPECT_EQ(ToTimePoint(FromTimePoint(T)), T);
  EXPECT_EQ(ToTimePoint(FromTimePoint(sys_days(year(1) / January / 1))),
            sys_days(year(1) / January / 1));
}

TEST_F(RecordsServer, ExactNumbersReadAsIntegersAndText) {
  Q->SetExactNumbers(true);
  Q->SQL()->SetText("select big from person where id = 1");
  Q->Open();
  TRecord R(*Q);
  EXPECT_EQ(R.Get<std::string>("big"), "9007199254740993");  // beyond a double's integers
  EXPECT_EQ(R.Get<double>("big"), 9007199254740992.0);
}

}  // namespace
}  // namespace ostrel::test
