#include "sqlite/db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <string>

#include "support/testing.h"

namespace zorvo::sqlite {
namespace {

using zorvo::testing::TempDir;

Connection openAt(const std::string& path) {
  auto [db, err] = Connection::Open(path);
  EXPECT_FALSE(err) << err.Text();
  return std::move(db);
}

// Every storage class comes back as stored, the bytes of texts and blobs
// whole (a NUL included), a real with SQLite's own text of it, and reading
// it changes no column's type.
TEST(ValueTest, EveryStorageClassReadsAsStored) {
  TempDir tmp;
  Connection db = openAt(tmp.Sub("values.db"));
  const struct {
    std::string literal;
    Type type;
    std::int64_t integer;
    double real;
    std::string text;
  } cases[] = {
      {"42", Type::kInteger, 42, 0, ""},
      {"-9223372036854775808", Type::kInteger, INT64_MIN, 0, ""},
      {"2.5", Type::kReal, 0, 2.5, "2.5"},
      {"3.0", Type::kReal, 0, 3.0, "3.0"},
      {"1e300", Type::kReal, 0, 1e300, "1.0e+300"},
      {"-9e999", Type::kReal, 0, -HUGE_VAL, "-Inf"},
      {"'text'", Type::kText, 0, 0, "text"},
      {"''", Type::kText, 0, 0, ""},
      {"CAST(x'610062' AS TEXT)", Type::kText, 0, 0, std::string("a\0b", 3)},
      {"x'00ff41'", Type::kBlob, 0, 0,
       std::string("\0\xff"
                   "A",
                   3)},
      {"x''", Type::kBlob, 0, 0, ""},
      {"NULL", Type::kNull, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto [stmt, err] = db.Prepare("SELECT " + c.literal);
    ASSERT_FALSE(err) << c.literal << ": " << err.Text();
    auto [row, step_err] = stmt.Step();
    ASSERT_TRUE(row && !step_err) << c.literal;
    const Value got = stmt.Column(0);
    EXPECT_EQ(got.type, c.type) << c.literal;
    EXPECT_EQ(stmt.ColumnType(0), c.type) << c.literal;
    EXPECT_EQ(got.integer, c.integer) << c.literal;
    EXPECT_EQ(got.real, c.real) << c.literal;
    EXPECT_EQ(got.text, c.text) << c.literal;
  }
}

// A row's values in one call, into a buffer that held another row's: each
// value is the column's alone, nothing left of the one before.
TEST(ValueTest, ARowsValuesInOneCall) {
  TempDir tmp;
  Connection db = openAt(tmp.Sub("row.db"));
  Value row[4];
  auto [first, err] = db.Prepare("SELECT 7, 2.5, 'x', x'41'");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(first.Step().first);
  first.Columns(0, 4, row);
  auto [second, err2] = db.Prepare("SELECT 'y', NULL, 8, 1.5");
  ASSERT_FALSE(err2) << err2.Text();
  ASSERT_TRUE(second.Step().first);
  second.Columns(0, 4, row);
  for (int i = 0; i < 4; ++i) {
    const Value one = second.Column(i);
    EXPECT_EQ(row[i].type, one.type) << i;
    EXPECT_EQ(row[i].integer, one.integer) << i;
    EXPECT_EQ(row[i].real, one.real) << i;
    EXPECT_EQ(row[i].text, one.text) << i;
  }
  EXPECT_EQ(row[0].integer, 0);
  EXPECT_EQ(row[0].text, "y");
  EXPECT_EQ(row[1].type, Type::kNull);
  EXPECT_EQ(row[1].real, 0);
  EXPECT_EQ(row[1].text, "");
  EXPECT_EQ(row[2].integer, 8);
  EXPECT_EQ(row[2].text, "");
  EXPECT_EQ(row[3].text, "1.5");
}

TEST(ConnectionTest, TheLastInsertedRowId) {
  TempDir tmp;
  Connection db = openAt(tmp.Sub("rows.db"));
  EXPECT_EQ(db.LastInsertRowId(), 0);
  ASSERT_FALSE(db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
  ASSERT_FALSE(db.Exec("INSERT INTO t (id, v) VALUES (41, 'a')"));
  EXPECT_EQ(db.LastInsertRowId(), 41);
  auto [insert, err] = db.Prepare("INSERT INTO t (v) VALUES (?)");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(insert.Bind(1, std::string_view("b")));
  ASSERT_FALSE(insert.Run());
  EXPECT_EQ(db.LastInsertRowId(), 42);
}

// The header as the file holds it: SQLite's magic text, and the change
// counter (bytes 24 to 27) one higher with each commit, also another
// connection's.
TEST(ConnectionTest, TheFileHeaderFollowsTheCommits) {
  TempDir tmp;
  const std::string path = tmp.Sub("header.db");
  Connection db = openAt(path);
  ASSERT_FALSE(db.Exec("CREATE TABLE t (v)"));
  auto counter = [&]() -> std::int64_t {
    const auto header = db.FileHeader();
    EXPECT_TRUE(header);
    if (!header) return -1;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header->data()), 16),
              std::string("SQLite format 3\0", 16));
    return std::int64_t{(*header)[24]} << 24 | (*header)[25] << 16 | (*header)[26] << 8 |
           (*header)[27];
  };
  const std::int64_t before = counter();
  ASSERT_GE(before, 1);
  ASSERT_FALSE(db.Exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(counter(), before + 1);
  Connection other = openAt(path);
  ASSERT_FALSE(other.Exec("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(counter(), before + 2);
}

// What another program made of the file before zorvo opened it, through
// SQLite's defaults (a journal deleted at each commit).
void makeWithSqliteDefaults(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

std::string queryText(Connection& db, const char* sql) {
  auto [stmt, err] = db.Prepare(sql);
  EXPECT_FALSE(err) << err.Text();
  if (err) return "";
  auto [row, step_err] = stmt.Step();
  EXPECT_FALSE(step_err) << step_err.Text();
  return row ? std::string(stmt.ColumnText(0)) : "";
}

// A connection keeps its rollback journal between commits, its header
// zeroed, so that making a commit durable needs no change of the directory;
// the file stays a rollback-journal database (format numbers 1 in its
// header). A database that another program put in WAL mode stays in it.
TEST(ConnectionTest, TheJournalStaysBetweenCommitsAndWalModeIsLeftAsItIs) {
  const struct {
    const char* name;
    const char* made_by_another;  // nullptr: no file yet
    const char* mode;
    int format;  // the header's bytes 18 and 19
  } cases[] = {
      {"a new file", nullptr, "persist", 1},
      {"a rollback-journal database", "CREATE TABLE t (v); INSERT INTO t VALUES (0)", "persist", 1},
      {"a WAL database", "PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (0)",
       "wal", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.Sub("j.db");
    if (c.made_by_another != nullptr) makeWithSqliteDefaults(path, c.made_by_another);
    Connection db = openAt(path);
    ASSERT_FALSE(db.Exec("CREATE TABLE IF NOT EXISTS t (v)"));
    ASSERT_FALSE(db.Exec("INSERT INTO t VALUES (1)"));
    ASSERT_FALSE(db.Exec("INSERT INTO t VALUES (2)"));
    EXPECT_EQ(queryText(db, "PRAGMA journal_mode"), c.mode);
    const auto header = db.FileHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ((*header)[18], c.format);
    EXPECT_EQ((*header)[19], c.format);
    if (c.format == 1) {
      const std::string journal = zorvo::testing::ReadFile(path + "-journal");
      ASSERT_GE(journal.size(), 28u);
      EXPECT_EQ(journal.substr(0, 28), std::string(28, '\0'));
    } else {
      EXPECT_FALSE(zorvo::testing::Exists(path + "-journal"));
      EXPECT_TRUE(zorvo::testing::Exists(path + "-wal"));
    }
    // Another program in SQLite's defaults reads and writes it as before.
    makeWithSqliteDefaults(path, "INSERT INTO t VALUES (3)");
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), c.made_by_another ? "4" : "3");
  }
}

}  // namespace
}  // namespace zorvo::sqlite
