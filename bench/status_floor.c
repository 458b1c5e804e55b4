/* The floor of `zorvo status`: about the least a program can do to answer
 * from the timer database. It starts, opens the SQLite file, reads the newest
 * row with one small query, prints it and ends.
 *
 *   status_floor <database>
 *
 * It also makes the benchmark's databases, which is not measured:
 *
 *   status_floor --fill <database> <timers> <rows>
 *
 * appends <rows> rows spread round-robin over <timers> timers to the table
 * `timers` of a database whose schema exists already. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(sqlite3* db, const char* what) {
  fprintf(stderr, "status_floor: %s: %s\n", what,
          db != NULL ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_close(db);
  return 1;
}

/* Each timer alternates start and stop rows with one more minute per stop;
 * timers ask for tickets PRJ-<n>. Rows are one second apart. */
static int fill(const char* path, long timers, long rows) {
  sqlite3* db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return fail(db, path);
  char* sql = sqlite3_mprintf(
      "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
      " ticket_id, ticket_title)"
      " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %ld)"
      " SELECT printf('%%08x-0000-4000-8000-%%012x', i %% %ld, i %% %ld),"
      " (i / %ld) %% 2, 1700000000 + i,"
      " CASE (i / %ld) %% 2 WHEN 0 THEN 1700000000 + i ELSE -62135596800 END,"
      " CAST(((i / %ld + 1) / 2) * 60000000000 AS TEXT),"
      " CASE (i / %ld) %% 2 WHEN 0 THEN 1 ELSE 0 END,"
      " '', 'PRJ-' || (i %% %ld), 'Ticket ' || (i %% %ld) FROM n",
      rows, timers, timers, timers, timers, timers, timers, timers, timers);
  if (sql == NULL) return fail(NULL, "fill");
  int rc = sqlite3_exec(db, sql, NULL, NULL, NULL);
  sqlite3_free(sql);
  if (rc != SQLITE_OK) return fail(db, "fill");
  sqlite3_close(db);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--fill") == 0) {
    return fill(argv[2], strtol(argv[3], NULL, 10), strtol(argv[4], NULL, 10));
  }
  if (argc != 2) {
    fprintf(
        stderr,
        "usage: status_floor <database>\n       status_floor --fill <database> <timers> <rows>\n");
    return 2;
  }
  sqlite3* db = NULL;
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) !=
      SQLITE_OK) {
    return fail(db, argv[1]);
  }
  if (sqlite3_prepare_v2(db, "SELECT uuid, state, duration FROM timers ORDER BY id DESC LIMIT 1",
                         -1, &stmt, NULL) != SQLITE_OK) {
    return fail(db, "prepare");
  }
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    printf("%s %d %s\n", (const char*)sqlite3_column_text(stmt, 0), sqlite3_column_int(stmt, 1),
           (const char*)sqlite3_column_text(stmt, 2));
  } else if (rc != SQLITE_DONE) {
    sqlite3_finalize(stmt);
    return fail(db, "step");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return 0;
}
