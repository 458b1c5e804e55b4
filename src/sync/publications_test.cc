/*
 * Tests the publications file: records must read back as they were written, and spoiled lines,
 * foreign file names and foreign headers must be refused. Each case starts from one filled sample
 * record and changes the few fields it is about.
 */
#include "sync/publications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvo::sync {
namespace {

const base::Uuid kDevice = base::ParseUuid("2d6b7c01-7ace-43cf-b685-b103be4b323e").first;
const base::Uuid kOther = base::ParseUuid("5af8a1a5-49d4-4d31-be59-371e33b91d76").first;

// A published record with no stretch, kept row or re-sent record. Its title holds a tab and its
// comment a newline and a backslash, so each case made from it also tests the escaping.
SharedRecord record() {
  SharedRecord s;
  s.id = 7;
  s.timer = base::ParseUuid("4c3ab06e-93ad-4b73-99bf-6cb9d090b0db").first;
  s.revision = Ref{kDevice, 120};
  journal::Record& r = s.record;
  r.At = base::Time(std::chrono::microseconds(1799106437123456));
  r.Outcome = journal::Outcome::kPublished;
  r.Origin = journal::Origin::kCommandLine;
  r.TicketKey = "ABC-1";
  r.TicketTitle = "Fix\tthe login";
  r.Started = "2027-01-03T09:00:00.000+0000";
  r.Seconds = 3600;
  r.Worked = 3540;
  r.Comment = "line one\nline two \\ back";
  r.WorklogId = "20001";
  r.Site = "https://acme.example";
  r.Day = "2027-01-03";
  return s;
}

TEST(PublicationsTest, RecordsReadBackAsWritten) {
  SharedRecord failed = record();
  failed.record.Outcome = journal::Outcome::kFailed;
  failed.record.Error = "HTTP 500: try later";
  failed.record.WorklogId.clear();
  failed.record.Unanswered = true;
  // The record sent again belongs to another device, so the reference has to carry the device and
  // not just a number.
  failed.resends = Ref{kOther, 3};
  SharedRecord kept = record();
  kept.stretch = Ref{kOther, 44};
  kept.kept = Ref{kDevice, 130};
  kept.record.MarkError = "the mark could not be set";
  SharedRecord early = record();
  // Five microseconds before the epoch: the moment is written with a minus sign, which the reader
  // treats apart.
  early.record.At = base::Time(std::chrono::microseconds(-5));
  early.revision.reset();
  for (const SharedRecord& s : {record(), failed, kept, early}) {
    const std::string line = EncodePublication(s);
    // The first newline is the last byte, so the one inside the comment was escaped.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    auto [back, err] = DecodePublication(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_FALSE(err) << err.Text() << " in " << line;
    // Covers the fields not compared one by one, such as the seconds, the site and the day.
    EXPECT_EQ(EncodePublication(back), line);
    EXPECT_EQ(back.id, s.id);
    EXPECT_EQ(back.revision, s.revision);
    EXPECT_EQ(back.stretch, s.stretch);
    EXPECT_EQ(back.kept, s.kept);
    EXPECT_EQ(back.resends, s.resends);
    EXPECT_EQ(back.record.At, s.record.At);
    EXPECT_EQ(back.record.Outcome, s.record.Outcome);
    EXPECT_EQ(back.record.Comment, s.record.Comment);
    EXPECT_EQ(back.record.TicketTitle, s.record.TicketTitle);
    EXPECT_EQ(back.record.Unanswered, s.record.Unanswered);
  }
}

TEST(PublicationsTest, DamagedLinesAndOtherFilesAreRefused) {
  const std::string good = EncodePublication(record());
  std::string flipped = good.substr(0, good.size() - 1);
  // "XBC-1" is as good a ticket key as "ABC-1", so the check alone can give the change away.
  flipped[flipped.find("ABC-1")] = 'X';
  for (const std::string& bad :
       std::vector<std::string>{flipped, good.substr(0, 30), "", "7\t-\tnonsense"}) {
    EXPECT_TRUE(DecodePublication(bad).second) << bad;
  }
  const std::string d = base::FormatUuid(kDevice);
  EXPECT_EQ(DeviceOfPublicationsFileName(PublicationsFileName(kDevice)), kDevice);
  // The right device with the suffix of the other kind of file; a round tells the kinds apart by
  // name alone.
  EXPECT_FALSE(DeviceOfPublicationsFileName("zorvo-" + d + ".changes"));
  EXPECT_FALSE(DeviceOfPublicationsFileName("zorvo-" + d + ".sync-conflict-1-2-X.publications"));
  EXPECT_TRUE(ReadPublicationsHeader("zorvo-changes\t1\t" + d).second) << "a changes file";
  auto [newer, err] = ReadPublicationsHeader("zorvo-publications\t2\t" + d);
  ASSERT_TRUE(err);
  // A file of a later version must be refused with its version named, not as a damaged header.
  EXPECT_NE(err.Text().find("format version 2"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace zorvo::sync
