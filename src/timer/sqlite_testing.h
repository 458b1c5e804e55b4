// Test helpers for databases of the timer store: reading rows back as texts
// and filling the table with generated rows. Used by tests only.
#ifndef ZORVO_TIMER_SQLITE_TESTING_H_
#define ZORVO_TIMER_SQLITE_TESTING_H_

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/db.h"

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

}  // namespace zorvo::timer::testing

#endif  // ZORVO_TIMER_SQLITE_TESTING_H_
