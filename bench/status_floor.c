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
 * `timers` of a database whose schema exists already, and
 *
 *   status_floor --fill-use <database> <timers> <rows> <end>
 *
 * appends rows shaped like use: timers created one after another over the
 * two years before <end> (Unix seconds), each used for three weeks and then
 * left, so that a timer's rows sit together in time and the newest rows of
 * old timers lie deep in the file, and
 *
 *   status_floor --fill-schedule <database> <timew dir> <stretches> <end>
 *
 * writes one schedule of <stretches> worked stretches over the two years
 * before <end> into both the database and a Timewarrior data directory, so
 * that the two tools hold the same history (see fillSchedule). And
 *
 *   status_floor --rows-from <database> <moment>
 *
 * reads what a report of the days from <moment> (Unix seconds) on reads and
 * no more: the first row created then or later, through the index on
 * created_at, and every row from it on, each of its values once. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int fail(sqlite3* db, const char* what) {
  fprintf(stderr, "status_floor: %s: %s\n", what,
          db != NULL ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_close(db);
  return 1;
}

/* Runs the statements `sql` (made with sqlite3_mprintf, freed here) on the
 * open database `db`; closes it on failure. */
static int run(sqlite3* db, char* sql) {
  if (sql == NULL) return fail(db, "fill");
  const int rc = sqlite3_exec(db, sql, NULL, NULL, NULL);
  sqlite3_free(sql);
  return rc == SQLITE_OK ? 0 : fail(db, "fill");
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
  if (run(db, sql) != 0) return 1;
  sqlite3_close(db);
  return 0;
}

/* Timer k starts (k / timers) of the way through two years that end three
 * weeks before <end>, and writes its rows evenly over three weeks: first an
 * assignment (ticket PRJ-<k>), then starts and stops, every 40th row a reset
 * (a publication); its last row stops it. Rows are written in time order, as
 * they would have been. The last two timers are started again an hour
 * before <end> and still run. */
static int fillUse(const char* path, long timers, long rows, long end) {
  const long per_timer = rows / timers;
  const long use = 21L * 86400;
  const long spread = 2L * 365 * 86400 - use;
  const long step = use / per_timer;
  sqlite3* db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return fail(db, path);
  char* sql = sqlite3_mprintf(
      "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
      " ticket_id, ticket_title)"
      " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %ld),"
      " r(k, j, t) AS (SELECT i / %ld, i %% %ld, %ld + (i / %ld) * %ld + (i %% %ld) * %ld FROM n),"
      " e(k, j, t, kind) AS (SELECT k, j, t, CASE WHEN j = 0 THEN 4 WHEN j %% 40 = 0 THEN 3"
      "   WHEN j %% 2 = 1 AND j < %ld - 1 THEN 0 ELSE 1 END FROM r)"
      " SELECT printf('%%08x-0000-4000-8000-%%012x', k, k), kind, t,"
      " CASE kind WHEN 0 THEN t ELSE -62135596800 END,"
      " CAST(CASE kind WHEN 1 THEN ((j %% 40 + 1) / 2) * %ld * 1000000000 ELSE 0 END AS TEXT),"
      " CASE kind WHEN 0 THEN 1 ELSE 0 END, 'work on ' || k, 'PRJ-' || k, 'Ticket ' || k"
      " FROM e ORDER BY t, k",
      timers * per_timer, per_timer, per_timer, end - use - spread, per_timer, spread / timers,
      per_timer, step, per_timer, step);
  if (run(db, sql) != 0) return 1;
  sql = sqlite3_mprintf(
      "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
      " ticket_id, ticket_title)"
      " SELECT uuid, 0, %ld, %ld, duration, 1, comment, ticket_id, ticket_title FROM timers"
      " WHERE id IN (SELECT max(id) FROM timers WHERE uuid IN"
      " (printf('%%08x-0000-4000-8000-%%012x', %ld, %ld),"
      "  printf('%%08x-0000-4000-8000-%%012x', %ld, %ld)) GROUP BY uuid)",
      end - 3600, end - 3600, timers - 1, timers - 1, timers - 2, timers - 2);
  if (run(db, sql) != 0) return 1;
  sqlite3_close(db);
  return 0;
}

/* The schedule: stretch i starts i / <stretches> of the way through the two
 * years before <end> (less an hour) and lasts three fifths of the time
 * between two starts, at least a second. The
 * timers are worked one after another, about three weeks each (35 over the
 * two years), as in --fill-use. The database gets, per timer, an assignment
 * (ticket PRJ-<k>) before its first stretch, and per stretch a start row and
 * a stop row adding the stretch to the timer's time; Timewarrior gets each
 * stretch as an interval tagged ticket<k>, in the data file of its month
 * (UTC), and the tags' database. */
static int fillSchedule(const char* path, const char* twdir, long stretches, long end) {
  const long timers = 35;
  const long span = 2L * 365 * 86400 - 3600;
  const long begin = end - 3600 - span;
  const long len = span / stretches * 3 / 5 > 0 ? span / stretches * 3 / 5 : 1;
  sqlite3* db = NULL;
  sqlite3_stmt* insert = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return fail(db, path);
  if (sqlite3_exec(db, "BEGIN", NULL, NULL, NULL) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "INSERT INTO timers (uuid, event_type, created_at, started_at, duration,"
                         " state, comment, ticket_id, ticket_title) VALUES (printf("
                         "'%08x-0000-4000-8000-%012x', ?1, ?1), ?2, ?3, ?4, CAST(?5 AS TEXT), ?6,"
                         " 'work on ' || ?1, 'PRJ-' || ?1, 'Ticket ' || ?1)",
                         -1, &insert, NULL) != SQLITE_OK) {
    return fail(db, "fill");
  }
  FILE* out = NULL;
  char month[8] = "";
  long counts[35] = {0};
  long k = -1, worked = 0;
  for (long i = 0; i < stretches; ++i) {
    const long t = begin + i * span / stretches;
    const long kind_rows[2][3] = {{0, t, t}, {1, t + len, -62135596800L}};
    if (i * timers / stretches != k) {
      k = i * timers / stretches;
      worked = 0;
      sqlite3_bind_int64(insert, 1, k);
      sqlite3_bind_int64(insert, 2, 4);
      sqlite3_bind_int64(insert, 3, t - 1);
      sqlite3_bind_int64(insert, 4, -62135596800L);
      sqlite3_bind_int64(insert, 5, 0);
      sqlite3_bind_int64(insert, 6, 0);
      if (sqlite3_step(insert) != SQLITE_DONE) return fail(db, "fill");
      sqlite3_reset(insert);
    }
    for (int r = 0; r < 2; ++r) {
      if (r == 1) worked += len;
      sqlite3_bind_int64(insert, 1, k);
      sqlite3_bind_int64(insert, 2, kind_rows[r][0]);
      sqlite3_bind_int64(insert, 3, kind_rows[r][1]);
      sqlite3_bind_int64(insert, 4, kind_rows[r][2]);
      sqlite3_bind_int64(insert, 5, worked * 1000000000L);
      sqlite3_bind_int64(insert, 6, r == 0 ? 1 : 0);
      if (sqlite3_step(insert) != SQLITE_DONE) return fail(db, "fill");
      sqlite3_reset(insert);
    }
    ++counts[k];
    const time_t from = (time_t)t, to = (time_t)(t + len);
    struct tm a, b;
    gmtime_r(&from, &a);
    gmtime_r(&to, &b);
    char name[8];
    strftime(name, sizeof name, "%Y-%m", &a);
    if (strcmp(name, month) != 0) {
      if (out != NULL) fclose(out);
      char file[4096];
      snprintf(file, sizeof file, "%s/data/%s.data", twdir, name);
      out = fopen(file, "w");
      if (out == NULL) return fail(db, file);
      memcpy(month, name, sizeof month);
    }
    char s1[32], s2[32];
    strftime(s1, sizeof s1, "%Y%m%dT%H%M%SZ", &a);
    strftime(s2, sizeof s2, "%Y%m%dT%H%M%SZ", &b);
    fprintf(out, "inc %s - %s # ticket%ld\n", s1, s2, k);
  }
  if (out != NULL) fclose(out);
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) return fail(db, "fill");
  sqlite3_close(db);
  char file[4096];
  snprintf(file, sizeof file, "%s/data/tags.data", twdir);
  out = fopen(file, "w");
  if (out == NULL) return fail(NULL, file);
  fprintf(out, "{");
  for (long j = 0; j < timers; ++j) {
    fprintf(out, "%s\n  \"ticket%ld\":{\"count\":%ld}", j == 0 ? "" : ",", j, counts[j]);
  }
  fprintf(out, "\n}");
  fclose(out);
  return 0;
}

/* The yardstick of a report: SQLite's own reading of the period's rows. */
static int rowsFrom(const char* path, long from) {
  sqlite3* db = NULL;
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return fail(db, path);
  if (sqlite3_prepare_v2(db, "SELECT min(+id) FROM timers WHERE created_at >= ?", -1, &stmt,
                         NULL) != SQLITE_OK) {
    return fail(db, "prepare");
  }
  sqlite3_bind_int64(stmt, 1, from);
  const long long first = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (sqlite3_prepare_v2(db,
                         "SELECT id, uuid, event_type, created_at, started_at, duration, state,"
                         " comment, ticket_id, ticket_title FROM timers WHERE id >= ? ORDER BY id",
                         -1, &stmt, NULL) != SQLITE_OK) {
    return fail(db, "prepare");
  }
  sqlite3_bind_int64(stmt, 1, first);
  long rows = 0;
  long long bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < 10; ++c) {
      sqlite3_value* v = sqlite3_column_value(stmt, c);
      bytes +=
          sqlite3_value_type(v) == SQLITE_TEXT ? sqlite3_value_bytes(v) : sqlite3_value_int64(v);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  printf("%ld %lld\n", rows, bytes);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--rows-from") == 0) {
    return rowsFrom(argv[2], strtol(argv[3], NULL, 10));
  }
  if (argc == 6 && strcmp(argv[1], "--fill-schedule") == 0) {
    return fillSchedule(argv[2], argv[3], strtol(argv[4], NULL, 10), strtol(argv[5], NULL, 10));
  }
  if (argc == 5 && strcmp(argv[1], "--fill") == 0) {
    return fill(argv[2], strtol(argv[3], NULL, 10), strtol(argv[4], NULL, 10));
  }
  if (argc == 6 && strcmp(argv[1], "--fill-use") == 0) {
    return fillUse(argv[2], strtol(argv[3], NULL, 10), strtol(argv[4], NULL, 10),
                   strtol(argv[5], NULL, 10));
  }
  if (argc != 2) {
    fprintf(stderr,
            "usage: status_floor <database>\n"
            "       status_floor --fill <database> <timers> <rows>\n"
            "       status_floor --fill-use <database> <timers> <rows> <end>\n"
            "       status_floor --fill-schedule <database> <timew dir> <stretches> <end>\n"
            "       status_floor --rows-from <database> <moment>\n");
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
