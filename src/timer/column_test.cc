/*
 * Checks the column conversions on values that have passed through SQLite. The fixture opens a
 * database in a temporary directory and creates one table; stored() replaces its single row with a
 * literal, selects it back and hands the value to a conversion. Both tests loop over literals with
 * their expected results. The choice of column matters, since its affinity can change the
 * literal's storage class before it is read.
 */
#include "timer/column.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/testing.h"
#include "timer/sqlite_testing.h"

namespace zorvo::timer {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using zorvo::testing::TempDir;

// Lies within kSecondsLimit, so it is read as seconds and reaches base::kZeroTime by conversion,
// not as the fallback.
constexpr char kZero[] = "-62135596800";

// Values stored in columns declared as those of `timers` are (so that the
// same affinities turn texts into numbers or numbers into texts) and read
// back as the store reads them.
class ColumnTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running on an unusable database.
  void SetUp() override {
    ASSERT_TRUE(db_);
    ASSERT_FALSE(
        db_.Exec("CREATE TABLE v (time DATETIME, integer INTEGER,"
                 " duration VARCHAR(128), text VARCHAR(4096))"));
  }
  // `read` of the value that `literal` became in `column`.
  template <typename Read>
  auto stored(const std::string& column, const std::string& literal, Read read) {
    // Emptying the table first leaves exactly one row for the SELECT. The literal is spliced in as
    // SQL because its spelling (1.5, '1.5', x'00', NULL) sets the storage class before affinity
    // applies.
    const std::string sql =
        "DELETE FROM v; INSERT INTO v (" + column + ") VALUES (" + literal + ")";
    EXPECT_FALSE(db_.Exec(sql)) << sql;
    auto [stmt, err] = db_.Prepare("SELECT " + column + " FROM v");
    EXPECT_FALSE(err) << err.Text();
    auto [row, step_err] = stmt.Step();
    EXPECT_TRUE(row && !step_err) << literal;
    // The conversion has to run here, while stmt still holds the row that the value's text points
    // into; what it returns owns its data.
    return read(stmt.Column(0));
  }

  // Must stay above db_: members are initialized in declaration order, and db_ calls tmp_.Sub.
  TempDir tmp_;
  sqlite::Connection db_ = testing::OpenRaw(tmp_.Sub("columns.db"));
};

TEST_F(ColumnTest, TimesInTheFormsTheColumnsMayHold) {
  const base::Time t0 = base::FromUnixSeconds(1746101467);  // 2025-05-01 12:11:07 UTC
  // 43867 seconds before t0, which is 12 h 11 min 7 s.
  const base::Time midnight = base::FromUnixSeconds(1746057600);
  // The integers sit on both sides of kSecondsLimit: 1000000000000 is still seconds, one more is
  // milliseconds. ISO texts are not numbers, so the column's numeric affinity leaves them texts.
  // The malformed ones, the real and the blob expect kZeroTime.
  const struct {
    std::string literal;
    base::Time want;
  } cases[] = {
      {"1746101467", t0},
      {"1000000000000", base::FromUnixSeconds(1000000000000)},
      {"-1000000000000", base::FromUnixSeconds(-1000000000000)},
      {"1000000000001", base::Time{milliseconds(1000000000001)}},
      {"1746101467123", t0 + milliseconds(123)},
      {"-1000000000001", base::Time{milliseconds(-1000000000001)}},
      {kZero, base::kZeroTime},
      {"'2025-05-01 12:11:07'", t0},
      {"'2025-05-01T12:11:07'", t0},
      {"'2025-05-01T12:11:07Z'", t0},
      {"'2025-05-01 12:11'", t0 - seconds(7)},
      {"'2025-05-01T12:11Z'", t0 - seconds(7)},
      {"'2025-05-01'", midnight},
      {"'2025-05-01 12:11:07.25'", t0 + milliseconds(250)},
      {"'2025-05-01T12:11:07.123456789Z'", t0 + microseconds(123456)},
      {"'2025-05-01T14:11:07+02:00'", t0},
      {"'2025-05-01 10:41:07.5-01:30'", t0 + milliseconds(500)},
      {"'2024-02-29 00:00:00'", base::FromUnixSeconds(1709164800)},
      {"'yesterday'", base::kZeroTime},
      {"''", base::kZeroTime},
      {"'2025-13-01'", base::kZeroTime},
      {"'2025-02-29'", base::kZeroTime},
      {"'2025-05-01 24:00'", base::kZeroTime},
      {"'2025-05-01 12:11:07 '", base::kZeroTime},
      {"'2025-05-01 12:11:07.'", base::kZeroTime},
      {"'2025-05-01 12'", base::kZeroTime},
      {"'25-05-01'", base::kZeroTime},
      {"1.5", base::kZeroTime},
      {"x'0102'", base::kZeroTime},
  };
  for (const auto& c : cases) {
    auto [t, err] =
        stored("time", c.literal, [](const sqlite::Value& v) { return ReadTime(v, "created_at"); });
    // Even unreadable values must come without an error; only the time shows that they were not
    // understood.
    EXPECT_FALSE(err) << c.literal << ": " << err.Text();
    EXPECT_EQ(t, c.want) << c.literal;
  }
  // NULL stands apart because it is the one value that yields an error. The other column name
  // shows that the message uses the argument.
  auto [t, err] =
      stored("time", "NULL", [](const sqlite::Value& v) { return ReadTime(v, "started_at"); });
  EXPECT_EQ(err.Text(), "column started_at: NULL is not a time");
  EXPECT_EQ(t, base::kZeroTime);
}

// Integers, durations and texts: what each takes, and otherwise the error
// that names the column and quotes the value (a real as SQLite writes it).
TEST_F(ColumnTest, IntegersDurationsAndTexts) {
  enum Reader { kInteger, kDuration, kText };
  // The column steers the path: '07' in "text" reaches ReadInteger as a text and is parsed there,
  // whereas '-7' in "integer" has already become an integer.
  const struct {
    Reader read;
    std::string column;  // of table v
    std::string literal;
    std::string want;  // the value read, as text
    // Empty when the conversion should succeed; otherwise want holds the fallback, "0" or an empty
    // text.
    std::string error;
  } cases[] = {
      {kInteger, "integer", "7", "7", ""},
      {kInteger, "integer", "'-7'", "-7", ""},
      {kInteger, "integer", "'+7'", "7", ""},
      {kInteger, "integer", "2.0", "2", ""},
      {kInteger, "text", "'07'", "7", ""},
      {kInteger, "text", "'+-7'", "0", "column state: \"+-7\" is not an integer"},
      {kInteger, "integer", "'x'", "0", "column state: \"x\" is not an integer"},
      {kInteger, "integer", "2.5", "0", "column state: \"2.5\" is not an integer"},
      {kInteger, "integer", "1e19", "0", "column state: \"1.0e+19\" is not an integer"},
      {kInteger, "integer", "x'6869'", "0", "column state: \"hi\" is not an integer"},
      {kInteger, "integer", "NULL", "0", "column state: NULL is not an integer"},
      {kDuration, "duration", "'5000000000'", "5000000000", ""},
      {kDuration, "duration", "5000000000", "5000000000", ""},  // made a text by the column
      {kDuration, "integer", "9", "9", ""},
      {kDuration, "duration", "'-2000000000'", "-2000000000", ""},
      {kDuration, "duration", "'1.5'", "0", "column duration: \"1.5\" is not a decimal integer"},
      {kDuration, "integer", "1.5", "0", "column duration: \"1.5\" is not a decimal integer"},
      {kDuration, "duration", "''", "0", "column duration: \"\" is not a decimal integer"},
      {kDuration, "duration", "'99999999999999999999'", "0",
       "column duration: \"99999999999999999999\" is not a decimal integer"},
      {kDuration, "duration", "x'00'", "0", "column duration: \"\\x00\" is not a decimal integer"},
      {kDuration, "duration", "NULL", "0", "column duration: NULL is not a duration"},
      {kText, "text", "'review \"the\" notes'", "review \"the\" notes", ""},
      {kText, "text", "''", "", ""},
      {kText, "text", "42", "42", ""},
      {kText, "integer", "42", "42", ""},
      {kText, "integer", "2.5", "2.5", ""},
      {kText, "text", "x'6869'", "hi", ""},
      {kText, "text", "NULL", "", "column comment: NULL is not a text"},
  };
  for (const auto& c : cases) {
    // Every branch returns a pair of std::string and base::Error, as a lambda with a deduced
    // return type needs, so the same two checks serve all three conversions.
    auto [got, err] = stored(c.column, c.literal, [&](const sqlite::Value& v) {
      switch (c.read) {
        case kInteger: {
          auto [n, nerr] = ReadInteger(v, "state");
          return std::make_pair(std::to_string(n), nerr);
        }
        case kDuration: {
          auto [d, derr] = ReadDuration(v);
          return std::make_pair(std::to_string(d.count()), derr);
        }
        default:
          return ReadText(v, "comment");
      }
    });
    EXPECT_EQ(got, c.want) << c.column << " " << c.literal;
    EXPECT_EQ(err.Text(), c.error) << c.column << " " << c.literal;
  }
}

}  // namespace
}  // namespace zorvo::timer
