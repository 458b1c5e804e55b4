#include "timer/log_row.h"

#include <fmt/format.h>

#include <utility>

#include "base/duration.h"
#include "base/uuid.h"
#include "timer/column.h"

namespace zorvo::timer {

base::Error BindRow(sqlite::Statement& insert, std::string_view uuid, const Event& event,
                    std::int64_t created) {
  const Timer& t = event.Timer;
  const std::string duration = fmt::format("{}", base::RoundToSecond(t.Duration).count());
  base::Error err;
  if (!err) err = insert.Bind(1, uuid);
  if (!err) err = insert.Bind(2, std::int64_t{event.EventType});
  if (!err) err = insert.Bind(3, created);
  if (!err) err = insert.Bind(4, base::UnixSeconds(t.StartedAt));
  if (!err) err = insert.Bind(5, std::string_view(duration));
  if (!err) err = insert.Bind(6, std::int64_t{t.State});
  if (!err) err = insert.Bind(7, std::string_view(t.Comment));
  if (!err) err = insert.Bind(8, std::string_view(t.Ticket.Key));
  if (!err) err = insert.Bind(9, std::string_view(t.Ticket.Title));
  return err;
}

std::optional<Event> AsStored(const Event& event, std::int64_t created) {
  const Timer& t = event.Timer;
  const std::int64_t started = base::UnixSeconds(t.StartedAt);
  if (started < -kSecondsLimit || started > kSecondsLimit) return std::nullopt;
  Event stored{base::FromUnixSeconds(created), event.EventType, t};
  stored.Timer.StartedAt = base::FromUnixSeconds(started);
  stored.Timer.Duration = base::RoundToSecond(t.Duration);
  return stored;
}

namespace {

// The event of the eight values of ZORVO_TIMER_EVENT_COLUMNS (see ReadEvent).
base::Error convertEvent(const sqlite::Value* v, Event& ev, unsigned* bad) {
  base::Error first_err;
  int col = 0;
  auto keep = [&](auto result, auto& field) {
    if (result.second) {
      if (!first_err) first_err = result.second;
      if (bad != nullptr) *bad |= 1u << col;
    } else {
      field = std::move(result.first);
    }
    ++col;
  };
  keep(ReadInteger(v[0], "event_type"), ev.EventType);
  keep(ReadTime(v[1], "created_at"), ev.Time);
  keep(ReadTime(v[2], "started_at"), ev.Timer.StartedAt);
  keep(ReadDuration(v[3]), ev.Timer.Duration);
  keep(ReadInteger(v[4], "state"), ev.Timer.State);
  keep(ReadText(v[5], "comment"), ev.Timer.Comment);
  keep(ReadText(v[6], "ticket_id"), ev.Timer.Ticket.Key);
  keep(ReadText(v[7], "ticket_title"), ev.Timer.Ticket.Title);
  return first_err;
}

constexpr int kEventColumns = kLogColumnCount - kEventTypeColumn;

}  // namespace

base::Error ReadEvent(const sqlite::Statement& row, int first, Event& ev, unsigned* bad) {
  sqlite::Value values[kEventColumns];
  row.Columns(first, kEventColumns, values);
  return convertEvent(values, ev, bad);
}

void ReadLogRow(const sqlite::Statement& row, LogRow& out, RawRow& raw) {
  out.raw = &raw;
  // The id, an alias of the row id, is always an integer.
  out.id = row.ColumnInt64(kIdColumn);
  raw.columns[kIdColumn] = {sqlite::Type::kInteger, out.id};
  row.Columns(kUuidColumn, kLogColumnCount - kUuidColumn, &raw.columns[kUuidColumn]);
  out.bad_columns = 0;
  out.event = Event{};
  out.err = convertEvent(&raw.columns[kEventTypeColumn], out.event, &out.bad_columns);
  const sqlite::Value& uuid = raw[kUuidColumn];
  // An identifier that SQLite made a number reads as its digits.
  out.uuid = uuid.type == sqlite::Type::kInteger ? row.ColumnText(kUuidColumn) : uuid.text;
  if (out.uuid_ok && out.uuid == out.timer_text) return;  // the row before's timer
  auto [id, id_err] = base::ParseUuid(out.uuid);
  out.uuid_ok = !id_err;
  if (id_err && !out.err) out.err = base::Error("column uuid: " + id_err.Text());
  out.timer = id;
  if (id_err) {
    out.timer_text.clear();
  } else {
    out.timer_text.assign(out.uuid);
  }
}

}  // namespace zorvo::timer
