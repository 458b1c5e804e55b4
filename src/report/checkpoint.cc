/*
 * Turns the state an attribution was left in into bytes with a check value and back, and keeps the
 * states of a few periods together in one file. On the way in, CheckpointFile splits the file into
 * slots, Find parses the one slot of the wanted period, and Resumable then compares its basis with
 * the present one. On the way out, Put serializes a state into the first slot and Save writes all
 * slots. Writer and reader share no table of fields, so each pair must name the same fields in the
 * same order, and a change of layout needs a new digit in the magic.
 */
#include "report/checkpoint.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/bytes.h"
#include "fs/file.h"

namespace zorvo::report {
namespace {

// The first bytes of the file and of each state; the digit is the format's
// version.
constexpr std::string_view kFileMagic = "zorvo report state 1\n";
constexpr std::string_view kStateMagic = "state 1\n";
// Each byte differs, so a number read in the opposite order comes out as 0x0807060504030201 and
// Parse gives an empty file.
constexpr std::uint64_t kByteOrder = 0x0102030405060708ULL;

std::int64_t dayNumber(Date d) { return d.time_since_epoch().count(); }
Date dateOf(std::int64_t n) { return Date{std::chrono::days{n}}; }

void putTimer(base::ByteWriter& w, const timer::Timer& t) {
  w.Int(t.Duration.count());
  w.Int(t.StartedAt.time_since_epoch().count());
  w.Int(t.State);
  w.Text(t.Comment);
  w.Text(t.Ticket.Key);
  w.Text(t.Ticket.Title);
}

// On failure `t` may be half filled, as the state and texts are read straight into it;
// ParseCheckpoint then drops the whole Checkpoint.
bool takeTimer(base::ByteReader& in, timer::Timer& t) {
  std::int64_t duration_ns = 0, started_us = 0;
  if (!in.Take(duration_ns) || !in.Take(started_us) || !in.Take(t.State) ||
      !in.TakeText(t.Comment) || !in.TakeText(t.Ticket.Key) || !in.TakeText(t.Ticket.Title)) {
    return false;
  }
  t.Duration = base::Duration{duration_ns};
  // putTimer writes the bare count of StartedAt, so the unit named here must be the one base::Time
  // counts in.
  t.StartedAt = base::Time{std::chrono::microseconds{started_us}};
  return true;
}

bool takeDate(base::ByteReader& in, Date& d) {
  std::int64_t n = 0;
  if (!in.Take(n)) return false;
  d = dateOf(n);
  return true;
}

}  // namespace

std::vector<std::int64_t> DayStarts(const Calendar& calendar, Date from, Date to) {
  std::vector<std::int64_t> starts;
  // The bound takes in the day after `to`, which fixes how long the last day is. For 24 to 30
  // March 2025 in Berlin that makes eight starts, and only the eighth shows that the clocks change
  // on the 30th.
  for (Date d = from; d <= to + std::chrono::days{1}; d += std::chrono::days{1}) {
    starts.push_back(calendar.StartOf(d));
  }
  return starts;
}

std::vector<KeptRow> KeptInForce(const std::vector<KeptRow>& kept) {
  std::map<std::pair<std::string, std::int64_t>, const KeptRow*> by_row;
  // A later entry for the same timer and row replaces the earlier one: (A, 5, 3600), (B, 2, 60),
  // (A, 5, 1800) leaves (A, 5, 1800), (B, 2, 60). The map's order gives the sorting that
  // Resumable's comparison of whole vectors relies on.
  for (const KeptRow& k : kept) by_row[{k.timer, k.row}] = &k;
  std::vector<KeptRow> out;
  out.reserve(by_row.size());
  for (const auto& [key, k] : by_row) out.push_back(*k);
  return out;
}

// Only the lists of `now` are cut at saved.row; those of `saved` are compared as they stand. A
// state must therefore be saved with just the pairs and kept rows up to its own row, or it can
// never match.
bool Resumable(const Checkpoint& saved, const CheckpointBasis& now) {
  const CheckpointBasis& was = saved.basis;
  // The rows up to saved.row being the same, so is the period's first row
  // among them (taken from `saved` for the same day starts) and, with the
  // same undo pairs up to saved.row, the reading's first row.
  if (was.from != now.from || was.to != now.to || was.day_starts != now.day_starts) return false;
  // Only what the rows up to saved.row were given; what is told of later
  // rows is told to the state taken up as to a fresh one.
  std::vector<std::pair<std::int64_t, std::int64_t>> undone;
  for (const auto& pair : now.undone) {
    // The undone row decides, not the undo's own. With saved.row 10, the pair (4, 12) stays and
    // refuses a state saved without it, while (11, 13) is left out and refuses nothing.
    if (pair.first <= saved.row) undone.push_back(pair);
  }
  if (undone != was.undone) return false;
  std::vector<KeptRow> kept;
  for (const KeptRow& k : now.kept) {
    if (k.row <= saved.row) kept.push_back(k);
  }
  return kept == was.kept;
}

std::string SerializeCheckpoint(const Checkpoint& c) {
  std::string out(kStateMagic);
  base::ByteWriter w(out);
  const CheckpointBasis& b = c.basis;
  w.Int(dayNumber(b.from));
  w.Int(dayNumber(b.to));
  w.Word(b.day_starts.size());
  for (std::int64_t s : b.day_starts) w.Int(s);
  w.Word(b.lineage);
  w.Int(b.period_row);
  w.Word(b.undone.size());
  for (const auto& [undone, undo] : b.undone) {
    w.Int(undone);
    w.Int(undo);
  }
  w.Word(b.kept.size());
  for (const KeptRow& k : b.kept) {
    w.Text(k.timer);
    w.Int(k.row);
    w.Int(k.worked);
    w.Word(k.days.size());
    for (Date d : k.days) w.Int(dayNumber(d));
  }
  w.Int(c.row);
  w.Word(c.row_hash);
  w.Int(c.unreadable);
  const AttributionState& s = c.state;
  w.Word(s.open.size());
  for (const AttributionState::Open& o : s.open) {
    w.Text(o.timer);
    putTimer(w, o.last);
    w.Int(o.last_row);
    w.Int(o.begin_row);
    w.Int(o.skip_until);
    w.Word(o.stretch.size());
    for (const AttributionState::Day& d : o.stretch) {
      w.Int(dayNumber(d.date));
      w.Int(d.seconds);
      w.Int(d.first);
    }
  }
  w.Word(s.entries.size());
  for (const Entry& e : s.entries) {
    w.Int(dayNumber(e.date));
    w.Text(e.timer);
    w.Text(e.ticket.Key);
    w.Text(e.ticket.Title);
    w.Text(e.comment);
    w.Int(e.seconds);
    w.Int(e.first);
    w.Int(e.end_row);
    w.Int(e.begin_row);
    w.Word(e.published ? 1 : 0);
  }
  // Comes after the last field, since ParseCheckpoint strips the check value from the end before
  // it reads any field.
  base::AppendChecksum(out);
  return out;
}

std::pair<Checkpoint, base::Error> ParseCheckpoint(std::string_view bytes) {
  const base::Error bad("not a saved report state of this version");
  std::string_view body;
  // The body still begins with the magic. Bytes too short to hold both magic and check value could
  // leave less than that, and the substr below would throw.
  if (!bytes.starts_with(kStateMagic) || !base::StripChecksum(bytes, body) ||
      body.size() < kStateMagic.size()) {
    return {Checkpoint{}, bad};
  }
  base::ByteReader in(body.substr(kStateMagic.size()));
  Checkpoint c;
  CheckpointBasis& b = c.basis;
  std::uint64_t n = 0;
  // The second argument of TakeCount follows the fields of one item, at eight bytes a number: 8
  // for a day start, 16 for an undo pair, 24 for a day of a stretch. Adding a field to an item
  // means revisiting it.
  if (!takeDate(in, b.from) || !takeDate(in, b.to) || !in.TakeCount(n, 8))
    return {Checkpoint{}, bad};
  b.day_starts.resize(n);
  for (std::int64_t& s : b.day_starts) {
    if (!in.Take(s)) return {Checkpoint{}, bad};
  }
  if (!in.Take(b.lineage) || !in.Take(b.period_row) || !in.TakeCount(n, 16)) {
    return {Checkpoint{}, bad};
  }
  b.undone.resize(n);
  for (auto& [undone, undo] : b.undone) {
    if (!in.Take(undone) || !in.Take(undo)) return {Checkpoint{}, bad};
  }
  if (!in.TakeCount(n, 32)) return {Checkpoint{}, bad};
  b.kept.resize(n);
  for (KeptRow& k : b.kept) {
    std::uint64_t days = 0;
    if (!in.TakeText(k.timer) || !in.Take(k.row) || !in.Take(k.worked) || !in.TakeCount(days, 8)) {
      return {Checkpoint{}, bad};
    }
    k.days.resize(days);
    for (Date& d : k.days) {
      if (!takeDate(in, d)) return {Checkpoint{}, bad};
    }
  }
  if (!in.Take(c.row) || !in.Take(c.row_hash) || !in.Take(c.unreadable)) return {Checkpoint{}, bad};
  AttributionState& s = c.state;
  if (!in.TakeCount(n, 80)) return {Checkpoint{}, bad};
  s.open.resize(n);
  for (AttributionState::Open& o : s.open) {
    std::uint64_t days = 0;
    if (!in.TakeText(o.timer) || !takeTimer(in, o.last) || !in.Take(o.last_row) ||
        !in.Take(o.begin_row) || !in.Take(o.skip_until) || !in.TakeCount(days, 24)) {
      return {Checkpoint{}, bad};
    }
    o.stretch.resize(days);
    for (AttributionState::Day& d : o.stretch) {
      if (!takeDate(in, d.date) || !in.Take(d.seconds) || !in.Take(d.first)) {
        return {Checkpoint{}, bad};
      }
    }
  }
  if (!in.TakeCount(n, 80)) return {Checkpoint{}, bad};
  s.entries.resize(n);
  for (Entry& e : s.entries) {
    // Written as a whole word of 0 or 1; any other value fails the parse instead of passing for
    // true.
    std::uint64_t published = 0;
    if (!takeDate(in, e.date) || !in.TakeText(e.timer) || !in.TakeText(e.ticket.Key) ||
        !in.TakeText(e.ticket.Title) || !in.TakeText(e.comment) || !in.Take(e.seconds) ||
        !in.Take(e.first) || !in.Take(e.end_row) || !in.Take(e.begin_row) || !in.Take(published) ||
        published > 1) {
      return {Checkpoint{}, bad};
    }
    e.published = published == 1;
  }
  // Bytes left over after the last entry mean another layout, so they fail the state as missing
  // ones do.
  if (!in.Done()) return {Checkpoint{}, bad};
  return {std::move(c), base::Error()};
}

CheckpointFile CheckpointFile::Load(const std::string& path) {
  // Six states of 2 MiB take 12,582,912 bytes; the 4096 added in the limit leaves room for the
  // magic, the byte order, the count and each slot's dates and length.
  auto [bytes, err] = fs::ReadRegularFile(path, kMaxCheckpointFileBytes);
  if (err) return CheckpointFile{};
  return Parse(std::move(bytes));
}

CheckpointFile CheckpointFile::Parse(std::string bytes) {
  // The file: its magic and byte order, then each state's period and length
  // before its bytes. Each state carries its own check value and is checked
  // when asked for; a file whose parts do not add up holds nothing.
  CheckpointFile file;
  if (!std::string_view(bytes).starts_with(kFileMagic)) return file;
  base::ByteReader in(std::string_view(bytes).substr(kFileMagic.size()));
  std::uint64_t order = 0, count = 0;
  if (!in.Take(order) || order != kByteOrder || !in.TakeCount(count, 24) ||
      count > kMaxCheckpoints) {
    return file;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    Slot slot;
    std::uint64_t size = 0;
    // The size and bytes read here are what Bytes wrote as one Text.
    if (!takeDate(in, slot.from) || !takeDate(in, slot.to) || !in.Take(size) ||
        !in.TakeFixed(size, slot.bytes)) {
      // A new object, not `file`, which may already hold the slots read before this one.
      return CheckpointFile{};
    }
    file.slots_.push_back(std::move(slot));
  }
  if (!in.Done()) return CheckpointFile{};
  return file;
}

bool CheckpointFile::Find(Date from, Date to, Checkpoint& out) const {
  for (const Slot& slot : slots_) {
    if (slot.from != from || slot.to != to) continue;
    auto [c, err] = ParseCheckpoint(slot.bytes);
    // The slot's dates lie outside the state's check value, so they are held against the dates
    // inside it. The first slot of the period decides, and `out` is untouched unless it reads back
    // whole.
    if (err || c.basis.from != from || c.basis.to != to) return false;
    out = std::move(c);
    return true;
  }
  return false;
}

bool CheckpointFile::Put(const Checkpoint& c) {
  // Serialized before any slot is touched, so that a state too large leaves the older one of its
  // period in place.
  std::string bytes = SerializeCheckpoint(c);
  if (bytes.size() > kMaxCheckpointBytes) return false;
  // Erasing first keeps one slot a period and spares the others: with six held, saving one of them
  // again goes to five and back to six. A seventh period pushes out the last slot.
  std::erase_if(slots_,
                [&](const Slot& s) { return s.from == c.basis.from && s.to == c.basis.to; });
  slots_.insert(slots_.begin(), Slot{c.basis.from, c.basis.to, std::move(bytes)});
  if (slots_.size() > kMaxCheckpoints) slots_.resize(kMaxCheckpoints);
  return true;
}

// Parse reads this layout back, and refuses a count above kMaxCheckpoints, which Put keeps to.
std::string CheckpointFile::Bytes() const {
  std::string out(kFileMagic);
  base::ByteWriter w(out);
  w.Word(kByteOrder);
  w.Word(slots_.size());
  for (const Slot& slot : slots_) {
    w.Int(dayNumber(slot.from));
    w.Int(dayNumber(slot.to));
    w.Text(slot.bytes);
  }
  return out;
}

// Writes just the slots held here, so the states of other periods last only if this object was
// loaded from the same file before Put.
base::Error CheckpointFile::Save(const std::string& path) const {
  return fs::ReplaceCopyFile(path, Bytes());
}

}  // namespace zorvo::report
