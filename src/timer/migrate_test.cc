/*
 * Checks the name parser on literal file lists and the migration runner on a real SQLite file, one
 * new database per fixture test. Most runner tests follow one path: parse a list, call Migrate,
 * then read schema_migrations and sqlite_master back through the same connection, so they check
 * what was stored as well as the returned error. Some first write schema_migrations by hand to
 * start from a chosen recorded version. Tests on the embedded migration pin its version, so a new
 * migration file means updating them.
 */
#include "timer/migrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testing.h"
#include "timer/sqlite_testing.h"

namespace zorvo::timer {
namespace {

using ::testing::ElementsAre;
using testing::Exec;
using ::testing::HasSubstr;
using testing::OpenRaw;
using testing::Query;
using testing::Rows;

// A non-void function can't use ASSERT, so a parse error is only noted here and the caller goes on
// with the empty list that ParseMigrations returns.
std::vector<Migration> parse(const std::vector<base::EmbeddedFile>& files) {
  auto [migrations, err] = ParseMigrations(files);
  EXPECT_FALSE(err) << err.Text();
  return migrations;
}

class MigrateTest : public ::testing::Test {
 protected:
  zorvo::testing::TempDir tmp_;
  // Declared after tmp_ because its initializer needs the directory; members are destroyed in
  // reverse, so the connection goes first.
  sqlite::Connection db_ = OpenRaw(tmp_.Sub("test.db"));

  Rows tables() { return Query(db_, "SELECT type, name FROM sqlite_master ORDER BY type, name"); }
  // Has no LIMIT, unlike the runner's own query, so a leftover row from an earlier version would
  // show up.
  Rows recorded() { return Query(db_, "SELECT version, dirty FROM schema_migrations"); }
};

TEST(ParseMigrationsTest, ReadsVersionAndNameAndSortsByVersion) {
  // As text "20" sorts before "3", so only a numeric sort gives 3, 20. The name starts after the
  // first underscore and keeps later ones: "first_one".
  auto migrations = parse({{"20_second.up.sql", "B"}, {"3_first_one.up.sql", "A"}});
  ASSERT_EQ(migrations.size(), 2u);
  EXPECT_EQ(migrations[0].version, 3);
  EXPECT_EQ(migrations[0].name, "first_one");
  EXPECT_EQ(migrations[0].up, "A");
  EXPECT_EQ(migrations[1].version, 20);
  EXPECT_EQ(migrations[1].name, "second");
}

TEST(ParseMigrationsTest, RefusesOtherNames) {
  // In order: no underscore, no digits, digits that stop before the underscore, two wrong
  // suffixes, a negative version, and a number too large for int64.
  for (const char* name : {"create.up.sql", "_x.up.sql", "12x_y.up.sql", "1_x.down.sql", "1_x.sql",
                           "-1_x.up.sql", "99999999999999999999_x.up.sql"}) {
    auto [migrations, err] = ParseMigrations({{name, "SELECT 1"}});
    EXPECT_EQ(err.Text(), fmt::format("invalid migration file name \"{}\"", name));
  }
  // Both names are valid alone; the clash is found after sorting, when equal versions are
  // neighbours.
  auto [migrations, err] = ParseMigrations({{"1_a.up.sql", ""}, {"1_b.up.sql", ""}});
  EXPECT_EQ(err.Text(), "duplicate migration version 1");
}

TEST(ParseMigrationsTest, TheEmbeddedMigrationCreatesTimers) {
  auto migrations = parse(kEmbeddedMigrations);
  ASSERT_EQ(migrations.size(), 1u);
  EXPECT_EQ(migrations[0].version, 1746101467);
  EXPECT_EQ(migrations[0].name, "create_timers_table");
  EXPECT_EQ(migrations[0].up.size(), 350u);
  // The file in the source tree is what the program carries.
  EXPECT_EQ(migrations[0].up, zorvo::testing::ReadFile(std::string(ZORVO_SOURCE_DIR) +
                                                       "/src/timer/sqlite/migrations/"
                                                       "1746101467_create_timers_table.up.sql"));
}

TEST_F(MigrateTest, FirstRunAppliesAndRecordsThenNothingChanges) {
  const auto migrations = parse(kEmbeddedMigrations);
  EXPECT_FALSE(Migrate(db_, migrations));
  EXPECT_THAT(recorded(), ElementsAre(ElementsAre("1746101467", "0")));
  EXPECT_THAT(tables(), ElementsAre(ElementsAre("index", "version_unique"),
                                    ElementsAre("table", "schema_migrations"),
                                    ElementsAre("table", "timers")));
  // SQLite stores the statement without IF NOT EXISTS, so the expected text differs from the one
  // executed.
  EXPECT_THAT(
      Query(db_, "SELECT sql FROM sqlite_master WHERE name = 'schema_migrations'"),
      ElementsAre(ElementsAre("CREATE TABLE schema_migrations (version uint64,dirty bool)")));
  EXPECT_THAT(Query(db_, "SELECT sql FROM sqlite_master WHERE name = 'version_unique'"),
              ElementsAre(ElementsAre(
                  "CREATE UNIQUE INDEX version_unique ON schema_migrations (version)")));

  EXPECT_EQ(Migrate(db_, migrations), NoChange);
  EXPECT_THAT(recorded(), ElementsAre(ElementsAre("1746101467", "0")));
}

TEST_F(MigrateTest, AppliesOnlyNewerMigrationsInOrder) {
  Exec(db_,
       "CREATE TABLE schema_migrations (version uint64,dirty bool);"
       "INSERT INTO schema_migrations VALUES (2, 0)");
  // With 2 recorded, 1 and 2 are skipped and 3 and 4 run. Version 2 must be in the list, or
  // Migrate refuses it as unknown.
  const auto migrations = parse({{"3_c.up.sql", "CREATE TABLE c (x); INSERT INTO log VALUES ('c')"},
                                 {"1_a.up.sql", "CREATE TABLE a (x)"},
                                 {"2_b.up.sql", "CREATE TABLE b (x)"},
                                 {"4_d.up.sql", "INSERT INTO log VALUES ('d')"}});
  Exec(db_, "CREATE TABLE log (name)");
  EXPECT_FALSE(Migrate(db_, migrations));
  EXPECT_THAT(recorded(), ElementsAre(ElementsAre("4", "0")));
  EXPECT_THAT(Query(db_, "SELECT name FROM log ORDER BY rowid"),
              ElementsAre(ElementsAre("c"), ElementsAre("d")));
  EXPECT_THAT(Query(db_, "SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'c')"),
              ElementsAre(ElementsAre("c")));
}

TEST_F(MigrateTest, AFailedMigrationIsUndoneAndLeavesTheDatabaseDirty) {
  // The first statement of migration 2 succeeds and the second fails, so table b exists until the
  // savepoint is rolled back.
  const auto migrations = parse({{"1_a.up.sql", "CREATE TABLE a (x)"},
                                 {"2_broken.up.sql", "CREATE TABLE b (x); CREATE TABLE b (y)"},
                                 {"3_c.up.sql", "CREATE TABLE c (x)"}});
  base::Error err = Migrate(db_, migrations);
  EXPECT_EQ(err.Text(), "migration 2_broken failed: table b already exists");
  // The dirty mark has its own savepoint and the outer transaction still commits, so the mark
  // outlives the failure.
  EXPECT_THAT(recorded(), ElementsAre(ElementsAre("2", "1")));
  EXPECT_THAT(Query(db_, "SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'c')"),
              ElementsAre(ElementsAre("a")));

  // Every later run refuses until the user repairs the database.
  EXPECT_EQ(Migrate(db_, migrations).Text(), "Dirty database version 2. Fix and force version.");
  EXPECT_THAT(recorded(), ElementsAre(ElementsAre("2", "1")));
}

TEST_F(MigrateTest, UnknownRecordedVersion) {
  Exec(db_,
       "CREATE TABLE schema_migrations (version uint64,dirty bool);"
       "INSERT INTO schema_migrations VALUES (5, 0)");
  // Being lower than the embedded version doesn't make 5 pass as merely old: a recorded version
  // must be in the list.
  EXPECT_EQ(Migrate(db_, parse(kEmbeddedMigrations)).Text(),
            "no migration found for version 5: file does not exist");
  EXPECT_THAT(recorded(), ElementsAre(ElementsAre("5", "0")));
}

TEST_F(MigrateTest, AnUpToDateDatabaseIsOnlyRead) {
  const auto migrations = parse(kEmbeddedMigrations);
  ASSERT_FALSE(Migrate(db_, migrations));
  // Another connection holds the write lock; a run that wanted it would wait
  // out the busy timeout and fail with "database is locked".
  sqlite::Connection writer = OpenRaw(tmp_.Sub("test.db"));
  // A plain BEGIN would take no lock until the first write, and the test would prove nothing.
  Exec(writer, "BEGIN IMMEDIATE");
  EXPECT_EQ(Migrate(db_, migrations), NoChange);
  Exec(writer, "ROLLBACK");
}

}  // namespace
}  // namespace zorvo::timer
