// The files a device writes into the sync folder: one per device, named
// after it ("zorvo-<device>.changes"), written only by that device and only
// ever appended to. Plain UTF-8 text, one change per line, fields separated
// by tabs:
//
//   zorvo-changes	1	<device>                        (the first line)
//   <seq> <parent> <timer> <event type> <created> <started> <duration>
//         <state> <comment> <ticket key> <ticket title> <undoes> <check>
//
// - seq: the change's row number in the device's own database; the lines of
//   a file have increasing numbers.
// - parent: the timer's previous change, "<device>/<seq>", or "-" for the
//   timer's first change.
// - timer: the timer's identifier (a device's all-zero timer is written as
//   DeviceZeroTimer of its device, so that every device's first timer stays
//   its own).
// - event type, state: the row's integers; created, started: seconds since
//   the Unix epoch; duration: nanoseconds.
// - comment, ticket key, ticket title: texts with "\\", "\t", "\n" and "\r"
//   written as those two-character escapes.
// - undoes: the changes this one takes back (an undo), as parents are
//   written, separated by commas; "-" for none.
// - check: eight lower-case hexadecimal digits, the FNV-1a hash (32 bits) of
//   the line's bytes before the tab that precedes it.
//
// A line without its final newline is still being written and is not read.
#ifndef ZORVO_SYNC_CHANGES_H_
#define ZORVO_SYNC_CHANGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/uuid.h"
#include "timer/timer.h"

namespace zorvo::sync {

inline constexpr int kChangesVersion = 1;

// One change as a device made it: a device and its row number.
struct Ref {
  base::Uuid device{};
  std::int64_t seq = 0;
  friend bool operator==(const Ref&, const Ref&) = default;
  friend auto operator<=>(const Ref&, const Ref&) = default;
};

struct Change {
  std::int64_t seq = 0;
  std::optional<Ref> parent;
  base::Uuid timer{};
  timer::Event event;  // Time is the row's created_at, in whole seconds
  std::vector<Ref> undoes;
};

// The name of a device's file in the folder.
std::string ChangesFileName(const base::Uuid& device);
// The device whose file `name` is, when it is exactly such a name: copies
// that file syncs make on a conflict ("zorvo-<d>.sync-conflict-….changes",
// "zorvo-<d> (conflicted copy).changes") are no device's file.
std::optional<base::Uuid> DeviceOfFileName(std::string_view name);

// The identifier under which a device's all-zero timer is shared.
base::Uuid DeviceZeroTimer(const base::Uuid& device);

// The first line of a device's file, with its newline.
std::string HeaderLine(const base::Uuid& device);
// Reads a first line (without its newline): the device and the version;
// an error for anything that is not such a line.
std::pair<std::pair<base::Uuid, int>, base::Error> ReadHeader(std::string_view line);

// The line of a change, with its newline.
std::string EncodeChange(const Change& change);
// Reads a line (without its newline); an error says what is wrong with it.
std::pair<Change, base::Error> DecodeChange(std::string_view line);

// The pieces the folder's other files share with this one.
namespace text {
// "\\", tab, newline and carriage return as two-character escapes.
std::string Escape(std::string_view text);
std::optional<std::string> Unescape(std::string_view text);
// "<device>/<number>".
std::string FormatRef(const Ref& ref);
std::optional<Ref> ParseRef(std::string_view text);
// A decimal integer without leading zeros or sign.
std::optional<std::int64_t> Natural(std::string_view text);
// The line's fields, and its check added, or checked and taken off.
std::vector<std::string_view> Fields(std::string_view line);
std::string WithCheck(std::string line);
std::pair<std::string_view, base::Error> Checked(std::string_view line);
// The device of a file named "zorvo-<device><suffix>", exactly.
std::optional<base::Uuid> DeviceOfName(std::string_view name, std::string_view suffix);
// Reads "<magic>\t<version>\t<device>" of at most version `newest`.
std::pair<std::pair<base::Uuid, int>, base::Error> ReadHeader(std::string_view line,
                                                              std::string_view magic, int newest);
}  // namespace text

}  // namespace zorvo::sync

#endif  // ZORVO_SYNC_CHANGES_H_
