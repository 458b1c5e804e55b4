// The timer store's SQL, as constants with bound parameters. The columns of
// whole rows and of events are named through the column list of log_row.h,
// which also has the insert (beside its binding). For the store's own files
// only.
#ifndef ZORVO_TIMER_QUERIES_H_
#define ZORVO_TIMER_QUERIES_H_

#include "timer/log_row.h"

namespace zorvo::timer {

// Two indexes kept outside the migration bookkeeping. (uuid, id) lets Get
// read one index entry and ListIds jump from timer to timer instead of
// scanning every row; (created_at) lets a report or an export of recent days
// find where those days begin without reading the years before them.
inline constexpr char kIndexesExist[] =
    "SELECT count(*) = 2 FROM sqlite_master WHERE type = 'index'"
    " AND name IN ('timers_uuid_id', 'timers_created_at')";
inline constexpr char kCreateIndexes[] =
    "CREATE INDEX IF NOT EXISTS timers_uuid_id ON timers (uuid, id);"
    "CREATE INDEX IF NOT EXISTS timers_created_at ON timers (created_at)";

// Every timer's uuid once, in text order, as the rows of `ids`: the walk
// finds the next one above the last (min(uuid) through the index on (uuid,
// id)), so it costs a few index pages per timer, whatever the rows.
#define EACH_TIMER                                                        \
  "WITH RECURSIVE ids(uuid) AS ("                                         \
  " SELECT min(uuid) FROM timers"                                         \
  " UNION ALL"                                                            \
  " SELECT (SELECT min(uuid) FROM timers WHERE uuid > ids.uuid) FROM ids" \
  " WHERE ids.uuid IS NOT NULL)"

// Each timer once, by the created_at of its first row, newest first, ties by
// that row's id: the order of "SELECT DISTINCT uuid FROM timers ORDER BY
// created_at DESC", which meets each timer first at its oldest row. The
// CROSS JOIN keeps the walk the outer loop and lets SQLite run it as a
// co-routine.
inline constexpr char kListIdsSql[] = EACH_TIMER
    " SELECT first.uuid FROM ids CROSS JOIN timers AS first"
    " ON first.id = (SELECT min(id) FROM timers WHERE uuid = ids.uuid)"
    " ORDER BY first.created_at DESC, first.id";

inline constexpr char kGetSql[] =
    "SELECT " ZORVO_TIMER_EVENT_COLUMNS("") " FROM timers WHERE uuid = ? ORDER BY id DESC LIMIT 1";
inline constexpr char kGetEventsSql[] =
    "SELECT " ZORVO_TIMER_EVENT_COLUMNS("") " FROM timers WHERE uuid = ? ORDER BY id ASC";
// The log in row order. Every row created at or after a moment lies at or
// after the smallest id that kFirstRowFrom finds (see FirstRowFrom). The "+"
// keeps SQLite from answering min(id) by walking the table from its first
// row until one matches, which reads all the years before the moment; with
// it, the index on created_at hands over just the matching rows.
inline constexpr char kFirstRowFromSql[] = "SELECT min(+id) FROM timers WHERE created_at >= ?";
inline constexpr char kRowsFromSql[] =
    "SELECT " ZORVO_TIMER_ROW_COLUMNS("") " FROM timers WHERE id >= ? ORDER BY id";
// Each timer's newest row below a row id: the walk of kListIdsSql, then one
// index entry per timer.
inline constexpr char kTimersBeforeSql[] = EACH_TIMER
    " SELECT " ZORVO_TIMER_ROW_COLUMNS("last.") " FROM ids CROSS JOIN timers AS last"
    " ON last.id = (SELECT max(id) FROM timers WHERE uuid = ids.uuid AND id < ?)";

inline constexpr char kGetBeforeSql[] = "SELECT " ZORVO_TIMER_EVENT_COLUMNS(
    "") " FROM timers WHERE uuid = ? AND id < ? ORDER BY id DESC LIMIT 1";

inline constexpr char kRevisionSql[] = "SELECT max(id) FROM timers WHERE uuid = ?";

// What a summary holds of each timer: its first row's id and created_at, and
// its newest row. The walk of kListIdsSql, two index entries and two rows
// per timer.
inline constexpr char kSummarySql[] = EACH_TIMER
    " SELECT first.id, first.created_at, " ZORVO_TIMER_ROW_COLUMNS("last.")
    " FROM ids CROSS JOIN timers AS first"
    " ON first.id = (SELECT min(id) FROM timers WHERE uuid = ids.uuid)"
    " CROSS JOIN timers AS last"
    " ON last.id = (SELECT max(id) FROM timers WHERE uuid = ids.uuid)";
// The row with the largest id, whole: the last entry of the table's own
// b-tree, one row read.
inline constexpr char kNewestRowSql[] =
    "SELECT " ZORVO_TIMER_ROW_COLUMNS("") " FROM timers ORDER BY id DESC LIMIT 1";
// One timer's newest row below a row id, as kTimersBefore gives it.
inline constexpr char kTimerBeforeSql[] = "SELECT " ZORVO_TIMER_ROW_COLUMNS(
    "") " FROM timers WHERE uuid = ? AND id < ? ORDER BY id DESC LIMIT 1";
// A timer's rows after its newest reset (event type 3): that reset's id (0
// when none), the row's id, then its event's columns.
inline constexpr char kStretchSql[] =
    "SELECT r.id, timers.id, " ZORVO_TIMER_EVENT_COLUMNS("") " FROM timers,"
    " (SELECT coalesce(max(id), 0) AS id FROM timers WHERE uuid = ?1 AND event_type = 3) AS r"
    " WHERE uuid = ?1 AND timers.id > r.id ORDER BY timers.id";
// What an undo mark (undo.h) is checked against: a row's timer and event,
// by its number.
inline constexpr char kRowMarkSql[] =
    "SELECT uuid, " ZORVO_TIMER_EVENT_COLUMNS("") " FROM timers WHERE id = ?";
// One timer's rows, newest first: the row's id, then its event's columns.
inline constexpr char kTimerRowsDescSql[] =
    "SELECT id, " ZORVO_TIMER_EVENT_COLUMNS("") " FROM timers WHERE uuid = ? ORDER BY id DESC";
// Every row, newest first.
inline constexpr char kRowsDescSql[] =
    "SELECT " ZORVO_TIMER_ROW_COLUMNS("") " FROM timers ORDER BY id DESC";
// The number of a timer's newest reset below a row, 0 when none: where the
// row's stretch of work began.
inline constexpr char kResetBeforeSql[] =
    "SELECT coalesce(max(id), 0) FROM timers WHERE uuid = ? AND event_type = 3 AND id < ?";
#undef EACH_TIMER

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_QUERIES_H_
