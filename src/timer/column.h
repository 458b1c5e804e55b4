// What the values of the table `timers` mean: the conversions of a stored
// value into a time, an integer, a duration or a text, as every read of the
// store makes them. The table was written by other programs too, so a
// column may hold any storage class; each conversion says which it takes.
#ifndef ZORVO_TIMER_COLUMN_H_
#define ZORVO_TIMER_COLUMN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "sqlite/db.h"

namespace zorvo::timer {

// Integers of a time column within +-kSecondsLimit are seconds since the
// epoch; beyond it, milliseconds.
inline constexpr std::int64_t kSecondsLimit = 1'000'000'000'000;

// An ISO 8601 date, optionally followed by a blank or "T" and a time of
// hours and minutes, optionally with seconds and a fraction (what lies below
// a microsecond is dropped), and optionally a zone offset "+hh:mm"/"-hh:mm".
// A final "Z" is ignored; no offset means UTC. Nullopt for anything else.
std::optional<base::Time> ParseTimeText(std::string_view s);

// A DATETIME column (created_at, started_at): integers are seconds or
// milliseconds (see kSecondsLimit), texts ISO 8601 (ParseTimeText). Anything
// else that is not NULL reads as the zero point in time; NULL is an error
// naming the column.
std::pair<base::Time, base::Error> ReadTime(const sqlite::Value& v, std::string_view name);

// An integer column (event_type, state). A text holding a decimal integer
// counts too, as does a real without a fraction. Anything else is an error
// naming the column and quoting the value.
std::pair<std::int64_t, base::Error> ReadInteger(const sqlite::Value& v, std::string_view name);

// `duration`: the nanosecond count as decimal digits (a text or an integer).
std::pair<base::Duration, base::Error> ReadDuration(const sqlite::Value& v);

// A text column (comment, ticket_id, ticket_title): any value but NULL, as
// its text (a number's digits as SQLite writes them, a blob's bytes).
std::pair<std::string, base::Error> ReadText(const sqlite::Value& v, std::string_view name);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_COLUMN_H_
