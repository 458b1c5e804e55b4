#include "timer/undo.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

#include "base/duration.h"
#include "base/uuid.h"
#include "fs/file.h"

namespace zorvo::timer {
namespace {

bool readNumber(std::string_view word, std::int64_t& out) {
  if (word.empty()) return false;
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// The next word of `rest` up to a blank, taken off it.
std::string_view nextWord(std::string_view& rest) {
  const size_t end = rest.find(' ');
  const std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return word;
}

bool readMark(std::string_view line, UndoMark& mark) {
  std::string_view rest = line;
  const std::string_view undo = nextWord(rest), undone = nextWord(rest), timer = nextWord(rest),
                         created = nextWord(rest), kind = nextWord(rest), hash = nextWord(rest);
  if (!rest.empty() || hash.size() != 16) return false;
  const char* hash_end = hash.data() + hash.size();
  auto [hash_ptr, hash_ec] = std::from_chars(hash.data(), hash_end, mark.snapshot, 16);
  if (hash_ec != std::errc() || hash_ptr != hash_end) return false;
  if (!readNumber(undo, mark.undo_row) || !readNumber(undone, mark.undone_row) ||
      !readNumber(created, mark.created) || !readNumber(kind, mark.kind)) {
    return false;
  }
  // An undo comes after what it undoes.
  if (mark.undone_row <= 0 || mark.undo_row <= mark.undone_row) return false;
  if (mark.kind < kStart || mark.kind > kComment) return false;
  auto [id, err] = base::ParseUuid(timer);
  if (err || base::FormatUuid(id) != timer) return false;
  mark.timer = std::string(timer);
  return true;
}

}  // namespace

std::pair<std::vector<UndoMark>, base::Error> ReadUndoMarks(const std::string& path) {
  auto [text, err] = fs::ReadRegularFileOrEmpty(path, kMaxUndoBytes);
  if (err) return {{}, err};
  std::vector<UndoMark> marks;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // A line without its line feed was cut short.
    if (end == std::string_view::npos) break;
    UndoMark mark;
    if (readMark(rest.substr(0, end), mark)) marks.push_back(std::move(mark));
    rest = rest.substr(end + 1);
  }
  return {std::move(marks), base::Error()};
}

std::string UndoMarksText(const std::vector<UndoMark>& marks) {
  std::string out;
  for (const UndoMark& m : marks) {
    out += fmt::format("{} {} {} {} {} {:016x}\n", m.undo_row, m.undone_row, m.timer, m.created,
                       m.kind, m.snapshot);
  }
  return out;
}

base::Error AppendUndoMarks(const std::string& path, const std::vector<UndoMark>& added) {
  auto [marks, err] = ReadUndoMarks(path);
  if (err) return err;
  marks.insert(marks.end(), added.begin(), added.end());
  return fs::ReplaceRegularFile(path, UndoMarksText(marks));
}

std::size_t OneWrite(const std::vector<Stretch::Row>& rows) {
  // Rows i and i + 1 written one after the other, within a second of each
  // other (a write's rows take their moments one by one, and may straddle
  // the turn of a second).
  auto together = [&](size_t i) {
    return i + 1 < rows.size() && rows[i + 1].id == rows[i].id - 1 &&
           base::UnixSeconds(rows[i].event.Time) - base::UnixSeconds(rows[i + 1].event.Time) <= 1;
  };
  auto is = [&](size_t i, EventType kind) {
    return i < rows.size() && rows[i].event.EventType == kind;
  };
  // A start placed before its row: an added stretch's or a reopening.
  auto backdated = [&](size_t i) {
    return is(i, kStart) &&
           base::UnixSeconds(rows[i].event.Timer.StartedAt) < base::UnixSeconds(rows[i].event.Time);
  };
  if (is(0, kStart) && together(0) && is(1, kStop) && together(1) && backdated(2) && together(2) &&
      is(3, kStop)) {
    return 4;
  }
  if (is(0, kStop) && together(0) && backdated(1)) return 2;
  if (is(0, kReset) && together(0) && is(1, kStop)) return 2;
  return rows.empty() ? 0 : 1;
}

std::uint64_t SnapshotHash(const Timer& t) {
  const std::string text = fmt::format(
      "{} {} {} {}\x1f{}\x1f{}", t.State, base::UnixSeconds(t.StartedAt),
      std::chrono::duration_cast<std::chrono::seconds>(base::RoundToSecond(t.Duration)).count(),
      t.Comment, t.Ticket.Key, t.Ticket.Title);
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

EventType UndoKind(const Timer& changed, const Timer& before) {
  if (changed.State != before.State) return before.State == kRunning ? kStart : kStop;
  if (changed.Duration != before.Duration || changed.StartedAt != before.StartedAt) return kEdit;
  if (changed.Ticket != before.Ticket) return kAssign;
  return kComment;
}

const char* ChangeName(const std::vector<Event>& rows) {
  for (const Event& e : rows) {
    if (e.EventType == kReset) return "reset";
  }
  if (rows.size() != 1) return "changes";
  switch (rows.front().EventType) {
    case kStart:
      return "start";
    case kStop:
      return "stop";
    case kEdit:
      return "set";
    case kAssign:
      return "assignment";
    case kComment:
      return "comment";
    default:
      return "change";
  }
}

}  // namespace zorvo::timer
