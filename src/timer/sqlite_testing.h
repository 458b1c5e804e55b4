// Test helpers for databases of the timer store: reading rows back as texts
// and filling the table with generated rows. Used by tests only.
#ifndef ZORVO_TIMER_SQLITE_TESTING_H_
#define ZORVO_TIMER_SQLITE_TESTING_H_

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sqlite/db.h"
#include "support/testing.h"

namespace zorvo::timer::testing {

using Rows = std::vector<std::vector<std::string>>;

// A connection of its own to the file; fails the test when it cannot open.
inline sqlite::Connection OpenRaw(const std::string& path) {
  auto [db, err] = sqlite::Connection::Open(path);
  EXPECT_FALSE(err) << err.Text();
  return std::move(db);
}

// Every row of the query, each value as its text and NULL as "NULL".
inline Rows Query(sqlite::Connection& db, const std::string& sql) {
  Rows rows;
  auto [stmt, err] = db.Prepare(sql);
  EXPECT_FALSE(err) << sql << ": " << err.Text();
  if (err) return rows;
  for (;;) {
    auto [row, step_err] = stmt.Step();
    EXPECT_FALSE(step_err) << sql << ": " << step_err.Text();
    if (step_err || !row) return rows;
    std::vector<std::string> values;
    const int n = stmt.ColumnCount();
    for (int i = 0; i < n; ++i) {
      values.push_back(stmt.ColumnType(i) == sqlite::Type::kNull ? "NULL"
                                                                 : std::string(stmt.ColumnText(i)));
    }
    rows.push_back(std::move(values));
  }
}

inline void Exec(sqlite::Connection& db, const std::string& sql) {
  base::Error err = db.Exec(sql);
  EXPECT_FALSE(err) << sql << ": " << err.Text();
}

// Appends `rows` rows spread round-robin over `timers` timers with the
// identifiers 00000000-0000-4000-8000-<12 hex digits of the timer number>:
// the first `timers` rows create them (oldest first), every row a stopped
// snapshot with one second of time more than the row before.
inline void Fill(sqlite::Connection& db, int timers, int rows) {
  Exec(db, fmt::format(
               "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state,"
               " comment, ticket_id, ticket_title)"
               " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1})"
               " SELECT printf('00000000-0000-4000-8000-%012x', i % {0}), 1, 1746000000 + i,"
               " -62135596800, CAST((i / {0} + 1) * 1000000000 AS TEXT), 0, '', 'T-' || (i % {0}),"
               " 'Title ' || (i % {0}) FROM n",
               timers, rows));
}

inline std::string FillId(int timer) {
  return fmt::format("00000000-0000-4000-8000-{:012x}", timer);
}

// What counting tells of the database file at `path`: its inode, the page
// count and SQLite's change counter in its header, its largest row number.
// Two different contents can show the same.
struct Counted {
  std::uint64_t inode = 0;
  std::uint32_t pages = 0;
  std::uint32_t change_counter = 0;
  std::int64_t max_row = 0;
  friend bool operator==(const Counted&, const Counted&) = default;
};
inline void PrintTo(const Counted& c, std::ostream* os) {
  *os << "inode " << c.inode << ", " << c.pages << " pages, counter " << c.change_counter
      << ", largest row " << c.max_row;
}

inline Counted CountedOf(const std::string& path) {
  Counted c;
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  c.inode = st.st_ino;
  const std::string bytes = zorvo::testing::ReadFile(path);
  auto be32 = [&](size_t at) {
    std::uint32_t v = 0;
    for (size_t i = at; i < at + 4 && i < bytes.size(); ++i) {
      v = v << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return v;
  };
  c.change_counter = be32(24);
  c.pages = be32(28);
  sqlite::Connection db = OpenRaw(path);
  const Rows max = Query(db, "SELECT coalesce(max(id), 0) FROM timers");
  if (!max.empty()) c.max_row = std::stoll(max[0][0]);
  return c;
}

}  // namespace zorvo::timer::testing

#endif  // ZORVO_TIMER_SQLITE_TESTING_H_
