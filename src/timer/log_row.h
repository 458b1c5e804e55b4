// One row of the event log, the table `timers`: its columns and the one
// reading and writing of them. The store's SQL names the columns only
// through ZORVO_TIMER_EVENT_COLUMNS and ZORVO_TIMER_ROW_COLUMNS, in the
// order of LogColumn; ReadEvent and ReadLogRow read them in that order and
// BindRow binds kInsertRowSql.
#ifndef ZORVO_TIMER_LOG_ROW_H_
#define ZORVO_TIMER_LOG_ROW_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlite/db.h"
#include "timer/repository.h"

// The columns of an event, then those of a whole row, each name after the
// prefix `t` ("" or a table's alias and a dot), in the table's order.
#define ZORVO_TIMER_EVENT_COLUMNS(t)                                                            \
  t "event_type, " t "created_at, " t "started_at, " t "duration, " t "state, " t "comment, " t \
    "ticket_id, " t "ticket_title"
#define ZORVO_TIMER_ROW_COLUMNS(t) t "id, " t "uuid, " ZORVO_TIMER_EVENT_COLUMNS(t)

namespace zorvo::timer {

// The columns of `timers`, in the table's order.
enum LogColumn {
  kIdColumn,
  kUuidColumn,
  kEventTypeColumn,
  kCreatedAtColumn,
  kStartedAtColumn,
  kDurationColumn,
  kStateColumn,
  kCommentColumn,
  kTicketIdColumn,
  kTicketTitleColumn,
  kLogColumnCount
};

// A value as stored: its type (null, integer, real, text or blob) and the
// integer, the real (with SQLite's text of it) or the bytes; see
// sqlite::Value.
using RawValue = sqlite::Value;
using RawType = sqlite::Type;

// A row as stored: each column's value, by LogColumn. The texts and blobs
// belong to the statement being read: valid during a visit only.
struct RawRow {
  std::array<RawValue, kLogColumnCount> columns;
  const RawValue& operator[](LogColumn c) const { return columns[c]; }
};

// One row of the event log as the store reads it.
struct LogRow {
  std::int64_t id = 0;    // the row's number: rows are read in its order
  std::string_view uuid;  // the uuid column's text; valid during the visit only
  Id timer{};             // that text parsed, when uuid_ok
  bool uuid_ok = false;
  Event event;  // the converted columns; one that cannot be converted keeps its zero value
  // Why the row cannot be read: the first column that does not convert, or an
  // identifier that does not parse. Empty for a readable row.
  base::Error err;
  // One bit per column that does not convert, counted from event_type (bit 0)
  // to ticket_title (bit 7): the bit of column c is c - kEventTypeColumn.
  unsigned bad_columns = 0;
  // The row as stored, valid during the visit. Null for a row that
  // EachTimerBefore takes from the summary (all of whose columns convert).
  const RawRow* raw = nullptr;
  // The text `timer` was parsed from: a LogRow read into again and again
  // parses the identifier only when it changes (a timer's rows come in runs).
  std::string timer_text;
};

// Appends one row: the uuid and the event's columns, bound by BindRow.
inline constexpr char kInsertRowSql[] = "INSERT INTO timers (uuid, " ZORVO_TIMER_EVENT_COLUMNS(
    "") ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Binds the row of `event` of the timer `uuid` written at `created` (Unix
// seconds) to kInsertRowSql: times in whole seconds, the duration rounded to
// whole seconds and written as the decimal text of its nanoseconds.
base::Error BindRow(sqlite::Statement& insert, std::string_view uuid, const Event& event,
                    std::int64_t created);

// `event` as its row written at `created` reads back (ReadEvent): times in
// whole seconds, the duration rounded. Nullopt when its start would read
// back as another moment (beyond kSecondsLimit seconds from the epoch).
std::optional<Event> AsStored(const Event& event, std::int64_t created);

// Reads the event's columns (ZORVO_TIMER_EVENT_COLUMNS) of the statement's
// current row from column `first` on. Every column is converted; the error
// is the first column's that cannot be, and `bad` (when given) gets one bit
// per such column counted from event_type.
base::Error ReadEvent(const sqlite::Statement& row, int first, Event& ev, unsigned* bad = nullptr);

// Reads a whole row (ZORVO_TIMER_ROW_COLUMNS from column 0) into `out`,
// with its values as stored in `raw`, to which out.raw then points.
void ReadLogRow(const sqlite::Statement& row, LogRow& out, RawRow& raw);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_LOG_ROW_H_
