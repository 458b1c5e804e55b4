/*
 * Tests the worklogs listing at two levels. The format tests pass records built in memory straight
 * to the text, JSON and CSV writers and compare the result, often to the byte. The command tests
 * append records to a journal in a temporary home, then run the built program as a separate
 * process that finds that journal through its environment. Both levels fix the time zone to
 * Berlin, since the local times shown and the days that select a record depend on it.
 */
#include "cmd/worklogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "cmd/csv_testing.h"
#include "fs/file.h"
#include "support/testing.h"

namespace zorvo::cmd {
namespace {

using ::testing::HasSubstr;
using zorvo::testing::Exists;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;
using zorvo::testing::ZorvoBinary;

// Parsed into every record's timer and also compared as text with the output, so it must stay in
// the lower-case form the writers produce.
const std::string kA = "0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d";

// 2025-03-29 10:00 and 2025-03-30 10:00 in Berlin (CET, then CEST).
constexpr std::int64_t kSaturday = 1743238800;
// Only 82800 seconds, 23 hours, after kSaturday: the clocks go forward in the night between. In
// UTC the two are 09:00 and 08:00, so a fixed offset would fail one of the expectations.
constexpr std::int64_t kSunday = 1743321600;

// Leaves the worklog id, error, re-sent id, day and worked time at their defaults; tests set what
// they need. `Started` stays the same whatever `at` is, so the two times can be told apart in the
// output. Records meant for the journal pass id 0, as the journal numbers them itself.
journal::Record record(std::int64_t id, std::int64_t at, journal::Outcome outcome,
                       journal::Origin origin = journal::Origin::kInterface) {
  journal::Record r;
  r.Id = id;
  r.At = base::FromUnixSeconds(at);
  r.Timer = base::ParseUuid(kA).first;
  r.TimerRow = 7;
  r.TicketKey = "PRJ-1";
  r.TicketTitle = "Fix the login page";
  r.Started = "2025-03-29T09:00:00.000+0100";
  r.Seconds = 3600;
  r.Comment = "pairing, \"with\" Ann";
  r.Outcome = outcome;
  r.Site = "https://example.atlassian.invalid";
  r.Origin = origin;
  return r;
}

// A confirmed one, a failure whose error holds controls and that had no
// answer, and a retry of it that was confirmed.
std::vector<journal::Record> sample() {
  auto published = record(1, kSaturday, journal::Outcome::kPublished);
  published.WorklogId = "10001";
  auto failed = record(2, kSaturday + 60, journal::Outcome::kFailed);
  failed.Error = "Request timed out \x1b]0;owned\x07";
  failed.Unanswered = true;
  // An empty ticket shows as "-" in the text table but stays an empty string in JSON.
  failed.TicketKey = "";
  auto retried = record(3, kSunday, journal::Outcome::kPublished, journal::Origin::kRetry);
  retried.WorklogId = "10002";
  // Points to the id of the failure above, so the two must change together.
  retried.Resends = 2;
  return {published, failed, retried};
}

class WorklogsFormatTest : public ::testing::Test {
 protected:
  // A member, so that the zone holds for the whole test body and not just for the set-up.
  zorvo::testing::ScopedTimeZone tz_{"Europe/Berlin"};
};

// Column widths follow the widest cell: "published" has nine characters, so "OUTCOME" and "failed"
// are padded to nine before the two spaces between columns. The control characters of the error
// appear as visible symbols.
TEST_F(WorklogsFormatTest, TextHasOneAlignedRowPerAttempt) {
  EXPECT_EQ(
      WorklogsText(sample(), false),
      "ID  TIME              FROM       TICKET  SPENT   OUTCOME    DETAIL\n"
      "1   2025-03-29 10:00  interface  PRJ-1   1h0m0s  published  worklog 10001\n"
      "2   2025-03-29 10:01  interface  -       1h0m0s  failed     Request timed out "
      "␛]0;owned␇ (no answer: the worklog may exist)\n"
      "3   2025-03-30 10:00  retry      PRJ-1   1h0m0s  published  worklog 10002; re-sends 2\n");
  // With no records the flag picks the sentence: an empty period and an empty list of open
  // failures are different news.
  EXPECT_EQ(WorklogsText({}, false), "No publication in this period.\n");
  EXPECT_EQ(WorklogsText({}, true), "No failed publication is left to send again.\n");
}

// Here no cell is wider than the heading "OUTCOME", so that column is two narrower than in the
// table above. The detail also shows that the re-sent id is joined on after a semicolon.
TEST_F(WorklogsFormatTest, AnAttemptOfUnknownOutcomeSaysTheWorklogMayExist) {
  auto pending = record(4, kSunday, journal::Outcome::kUnknown);
  pending.Resends = 2;
  EXPECT_EQ(WorklogsText({pending}, false),
            "ID  TIME              FROM       TICKET  SPENT   OUTCOME  DETAIL\n"
            "4   2025-03-30 10:00  interface  PRJ-1   1h0m0s  unknown  sent, no answer yet (or the "
            "program ended): the worklog may exist; re-sends 2\n");
  EXPECT_EQ(nlohmann::json::parse(WorklogsJson({pending}))["attempts"][0]["outcome"], "unknown");
}

TEST_F(WorklogsFormatTest, JsonAndCsvReadBackWithTheirFields) {
  const auto doc = nlohmann::json::parse(WorklogsJson(sample()));
  ASSERT_EQ(doc["attempts"].size(), 3u);
  // The whole object is compared, so a field added, dropped or renamed fails here. 10:01 in Berlin
  // is 09:01 UTC on this day, the error keeps its raw control characters, and `worked_seconds`
  // equals `seconds` because the record sets no worked time of its own.
  EXPECT_EQ(doc["attempts"][1], (nlohmann::json{{"id", 2},
                                                {"at", "2025-03-29T09:01:00Z"},
                                                {"timer", kA},
                                                {"ticket", ""},
                                                {"title", "Fix the login page"},
                                                {"started", "2025-03-29T09:00:00.000+0100"},
                                                {"seconds", 3600},
                                                {"comment", "pairing, \"with\" Ann"},
                                                {"outcome", "failed"},
                                                {"error", "Request timed out \x1b]0;owned\x07"},
                                                {"worklog", ""},
                                                {"site", "https://example.atlassian.invalid"},
                                                {"origin", "interface"},
                                                {"resends", nullptr},
                                                {"unanswered", true},
                                                {"day", ""},
                                                {"worked_seconds", 3600},
                                                {"mark_error", ""}}));
  EXPECT_EQ(doc["attempts"][2]["resends"], 2);

  const auto rows = testing::ParseCsv(WorklogsCsv(sample()));
  ASSERT_EQ(rows.size(), 4u);
  // The order of the columns is part of the check, since readers of CSV may go by position.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "at", "timer", "ticket", "title", "started",
                                               "seconds", "hours", "comment", "outcome", "error",
                                               "worklog", "site", "origin", "resends", "unanswered",
                                               "day", "worked_seconds", "mark_error"}));
  // The Sunday record: 10:00 summer time is 08:00 UTC, and 3600 seconds give 1.00 hours. The
  // comment's quotes and comma come back whole through the parser.
  EXPECT_EQ(rows[3], (std::vector<std::string>{"3", "2025-03-30T08:00:00Z", kA, "PRJ-1",
                                               "Fix the login page", "2025-03-29T09:00:00.000+0100",
                                               "3600", "1.00", "pairing, \"with\" Ann", "published",
                                               "", "10002", "https://example.atlassian.invalid",
                                               "retry", "2", "false", "", "3600", ""}));
}

// A worklog of one day booked by the rounding rules shows its day and both
// the time worked and the time booked.
TEST_F(WorklogsFormatTest, AWorklogOfOneDayShowsItsDayAndTheTimeWorkedAndBooked) {
  // 420 seconds worked are 7 minutes and 900 booked are 15, which gives "7m0s → 15m0s" in the
  // text. In JSON `seconds` is the booked time and `worked_seconds` the time worked; swapping them
  // would fail below.
  auto r = record(5, kSaturday, journal::Outcome::kPublished);
  r.Day = "2025-03-28";
  r.Worked = 420;
  r.Seconds = 900;
  const std::string text = WorklogsText({r}, false);
  EXPECT_THAT(text, HasSubstr("  7m0s → 15m0s  published  "));
  EXPECT_THAT(text, HasSubstr("; the day 2025-03-28\n"));
  const auto attempt = nlohmann::json::parse(WorklogsJson({r}))["attempts"][0];
  EXPECT_EQ(attempt["day"], "2025-03-28");
  EXPECT_EQ(attempt["worked_seconds"], 420);
  EXPECT_EQ(attempt["seconds"], 900);
}

// What the site and the user wrote, made to be run: CSV guards every text
// against a spreadsheet and shows its controls, and leaves the numbers as
// they are; JSON carries it all exactly.
TEST_F(WorklogsFormatTest, HostileTextIsGuardedAndPrintableInCsvButExactInJson) {
  // Each text field starts with a different character that a spreadsheet may take for the start of
  // a formula or skip over: plus, equals, tab, minus, at sign and carriage return. The negative
  // seconds show that a real number with a minus sign is not guarded.
  auto r = record(4, kSaturday, journal::Outcome::kFailed);
  r.TicketKey = "+PRJ-1";
  r.TicketTitle = "=cmd|' /C calc'!A0";
  r.Comment = "\tpaid\x1b[2J";
  // The last two bytes are the UTF-8 form of U+009B, a control character outside ASCII. It has no
  // symbol of its own and is expected as the replacement character U+FFFD.
  r.Error = "-1 \x1b]52;c;b3duZWQ=\x07\xC2\x9B";
  r.WorklogId = "@10001";
  r.Site = "\rhttps://x.invalid";
  r.Seconds = -1800;

  const std::string csv = WorklogsCsv({r});
  // Searches the raw output, so an escape character is caught wherever it stands, even outside the
  // fields compared below.
  EXPECT_EQ(csv.find('\x1b'), std::string::npos) << csv;
  const auto rows = testing::ParseCsv(csv);
  ASSERT_EQ(rows.size(), 2u);
  // The guard is an apostrophe put before the text, also where the first character is a control
  // shown as a symbol. The numbers go without it: -1800 seconds and, divided by 3600, -0.50 hours.
  EXPECT_EQ(rows[1], (std::vector<std::string>{
                         "4", "2025-03-29T09:00:00Z", kA, "'+PRJ-1", "'=cmd|' /C calc'!A0",
                         "2025-03-29T09:00:00.000+0100", "-1800", "-0.50", "'␉paid␛[2J", "failed",
                         "'-1 ␛]52;c;b3duZWQ=␇\xEF\xBF\xBD", "'@10001", "'␍https://x.invalid",
                         "interface", "", "false", "", "-1800", ""}));

  const auto attempt = nlohmann::json::parse(WorklogsJson({r}))["attempts"][0];
  EXPECT_EQ(attempt["ticket"], r.TicketKey);
  EXPECT_EQ(attempt["title"], r.TicketTitle);
  EXPECT_EQ(attempt["comment"], r.Comment);
  EXPECT_EQ(attempt["worklog"], r.WorklogId);
  EXPECT_EQ(attempt["site"], r.Site);
  EXPECT_EQ(attempt["error"], r.Error);
  EXPECT_EQ(attempt["seconds"], -1800);
}

// ---------------------------------------------------------------------------
// The command as the shell runs it.

class WorklogsCommandTest : public ::testing::Test {
 protected:
  // Points the home, configuration and state directories into the temporary one, so a run neither
  // reads nor changes the journal of whoever runs the tests. The zone is the one the expected days
  // are written in.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.Sub("config")},
            {"XDG_STATE_HOME", home_.Sub("state")},
            {"TZ", "Europe/Berlin"}};
  }
  // Must name the file the program itself opens under XDG_STATE_HOME; otherwise the records
  // appended here would not show up in its output.
  std::string journalPath() const { return home_.Sub("state/zulvizorvo/journal.db"); }
  // Appends the records; their ids are the journal's.
  void append(const std::vector<journal::Record>& records) {
    // A failed ASSERT in a helper returns from the helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_FALSE(fs::MakeDirs(home_.Sub("state/zulvizorvo"), 0700));
    auto [j, err] = journal::OpenJournal(journalPath());
    ASSERT_FALSE(err) << err.Text();
    for (const auto& r : records) ASSERT_FALSE(j->Append(r).second);
  }
  // Runs the program and returns the ids in the order printed. The arguments must ask for JSON,
  // because the output is parsed as such.
  std::vector<std::int64_t> ids(const std::vector<std::string>& args) {
    auto r = zorvo::testing::Run(ZorvoBinary(), args, env());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::int64_t> out;
    const auto doc = nlohmann::json::parse(r.out);
    for (const auto& a : doc["attempts"]) out.push_back(a["id"]);
    return out;
  }
  // The framework builds a new fixture for each test, so every test starts without a journal.
  TempDir home_;
};

TEST_F(WorklogsCommandTest, NoJournalListsNothingAndMakesNone) {
  auto r = zorvo::testing::Run(ZorvoBinary(), {"worklogs"}, env());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "No publication in this period.\n");
  r = zorvo::testing::Run(ZorvoBinary(), {"worklogs", "--failed", "--format", "json"}, env());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"attempts\":[]}\n");
  // Checked after both runs, so neither the plain listing nor --failed may leave a file behind.
  EXPECT_FALSE(Exists(journalPath()));
}

// Periods select by the attempt's local day; --failed leaves out what a
// later attempt sent and the command line's failures (their time is still
// on the timer).
TEST_F(WorklogsCommandTest, PeriodsAndOpenFailures) {
  // The trailing numbers are the ids the journal hands out in order of appending to a new file;
  // the expectations below rely on them.
  ASSERT_NO_FATAL_FAILURE(append({
      record(0, kSaturday, journal::Outcome::kFailed),                                       // 1
      record(0, kSaturday + 60, journal::Outcome::kFailed),                                  // 2
      record(0, kSaturday + 120, journal::Outcome::kFailed, journal::Origin::kCommandLine),  // 3
      record(0, kSunday, journal::Outcome::kPublished),                                      // 4
  }));
  // A successful re-send of record 2, which thereby stops being an open failure although its own
  // outcome stays failed.
  auto resend = record(0, kSunday + 60, journal::Outcome::kPublished, journal::Origin::kRetry);
  resend.Resends = 2;
  ASSERT_NO_FATAL_FAILURE(append({resend}));  // 5

  using V = std::vector<std::int64_t>;
  // Both spellings, --format=json and --format json, are used across these calls. One day as first
  // and last includes that whole day, failures of the command line too.
  EXPECT_EQ(ids({"worklogs", "--from", "2025-03-29", "--to", "2025-03-29", "--format=json"}),
            (V{1, 2, 3}));
  EXPECT_EQ(ids({"worklogs", "--from", "2025-03-30", "--format", "json"}), (V{4, 5}));
  // Of the failures 1, 2 and 3, the second was re-sent by 5 and the third came from the command
  // line, which leaves 1.
  EXPECT_EQ(ids({"worklogs", "--failed", "--format", "json"}), (V{1}));
  // A failure belongs to the day of its own attempt: 1 is from Saturday, so a period starting on
  // Sunday holds none.
  EXPECT_EQ(ids({"worklogs", "--failed", "--from", "2025-03-30", "--format", "json"}), (V{}));
  EXPECT_EQ(ids({"worklogs", "--format", "json"}), (V{}));  // today holds none

  auto r =
      zorvo::testing::Run(ZorvoBinary(), {"worklogs", "--failed", "--from", "2025-03-29"}, env());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The leading line feed ties the match to the start of a row, so the 1 is the id and not the end
  // of some other number.
  EXPECT_THAT(r.out, HasSubstr("\n1   2025-03-29 10:00  interface  PRJ-1"));
}

TEST_F(WorklogsCommandTest, BadInputAndAnUnreadableJournal) {
  // Lines refused before the journal is of interest. An empty `error` means that only the exit
  // status is checked, as for the period that ends before it starts.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } usage[] = {
      {{"worklogs", "--format", "xml"},
       "zorvo: error: --format: expected one of text, json, csv but got \"xml\"\n"},
      {{"worklogs", "fortnight"},
       "zorvo: error: unknown period fortnight, expected one of today, yesterday, week, "
       "last-week, month\n"},
      {{"worklogs", "--from", "2025-03-30", "--to", "2025-03-29"}, ""},
  };
  for (const auto& c : usage) {
    auto r = zorvo::testing::Run(ZorvoBinary(), c.args, env());
    // Wrong usage exits with 80, apart from the 1 that an unreadable journal gives below.
    EXPECT_EQ(r.exit_status, 80) << c.args.back();
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, c.error);
    }
  }

  // Appending first creates the directory and the file; the content is then replaced by bytes that
  // are no journal. An existing but unreadable file must be an error, unlike a missing one, which
  // lists nothing.
  ASSERT_NO_FATAL_FAILURE(append({record(0, kSaturday, journal::Outcome::kFailed)}));
  WriteFile(journalPath(), std::string(4096, 'x'));
  auto r = zorvo::testing::Run(ZorvoBinary(), {"worklogs", "--failed"}, env());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("zorvo: error: "));
  // Nothing may reach standard output, so a script cannot take the failure for an empty list.
  EXPECT_EQ(r.out, "");

  // Runs with the broken journal still in place, which shows that the help does not depend on
  // reading it.
  r = zorvo::testing::Run(ZorvoBinary(), {"worklogs", "--help"}, env());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(r.out, HasSubstr("Usage: zorvo worklogs [today|yesterday|week|last-week|month]"));
  EXPECT_THAT(r.out, HasSubstr("--failed"));
}

}  // namespace
}  // namespace zorvo::cmd
