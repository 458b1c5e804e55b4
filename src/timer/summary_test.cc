/*
 * Tests the summary without a database: its bytes and file, the order of its entries, and the hash
 * of a row. Summaries are built by hand, sent through SerializeSummary and ParseSummary or
 * SaveSummary and LoadSummary, and compared with what went in. The order test appends one row to a
 * fresh list per case and then sorts a copy, so that Append and Sort check each other. The hash
 * test compares variants of one row pair by pair. An error converts to true, so success is
 * expected as false.
 */
#include "timer/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "support/testing.h"

namespace zorvo::timer {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAreArray;
using zorvo::testing::TempDir;

Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

// Stands for a timer with a single row: its first row is also its newest, and the newest event has
// only its time set. Tests that need the two rows to differ change newest_row afterwards.
SummaryEntry entry(std::string_view uuid, std::int64_t first_row, std::int64_t created) {
  SummaryEntry e;
  e.uuid = std::string(uuid);
  e.id = idOf(uuid);
  e.first_row = first_row;
  e.first_created = created;
  e.newest_row = first_row;
  e.newest.Time = base::FromUnixSeconds(created);
  return e;
}

std::vector<std::string> uuidsOf(const Summary& s) {
  std::vector<std::string> out;
  for (const auto& e : s.entries) out.push_back(e.uuid);
  return out;
}

const std::string kU1 = "00000000-0000-4000-8000-000000000001";
const std::string kU2 = "00000000-0000-4000-8000-000000000002";
const std::string kU3 = "00000000-0000-4000-8000-000000000003";
const std::string kU4 = "00000000-0000-4000-8000-000000000004";
const std::string kNew = "0000000f-0000-4000-8000-00000000000f";

TEST(SummaryFileTest, ReadsBackWhatItWroteAndNothingDamaged) {
  Summary s;
  // The eight values all differ, so two fields swapped on the way would show. 0xfffffffe and
  // 0x8000000000000001 use the top bit of their types, which a narrower or signed reading would
  // lose.
  s.stamp = {7, 1234567, 41440, 0xfffffffe, 1000003, 0x8000000000000001, 1746000000, 999999999};
  s.entries.push_back(entry(kU1, 5, 1746000000));
  // A negative time beyond 32 bits. It also keeps the entries in list order, newest first row
  // first.
  s.entries.push_back(entry(kU2, 1, -62135596800));
  Event& ev = s.entries[0].newest;
  ev.EventType = kAssign;
  ev.Timer.StartedAt = base::FromUnixSeconds(1746000100);
  ev.Timer.Duration = seconds(3723);
  ev.Timer.State = kRunning;
  // Quotes, a line break and a multi-byte character: a format that ended texts at any of these
  // would not read back.
  ev.Timer.Comment = "fix the \"login\"\nnext line \xe2\x8f\xba";
  ev.Timer.Ticket = {"ABC-1", std::string(5000, 't')};
  // Differs from first_row (5), so the two row numbers cannot stand in for each other.
  s.entries[0].newest_row = 99;

  const std::string bytes = SerializeSummary(s);
  auto [back, err] = ParseSummary(bytes);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(back.stamp, s.stamp);
  // Stops the test here on a wrong count, as the loop below indexes both entries.
  ASSERT_EQ(back.entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const SummaryEntry &got = back.entries[i], &want = s.entries[i];
    EXPECT_EQ(got.uuid, want.uuid);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.first_row, want.first_row);
    EXPECT_EQ(got.first_created, want.first_created);
    EXPECT_EQ(got.newest_row, want.newest_row);
    EXPECT_EQ(got.newest.Time, want.newest.Time);
    EXPECT_EQ(got.newest.EventType, want.newest.EventType);
    EXPECT_EQ(got.newest.Timer, want.newest.Timer);
  }

  // A file cut short anywhere, one byte changed anywhere, or one byte more:
  // never a summary.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_TRUE(ParseSummary(bytes.substr(0, n)).second) << "cut at " << n;
  }
  // Tries bytes 0, 7, 14 and so on. The XOR flips one bit, so the changed byte differs from the
  // original whatever it was.
  for (size_t i = 0; i < bytes.size(); i += 7) {
    std::string changed = bytes;
    changed[i] = static_cast<char>(changed[i] ^ 0x20);
    EXPECT_TRUE(ParseSummary(changed).second) << "byte " << i << " changed";
  }
  EXPECT_TRUE(ParseSummary(bytes + "x").second);
}

TEST(SummaryFileTest, SavedWithoutLeftoversAndOnlyForItsOwner) {
  TempDir tmp;
  Summary s;
  s.entries.push_back(entry(kU1, 1, 100));
  const std::string path = tmp.Sub("zorvo.db.summary");
  ASSERT_FALSE(SaveSummary(path, s));
  s.entries.push_back(entry(kU2, 2, 200));
  // The first save creates the file and this one replaces it; the two entries read back below show
  // that the second took effect.
  ASSERT_FALSE(SaveSummary(path, s));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto [back, err] = LoadSummary(path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(back.entries.size(), 2u);
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(tmp.Sub("."))) {
    names.push_back(f.path().filename().string());
  }
  // A temporary file left behind by either save would appear here as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"zorvo.db.summary"});
  EXPECT_TRUE(SaveSummary(tmp.Sub("missing/zorvo.db.summary"), s));
}

// The list order: first rows newest first, ties by the lower row.
TEST(SummaryTest, AppendedRowsTakeTheirPlaceInTheListOrder) {
  // Built anew for each case, since Append changes it. kU2 and kU3 tie at 200 and stand by row, 2
  // before 3.
  auto base = [] {
    Summary s;
    s.entries = {entry(kU1, 4, 300), entry(kU2, 2, 200), entry(kU3, 3, 200), entry(kU4, 1, 100)};
    return s;
  };
  const struct {
    const char* name;
    std::string uuid;
    std::int64_t created;
    std::vector<std::string> want;
  } cases[] = {
      {"newest", kNew, 400, {kNew, kU1, kU2, kU3, kU4}},
      {"tied: after the lower rows", kNew, 200, {kU1, kU2, kU3, kNew, kU4}},
      {"clock set back", kNew, 50, {kU1, kU2, kU3, kU4, kNew}},
      {"a known timer stays where it is", kU4, 500, {kU1, kU2, kU3, kU4}},
  };
  for (const auto& c : cases) {
    Summary s = base();
    Event ev;
    ev.Timer.Comment = "appended";
    // Row 9 is above all rows in the base list, so a new timer created at 200 goes after rows 2
    // and 3.
    s.Append(9, c.uuid, idOf(c.uuid), c.created, ev);
    EXPECT_THAT(uuidsOf(s), ElementsAreArray(c.want)) << c.name;
    for (const auto& e : s.entries) {
      // Comparing the two truths checks both sides: the timer appended to has row 9, and no other
      // entry has.
      EXPECT_EQ(e.newest_row == 9, e.uuid == c.uuid) << c.name;
      EXPECT_EQ(e.newest.Timer.Comment == "appended", e.uuid == c.uuid) << c.name;
    }
    // Sorting anew changes nothing.
    Summary sorted = s;
    // Also guards first_created: had the append to kU4 overwritten its 100 with 500, sorting would
    // move it from last to first.
    sorted.Sort();
    EXPECT_EQ(uuidsOf(sorted), uuidsOf(s)) << c.name;
  }
}

// The stamp names the newest row by this hash: rows that differ in one
// column, by value or only by how the value is stored, hash apart.
TEST(RowHashTest, ARowChangedInAnyColumnHashesApart) {
  using T = RawType;
  // Text comes before the real here, unlike in RawValue, so that most calls can leave the real
  // out.
  auto value = [](T type, std::int64_t integer, std::string_view text = "", double real = 0) {
    return RawValue{type, integer, real, text};
  };
  // In column order, as the cases replace values by LogColumn index. The duration is digits as
  // text and the title NULL, so that cases can change the type alone.
  const RawRow base{{value(T::kInteger, 12), value(T::kText, 0, kU1), value(T::kInteger, 3),
                     value(T::kInteger, 1746000000), value(T::kInteger, -62135596800),
                     value(T::kText, 0, "3000000000"), value(T::kInteger, 0),
                     value(T::kText, 0, "fix the login"), value(T::kText, 0, "ABC-1"),
                     value(T::kNull, 0)}};
  // The case with a NUL byte gives its length, 14, because a plain literal would end at the NUL
  // after 13 bytes and equal the base comment.
  const struct {
    const char* name;
    LogColumn column;
    RawValue changed;
  } cases[] = {
      {"another row number", kIdColumn, value(T::kInteger, 13)},
      {"another timer", kUuidColumn, value(T::kText, 0, kU2)},
      {"another event", kEventTypeColumn, value(T::kInteger, 4)},
      {"a second later", kCreatedAtColumn, value(T::kInteger, 1746000001)},
      {"the time as text", kCreatedAtColumn, value(T::kText, 0, "1746000000")},
      {"the time as a real", kCreatedAtColumn, value(T::kReal, 0, "1746000000.0", 1746000000.0)},
      {"the duration as an integer", kDurationColumn, value(T::kInteger, 3000000000)},
      {"the duration as a blob", kDurationColumn, value(T::kBlob, 0, "3000000000")},
      {"another state", kStateColumn, value(T::kInteger, 1)},
      {"another comment", kCommentColumn, value(T::kText, 0, "fix the logout")},
      {"a comment a byte longer", kCommentColumn, value(T::kText, 0, "fix the login!")},
      {"a comment with a NUL byte more", kCommentColumn,
       value(T::kText, 0, std::string_view("fix the login\0", 14))},
      {"no comment", kCommentColumn, value(T::kText, 0, "")},
      {"the comment NULL", kCommentColumn, value(T::kNull, 0)},
      {"the title empty instead of NULL", kTicketTitleColumn, value(T::kText, 0, "")},
      {"the title the key", kTicketTitleColumn, value(T::kText, 0, "ABC-1")},
  };
  std::vector<std::pair<std::string, std::uint64_t>> hashes{{"the row", RowHash(base)}};
  for (const auto& c : cases) {
    RawRow row = base;
    row.columns[c.column] = c.changed;
    hashes.emplace_back(c.name, RowHash(row));
  }
  // Texts moved between columns: the lengths tell where each ends.
  RawRow moved = base;
  // Comment and key joined give the same 18 bytes as in the base row, split 16 and 2 instead of 13
  // and 5.
  moved.columns[kCommentColumn] = value(T::kText, 0, "fix the loginABC");
  moved.columns[kTicketIdColumn] = value(T::kText, 0, "-1");
  hashes.emplace_back("bytes moved from the key to the comment", RowHash(moved));
  for (size_t i = 0; i < hashes.size(); ++i) {
    // Variants are compared with each other too, not just with the base row: the comment as empty
    // text and as NULL must also differ.
    for (size_t j = i + 1; j < hashes.size(); ++j) {
      EXPECT_NE(hashes[i].second, hashes[j].second) << hashes[i].first << " / " << hashes[j].first;
    }
  }
  // The same values, held elsewhere: the same hash.
  const std::string comment = "fix the login", uuid = kU1;
  RawRow same = base;
  same.columns[kCommentColumn].text = comment;
  same.columns[kUuidColumn].text = uuid;
  // Would fail if the hash took in where a text lies in memory rather than its bytes.
  EXPECT_EQ(RowHash(same), RowHash(base));
}

}  // namespace
}  // namespace zorvo::timer
