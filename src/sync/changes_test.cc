/*
 * Tests the text form of the changes file: one line per change, the header line, the file name and
 * the identifier that stands for a device's nil timer. A sample change is built, encoded, decoded
 * and encoded again, so reading and writing are held to each other and not to a fixed text. The
 * refusal tests start from a good line and spoil one thing at a time, making the check anew where
 * the fault should be found behind it.
 */
#include "sync/changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvo::sync {
namespace {

base::Uuid uuid(std::string_view text) { return base::ParseUuid(text).first; }

const base::Uuid kDevice = uuid("2d6b7c01-7ace-43cf-b685-b103be4b323e");
const base::Uuid kOther = uuid("5af8a1a5-49d4-4d31-be59-371e33b91d76");
const base::Uuid kTimer = uuid("4c3ab06e-93ad-4b73-99bf-6cb9d090b0db");

// The sample each case starts from: it has a parent and takes nothing back, and its timer is
// stopped with no start time. The arguments are the free texts, the fields where a tab, a line
// break or a backslash may occur.
Change change(std::string comment, std::string key, std::string title) {
  Change c;
  c.seq = 42;
  c.parent = Ref{kOther, 7};
  c.timer = kTimer;
  c.event.EventType = timer::kStop;
  c.event.Time = base::FromUnixSeconds(1799106437);
  c.event.Timer.Duration = std::chrono::seconds(5400);
  c.event.Timer.StartedAt = base::kZeroTime;
  c.event.Timer.State = timer::kStopped;
  c.event.Timer.Comment = std::move(comment);
  c.event.Timer.Ticket = ticket::Ticket{std::move(key), std::move(title)};
  return c;
}

TEST(ChangesTest, LinesReadBackAsWritten) {
  Change undo = change("", "", "");
  // A change with no parent that takes back two others, of different devices: the optional field
  // empty and the list with more than one entry.
  undo.parent.reset();
  undo.undoes = {Ref{kDevice, 3}, Ref{kOther, 12}};
  Change negative = change("minus", "", "");
  // Minus signs must survive in both numbers, the duration (-90 s) and the event type (-4).
  negative.event.Timer.Duration = -std::chrono::seconds(90);
  negative.event.EventType = -4;
  Change running = change("runs", "PRJ-1", "Fix");
  running.event.Timer.State = timer::kRunning;
  running.event.Timer.StartedAt = base::FromUnixSeconds(1799100000);
  const Change cases[] = {
      change("plain text", "PRJ-12", "A title"),
      change("tab\there, line\nbreak, return\r, back\\slash, \\t as text", "K\t1", "t\\n"),
      change("ünïcödé ✓ and \x1b[31m escapes", "", ""),
      undo,
      negative,
      running,
  };
  for (const Change& c : cases) {
    const std::string line = EncodeChange(c);
    ASSERT_TRUE(line.ends_with('\n'));
    // The first newline must also be the last byte. In the second case the comment itself holds a
    // newline, which has to be escaped, or the reader would see two lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per change: " << line;
    // DecodeChange takes the line without its newline, as round.cc cuts it out of the file.
    auto [back, err] = DecodeChange(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_FALSE(err) << err.Text() << " in " << line;
    // Comparing the encoded text also covers what is not compared below, such as the sequence
    // number, the timer and the moment.
    EXPECT_EQ(EncodeChange(back), line);
    EXPECT_EQ(back.event.Timer.Comment, c.event.Timer.Comment);
    EXPECT_EQ(back.event.Timer.Ticket, c.event.Timer.Ticket);
    EXPECT_EQ(back.event.Timer.Duration, c.event.Timer.Duration);
    EXPECT_EQ(back.event.Timer.StartedAt, c.event.Timer.StartedAt);
    EXPECT_EQ(back.event.EventType, c.event.EventType);
    EXPECT_EQ(back.parent, c.parent);
    EXPECT_EQ(back.undoes, c.undoes);
  }
}

TEST(ChangesTest, DamagedLinesAreRefused) {
  const std::string good = EncodeChange(change("text", "PRJ-1", "title"));
  const std::string line = good.substr(0, good.size() - 1);
  // A line with a good check but bad fields: the check made anew.
  auto rechecked = [](std::string body) {
    // 32-bit FNV-1a: xor first, then multiply, wrapping modulo 2^32. The cast to unsigned char
    // keeps bytes above 127 from being sign-extended into the upper bits.
    std::uint32_t h = 2166136261u;
    for (char ch : body) {
      h ^= static_cast<unsigned char>(ch);
      h *= 16777619u;
    }
    // Eight hex digits and the closing zero; %08x keeps leading zeros, so the check has one width.
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", h);
    return body + "\t" + hex;
  };
  // The line without its check and the tab before it, ready for rechecked().
  const std::string body = line.substr(0, line.rfind('\t'));
  std::string flipped = line;
  flipped[flipped.find("text")] = 'T';
  // The first four cases fail at the check. The others carry a fresh check, so the field itself
  // must be refused. The offsets follow the sample: "42" and a tab fill bytes 0 to 2, so the
  // parent's device starts at 3 and is 36 long; a tab, ten digits and a tab make the 12 bytes of
  // the moment; the last '-' is the empty list of changes taken back.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {flipped, "damaged"},
      {line.substr(0, line.size() - 3), "no check"},
      {line.substr(0, 40), "no check"},
      {"", "no check"},
      {rechecked(body + "\textra"), "14 fields"},
      {rechecked("0" + body.substr(2)), "bad number"},
      {rechecked("042" + body.substr(2)), "bad number"},
      {rechecked(std::string(body).replace(3, 36, std::string(36, 'z'))), "bad parent"},
      {rechecked(std::string(body).replace(body.find("text"), 4, "te\\xt")), "bad escape"},
      {rechecked(
           std::string(body).replace(body.find("\t1799106437\t"), 12, "\t9223372036854775807\t")),
       "bad moment"},
      {rechecked(
           std::string(body).replace(body.find("\t1799106437\t"), 12, "\t-9223372036854775807\t")),
       "bad moment"},
      {rechecked(std::string(body).replace(body.rfind('-'), 1, "nonsense")),
       "bad change taken back"},
  };
  for (const auto& c : cases) {
    auto [decoded, err] = DecodeChange(c.line);
    ASSERT_TRUE(err) << c.line;
    EXPECT_NE(err.Text().find(c.error), std::string::npos) << err.Text() << " for " << c.line;
  }
  // An upper-case timer is another text of the same identifier: refused, so
  // that one change has one line.
  std::string upper = body;
  const std::size_t at = upper.find(base::FormatUuid(kTimer));
  // toupper leaves digits and hyphens alone, so only the hex letters change and the text still
  // names the same identifier.
  for (std::size_t i = at; i < at + 36; ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  EXPECT_TRUE(DecodeChange(rechecked(upper)).second);
}

TEST(ChangesTest, OnlyExactNamesAreDevicesFiles) {
  const std::string d = base::FormatUuid(kDevice);
  EXPECT_EQ(ChangesFileName(kDevice), "zorvo-" + d + ".changes");
  EXPECT_EQ(DeviceOfFileName(ChangesFileName(kDevice)), kDevice);
  // Names like those that sync programs, editors and half-done writes leave beside the real file,
  // then identifiers in upper case, one digit short or not hex. Were one accepted, a round would
  // read two files as the same device's, with one stored offset between them.
  const std::string copies[] = {
      "zorvo-" + d + ".sync-conflict-20270104-101112-ABCDEFG.changes",
      "zorvo-" + d + " (conflicted copy 2027-01-04).changes",
      "zorvo-" + d + " (Case Conflict).changes",
      "zorvo-" + d + ".changes~",
      ".zorvo-" + d + ".changes.tmp",
      "zorvo-" + d + ".changes.orig",
      "zorvo-2D6B7C01-7ACE-43CF-B685-B103BE4B323E.changes",
      "zorvo-" + d.substr(1) + ".changes",
      "zorvo-zzzzzzzz-7ace-43cf-b685-b103be4b323e.changes",
  };
  for (const std::string& name : copies) EXPECT_FALSE(DeviceOfFileName(name)) << name;
}

TEST(ChangesTest, HeaderNamesItsDeviceAndVersion) {
  const std::string header = HeaderLine(kDevice);
  auto [read, err] = ReadHeader(header.substr(0, header.size() - 1));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(read.first, kDevice);
  EXPECT_EQ(read.second, kChangesVersion);
  // The extra field shows that the version is judged before the rest of the line: the error has to
  // name version 2, not a wrong shape.
  auto [newer, newer_err] = ReadHeader("zorvo-changes\t2\t" + base::FormatUuid(kDevice) + "\tmore");
  ASSERT_TRUE(newer_err);
  EXPECT_NE(newer_err.Text().find("format version 2"), std::string::npos) << newer_err.Text();
  for (const std::string& bad : std::vector<std::string>{
           "", "zorvo-changes", "zorvo-changes\t1", "other\t1\t" + base::FormatUuid(kDevice),
           "zorvo-changes\tx\t" + base::FormatUuid(kDevice)}) {
    EXPECT_TRUE(ReadHeader(bad).second) << bad;
  }
}

// The nil identifier would mean the same timer on all devices, so a round swaps it for one derived
// from the device. It must come out equal on each call, since round.cc compares against it to map
// the timer back.
TEST(ChangesTest, EachDevicesZeroTimerIsItsOwn) {
  const base::Uuid a = DeviceZeroTimer(kDevice);
  EXPECT_EQ(a, DeviceZeroTimer(kDevice));
  EXPECT_NE(a, DeviceZeroTimer(kOther));
  EXPECT_NE(a, kDevice);
  EXPECT_NE(a, base::kNilUuid);
  EXPECT_NE(DeviceZeroTimer(base::kNilUuid), base::kNilUuid);
}

}  // namespace
}  // namespace zorvo::sync
