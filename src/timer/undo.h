// Undoing a change: the store takes back a timer's last change by appending
// the snapshot before it (rows are never removed), and notes the pair, the
// row that undoes and the row it undoes, in the file "undone" beside the
// database (state_dir.h: UndonePath), since the table's schema stays as it
// is. With the pairs, a report counts as if the change had not been made
// (report/attribution.h skips both rows), and a second undo walks further
// back instead of undoing the undo.
//
// The file holds one pair per line, each line ended by a line feed:
//   <undo row> <undone row> <timer identifier> <created_at of the undo row>
//   <its event type> <the hash of its snapshot>
// numbers in decimal, the identifier in canonical form, the hash as 16 hex
// digits (SnapshotHash). A mark is written, flushed, before the undo row's
// transaction commits, so a mark may name a row that was rolled back; it
// holds only while the row of that number has that timer, moment, kind and
// snapshot (SqliteRepository::UndoMarks checks). Lines
// that do not read are skipped: a file cut short by a crash loses only its
// last, unfinished line. A missing file means nothing was undone.
#ifndef ZORVO_TIMER_UNDO_H_
#define ZORVO_TIMER_UNDO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "timer/repository.h"
#include "timer/timer.h"

namespace zorvo::timer {

struct UndoMark {
  std::int64_t undo_row = 0;    // the row that took the change back
  std::int64_t undone_row = 0;  // the row of the change taken back
  std::string timer;            // the identifier's text, canonical
  std::int64_t created = 0;     // the undo row's created_at, Unix seconds
  EventType kind = kStart;      // the undo row's event type
  std::uint64_t snapshot = 0;   // SnapshotHash of the undo row's snapshot

  friend bool operator==(const UndoMark&, const UndoMark&) = default;
};

// The largest file read: some 50,000 undos.
inline constexpr std::size_t kMaxUndoBytes = std::size_t{4} << 20;

// The marks of the file at `path`, in the file's order; a missing file has
// none. Errors: what fs::ReadRegularFileOrEmpty refuses (a link, a FIFO or
// anything but a regular file, a file larger than kMaxUndoBytes).
std::pair<std::vector<UndoMark>, base::Error> ReadUndoMarks(const std::string& path);
// The file's text of `marks`.
std::string UndoMarksText(const std::vector<UndoMark>& marks);
// Adds the marks to the file at `path` (written whole and flushed, never
// through a link; 0600 when new). The caller holds the store's write lock,
// which orders every writer of the file.
base::Error AppendUndoMarks(const std::string& path, const std::vector<UndoMark>& added);

// How many of a timer's newest rows (`rows`, newest first, none of them
// undone) are one change: the rows that one of the store's writes wrote
// together, one after the other within a second. A reset of a running
// timer (its stop, then the reset), a moved end (the reopening start, then
// the stop), an added stretch (its start, then its stop; of a running timer
// with a stop before and a start after): their rows; any other row alone.
std::size_t OneWrite(const std::vector<Stretch::Row>& rows);

// A hash of what a snapshot holds, as the store keeps it (whole seconds):
// 64-bit FNV-1a of its fields in a fixed text form.
std::uint64_t SnapshotHash(const Timer& t);

// The kind of row that takes a change back, from the snapshot after the
// change (`changed`) to the one before it (`before`): a start or a stop when
// the state changes, otherwise an edit when the time or the running span's
// start does, an assignment when the ticket does, and a comment otherwise.
EventType UndoKind(const Timer& changed, const Timer& before);

// What the line of `undo` calls a change made of rows of these kinds: a
// reset when one is, otherwise for one row "start", "stop", "set",
// "assignment" or "comment", and "changes" for several.
const char* ChangeName(const std::vector<Event>& rows);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_UNDO_H_
