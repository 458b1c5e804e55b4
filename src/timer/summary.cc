/*
 * Turns the timers' summary into the bytes of its file and back, and keeps its entries in list
 * order. SerializeSummary writes the magic line, a byte-order word, the stamp, the lineage, the
 * entry count and the entries, then a checksum; ParseSummary takes the same fields in the same
 * order, so the two must change together, along with the version in kMagic. LoadSummary and
 * SaveSummary add the file access and share one size limit. RowHash computes the hash of a row's
 * stored values that a stamp carries.
 */
#include "timer/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/uuid.h"
#include "fs/file.h"

namespace zorvo::timer {
namespace {

// The first bytes of a summary file; the last digit is the format's version.
constexpr std::string_view kMagic = "zorvo timers summary 3\n";
// Its four bytes all differ, so a reader taking words in the opposite byte order gets another
// number and ParseSummary refuses the file.
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr size_t kUuidSize = 36;

// murmur3's finalizer: every bit of the result depends on every bit of v.
std::uint64_t mix(std::uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdULL;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ULL;
  return v ^ (v >> 33);
}

// A hash of words and byte strings fed one after another.
class Hasher {
 public:
  void Word(std::uint64_t w) {
    // The state so far enters each step, so the order of the words counts. The added constant
    // moves the state off zero, which mix maps to itself.
    h_ = mix(h_ ^ w) + 0x9e3779b97f4a7c15ULL;
    ++words_;
  }
  // The length first, so that where one string ends is part of the hash.
  void Bytes(std::string_view bytes) {
    Word(bytes.size());
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes.data() + i, 8);
      Word(w);
    }
    // The last 1 to 7 bytes go into a zero-padded word: 11 bytes feed the length 11, one full word
    // and one word holding 3 bytes. The length keeps a text apart from the same text with zero
    // bytes at its end.
    if (i < bytes.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, bytes.data() + i, bytes.size() - i);
      Word(w);
    }
  }
  std::uint64_t Value() const { return mix(h_ ^ words_); }

 private:
  std::uint64_t h_ = 0x243f6a8885a308d3ULL;
  std::uint64_t words_ = 0;
};

}  // namespace

std::uint64_t RowHash(const RawRow& row) {
  Hasher h;
  for (const RawValue& v : row.columns) {
    h.Word(static_cast<std::uint64_t>(v.type));
    switch (v.type) {
      case RawType::kInteger:
        h.Word(static_cast<std::uint64_t>(v.integer));
        break;
      case RawType::kReal: {
        std::uint64_t bits;
        // Hashes the bit pattern, not the number, so 0.0 and -0.0 differ although they compare
        // equal.
        std::memcpy(&bits, &v.real, 8);
        h.Word(bits);
        break;
      }
      case RawType::kText:
      case RawType::kBlob:
        h.Bytes(v.text);
        break;
      case RawType::kNull:
        break;
    }
  }
  return h.Value();
}

// Rows must come in ascending order: a known timer's newest row is overwritten without comparing
// row numbers. Its first row stays, and with it its place in the list.
void Summary::Append(std::int64_t row, std::string_view uuid, const Id& id, std::int64_t created,
                     const Event& event) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const SummaryEntry& e) { return e.uuid == uuid; });
  if (it != entries.end()) {
    it->newest_row = row;
    it->newest = event;
    return;
  }
  SummaryEntry e{std::string(uuid), id, row, created, row, event};
  // Newest first; among equal times the lower row first, so a new (highest)
  // row goes after them.
  auto at = std::find_if(entries.begin(), entries.end(),
                         [&](const SummaryEntry& other) { return other.first_created < created; });
  // With entries created at 200, 100 and 50, a new one at 100 goes in before the 50. When none is
  // older, `at` is the end and the entry goes last.
  entries.insert(at, std::move(e));
}

void Summary::Sort() {
  // std::sort is not stable, so ties need first_row to come out in a fixed order.
  std::sort(entries.begin(), entries.end(), [](const SummaryEntry& a, const SummaryEntry& b) {
    if (a.first_created != b.first_created) return a.first_created > b.first_created;
    return a.first_row < b.first_row;
  });
}

std::string SerializeSummary(const Summary& summary) {
  std::string out(kMagic);
  base::ByteWriter w(out);
  w.Word(kByteOrder);
  const DatabaseStamp& s = summary.stamp;
  w.Word(s.device);
  w.Word(s.inode);
  w.Word(s.pages);
  w.Word(s.change_counter);
  w.Int(s.max_row);
  w.Word(s.newest_hash);
  w.Int(s.modified_sec);
  w.Int(s.modified_nsec);
  w.Word(summary.lineage);
  w.Word(summary.entries.size());
  for (const SummaryEntry& e : summary.entries) {
    // Written without a length, so the text must be exactly kUuidSize characters; any other size
    // would shift every later field for the reader.
    w.Fixed(e.uuid);
    const Event& ev = e.newest;
    for (std::int64_t v : {e.first_row, e.first_created, e.newest_row, ev.EventType,
                           std::int64_t{ev.Time.time_since_epoch().count()},
                           std::int64_t{ev.Timer.StartedAt.time_since_epoch().count()},
                           std::int64_t{ev.Timer.Duration.count()}, ev.Timer.State}) {
      w.Int(v);
    }
    w.Text(ev.Timer.Comment);
    w.Text(ev.Timer.Ticket.Key);
    w.Text(ev.Timer.Ticket.Title);
  }
  // Comes last, once every field is in `out`; ParseSummary strips it before reading any.
  base::AppendChecksum(out);
  return out;
}

std::pair<Summary, base::Error> ParseSummary(std::string_view bytes) {
  const base::Error bad("not a summary of this version");
  std::string_view body;
  if (!bytes.starts_with(kMagic) || !base::StripChecksum(bytes, body) ||
      body.size() < kMagic.size()) {
    return {Summary{}, bad};
  }
  // The size check above keeps this substr from throwing: the magic was matched before the
  // checksum was cut off, so the body could be shorter than the magic.
  base::ByteReader in(body.substr(kMagic.size()));
  Summary summary;
  DatabaseStamp& s = summary.stamp;
  std::uint64_t order = 0, counter = 0, count = 0;
  if (!in.Take(order) || order != kByteOrder || !in.Take(s.device) || !in.Take(s.inode) ||
      !in.Take(s.pages) || !in.Take(counter) || !in.Take(s.max_row) || !in.Take(s.newest_hash) ||
      !in.Take(s.modified_sec) || !in.Take(s.modified_nsec) || !in.Take(summary.lineage) ||
      !in.Take(count)) {
    return {Summary{}, bad};
  }
  s.change_counter = static_cast<std::uint32_t>(counter);
  // The count reserves no memory; one too large fails at the first field the data cannot supply.
  for (std::uint64_t i = 0; i < count; ++i) {
    SummaryEntry e;
    // The identifier is stored without a length: it has one.
    if (!in.TakeFixed(kUuidSize, e.uuid)) return {Summary{}, bad};
    std::int64_t time_us = 0, started_us = 0, duration_ns = 0;
    Event& ev = e.newest;
    if (!in.Take(e.first_row) || !in.Take(e.first_created) || !in.Take(e.newest_row) ||
        !in.Take(ev.EventType) || !in.Take(time_us) || !in.Take(started_us) ||
        !in.Take(duration_ns) || !in.Take(ev.Timer.State) || !in.TakeText(ev.Timer.Comment) ||
        !in.TakeText(ev.Timer.Ticket.Key) || !in.TakeText(ev.Timer.Ticket.Title)) {
      return {Summary{}, bad};
    }
    ev.Time = base::Time{std::chrono::microseconds{time_us}};
    ev.Timer.StartedAt = base::Time{std::chrono::microseconds{started_us}};
    ev.Timer.Duration = base::Duration{duration_ns};
    // The parsed identifier is not stored but made again from the text; one that does not parse
    // rejects the whole file.
    auto [id, err] = base::ParseUuid(e.uuid);
    if (err) return {Summary{}, bad};
    e.id = id;
    summary.entries.push_back(std::move(e));
  }
  // Bytes left over mean that the count and the data disagree.
  if (!in.Done()) return {Summary{}, bad};
  return {std::move(summary), base::Error()};
}

std::pair<Summary, base::Error> LoadSummary(const std::string& path) {
  auto [bytes, err] = fs::ReadRegularFile(path, kMaxSummaryBytes);
  if (err) return {Summary{}, err};
  return ParseSummary(bytes);
}

base::Error SaveSummary(const std::string& path, const Summary& summary) {
  const std::string bytes = SerializeSummary(summary);
  // One that could not be read back is not worth writing.
  if (bytes.size() > kMaxSummaryBytes) {
    // Returns before the replacement, so a file already at `path` stays as it was.
    return base::Error(fmt::format("a summary of {} bytes is more than one is read", bytes.size()));
  }
  return fs::ReplaceCopyFile(path, bytes);
}

}  // namespace zorvo::timer
