/*
 * Checks the report's text, JSON and CSV writers, its publication marks and its ticket filter on a
 * small hand-made report, then runs the built program on a store in a temporary home. The process
 * tests put rows straight into the timer table, and where needed a record into the journal beside
 * it, and compare exit status, output and files left behind. Row numbers tie the two together: a
 * journal record names the row that ended a stretch, so the order in which a test inserts its rows
 * matters. The last fixture writes its rows through the repository under a fake clock and compares
 * the program's output with a collection done in the test process without the saved state.
 */
#include "cmd/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/uuid.h"
#include "cmd/csv_testing.h"
#include "journal/journal.h"
#include "report/calendar.h"
#include "report/collect.h"
#include "support/terminal.h"
#include "support/testing.h"
#include "timer/sqlite_repository.h"
#include "timer/sqlite_testing.h"

namespace zorvo::cmd {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using zorvo::testing::ReadFile;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;
using zorvo::testing::ZorvoBinary;

// The year is fixed at 2025, so the tests give month and day only.
report::Date date(unsigned m, unsigned d) { return report::Date{std::chrono::year(2025) / m / d}; }

// The spelling matters: MarkPublished compares an entry's timer text with what FormatUuid makes of
// a record's id, so an id spelled in another way would match no record.
const std::string kA = "0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d";
const std::string kB = "9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

// Two days: a ticket, an entry named by its comment, an unassigned one, and
// outside text that holds controls, commas, quotes and line breaks.
report::Report sample() {
  // The seconds add up to 5400 + 1800 + 45 - 600 = 6645, which is 1h50m45s. The negative entry
  // makes the second day negative (-555) while the period stays positive. Row numbers that matter
  // to a test are set there, not here.
  report::Report r;
  r.from = date(4, 30);
  r.to = date(5, 2);
  r.entries = {
      {date(4, 30), kA, {"PRJ-1", "Fix the login page"}, "", 5400, 0},
      {date(4, 30), kB, {}, "pairing, \"with\" Ann\nand Bo", 1800, 0},
      {date(5, 2), kA, {"PRJ-22", "Title with \x1b]0;owned\x07 in it"}, "", 45, 0},
      {date(5, 2), kB, {}, "", -600, 0},
  };
  return r;
}

TEST(ReportTextTest, DaysEntriesAndTotalInColumns) {
  // The left column is 37 cells wide: an indent of 2, the widest key (6) with a gap of 2, and the
  // widest label (27). Widths count display cells, so a control shown as a one-cell picture such
  // as ␛ does not shift the columns. The hours are rounded from seconds: -555 / 3600 gives -0.15
  // and 6645 / 3600 gives 1.85.
  EXPECT_EQ(ReportText(sample(), TextStyle{}),
            "2025-04-30 Wednesday                     2h0m0s   2.00\n"
            "  PRJ-1   Fix the login page            1h30m0s   1.50\n"
            "          pairing, \"with\" Ann␊and Bo      30m0s   0.50\n"
            "\n"
            "2025-05-02 Friday                        -9m15s  -0.15\n"
            "  PRJ-22  Title with ␛]0;owned␇ in it       45s   0.01\n"
            "          Unasigned Ticket               -10m0s  -0.17\n"
            "\n"
            "Total                                  1h50m45s   1.85\n");
}

TEST(ReportTextTest, OnATerminalLongTitlesAreCutAndHeadingsBold) {
  // At width 50 the time and hours columns with their gaps take 17 cells, the indent 2 and the key
  // column 8, which leaves 23 for a label: 22 cells of text and the ellipsis. Each row then fills
  // exactly 50 cells.
  const std::string text = ReportText(sample(), TextStyle{true, 50});
  EXPECT_EQ(text,
            "\x1b[1m2025-04-30 Wednesday                 2h0m0s   2.00\x1b[0m\n"
            "  PRJ-1   Fix the login page        1h30m0s   1.50\n"
            "          pairing, \"with\" Ann␊an…     30m0s   0.50\n"
            "\n"
            "\x1b[1m2025-05-02 Friday                    -9m15s  -0.15\x1b[0m\n"
            "  PRJ-22  Title with ␛]0;owned␇ …       45s   0.01\n"
            "          Unasigned Ticket           -10m0s  -0.17\n"
            "\n"
            "\x1b[1mTotal                              1h50m45s   1.85\x1b[0m\n");
  // The only escape sequences are the program's own.
  std::string without = text;
  // Both sequences are four bytes long, which is why one erase length serves for both.
  for (const char* own : {"\x1b[1m", "\x1b[0m"}) {
    for (size_t at; (at = without.find(own)) != std::string::npos;) without.erase(at, 4);
  }
  // The title holds an escape byte of its own, so any that is left after removing the bold and
  // reset sequences would have come from outside text.
  EXPECT_EQ(without.find('\x1b'), std::string::npos);
}

TEST(ReportTextTest, NothingWorked) {
  report::Report r;
  r.from = r.to = date(5, 1);
  // With no entries the left column falls back to the 20 cells kept for a day's heading, and the
  // total is still written, as zero.
  EXPECT_EQ(ReportText(r, TextStyle{}), "Total                 0s  0.00\n");
}

// JSON read back by a real parser: the documented fields, days and totals.
TEST(ReportJsonTest, ReadsBackWithItsFields) {
  // The parser throws on malformed JSON, and a raw control character inside a string counts as
  // malformed, so parsing alone already proves that the title's controls were escaped.
  const auto doc = nlohmann::json::parse(ReportJson(sample()));
  EXPECT_EQ(doc["period"], (nlohmann::json{{"from", "2025-04-30"}, {"to", "2025-05-02"}}));
  // Negative entries lower the total instead of being dropped or counted as zero.
  EXPECT_EQ(doc["seconds"], 5400 + 1800 + 45 - 600);
  ASSERT_EQ(doc["days"].size(), 2u);
  const auto& first = doc["days"][0];
  EXPECT_EQ(first["date"], "2025-04-30");
  EXPECT_EQ(first["weekday"], "Wednesday");
  EXPECT_EQ(first["seconds"], 7200);
  ASSERT_EQ(first["entries"].size(), 2u);
  // The whole object is compared, so an extra field fails too. "hours" is marked as a CSV field
  // and must not turn up here.
  EXPECT_EQ(first["entries"][1], (nlohmann::json{{"date", "2025-04-30"},
                                                 {"timer", kB},
                                                 {"ticket", ""},
                                                 {"title", ""},
                                                 {"comment", "pairing, \"with\" Ann\nand Bo"},
                                                 {"seconds", 1800},
                                                 {"published", false}}));
  // Outside text as it is.
  EXPECT_EQ(doc["days"][1]["entries"][0]["title"], "Title with \x1b]0;owned\x07 in it");
  // 45 - 600: a day's total may be negative, and it is written as a signed number.
  EXPECT_EQ(doc["days"][1]["seconds"], -555);
}

TEST(ReportCsvTest, ReadsBackWithAHeaderAndOneRowPerEntry) {
  const auto rows = testing::ParseCsv(ReportCsv(sample()));
  // A header and four entries. The line break inside the quoted comment must not start a row of
  // its own, or the count would be six.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"date", "timer", "ticket", "title", "comment",
                                               "seconds", "hours", "published"}));
  // The comment keeps its line break in CSV, where quoting protects it, while the text report
  // shows it as ␊.
  EXPECT_EQ(rows[2],
            (std::vector<std::string>{"2025-04-30", kB, "", "", "pairing, \"with\" Ann\nand Bo",
                                      "1800", "0.50", "false"}));
  // Other controls are replaced by visible pictures in CSV, unlike in JSON, where the same title
  // comes back byte for byte.
  EXPECT_EQ(rows[3][3], "Title with ␛]0;owned␇ in it");
  EXPECT_EQ(rows[4],
            (std::vector<std::string>{"2025-05-02", kB, "", "", "", "-600", "-0.17", "false"}));
}

// A title, key and comment written to be run: CSV guards them against a
// spreadsheet and shows their controls, and leaves the negative time a
// number; JSON carries them exactly.
TEST(ReportCsvTest, HostileTextIsGuardedAndPrintableButExactInJson) {
  // The key, the title and the comment start with -, = and @, each of which a spreadsheet may take
  // as the start of a formula.
  const std::string title = "=HYPERLINK(\"http://x.invalid\",\"open\")";
  // Ends in the two-byte UTF-8 form of the control U+009B, which has no picture like ␛ and comes
  // out of the CSV as the replacement character U+FFFD.
  const std::string comment = "@SUM(1+1)\x1b]52;c;b3duZWQ=\x07\x1b[2J\xC2\x9B";
  report::Report r;
  r.from = r.to = date(5, 2);
  r.entries = {{date(5, 2), kA, {"-PRJ-1", title}, comment, -5400, 0}};

  const std::string csv = ReportCsv(r);
  // Compares what follows the header's CR LF. The guard is a leading apostrophe on the three text
  // fields, and quotes inside a quoted field are doubled. The seconds and hours begin with a minus
  // sign as well but get no apostrophe, so they still read as numbers: -5400 / 3600 is -1.50.
  EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
            "2025-05-02," + kA +
                ",'-PRJ-1,\"'=HYPERLINK(\"\"http://x.invalid\"\",\"\"open\"\")\","
                "\"'@SUM(1+1)␛]52;c;b3duZWQ=␇␛[2J\xEF\xBF\xBD\",-5400,-1.50,false\r\n");
  // A parser hands the apostrophe back as part of the field: the guard changes the data, so a
  // reader that needs the exact text has to take the JSON.
  EXPECT_EQ(testing::ParseCsv(csv)[1][4], "'@SUM(1+1)␛]52;c;b3duZWQ=␇␛[2J\xEF\xBF\xBD");

  const auto entry = nlohmann::json::parse(ReportJson(r))["days"][0]["entries"][0];
  EXPECT_EQ(entry["ticket"], "-PRJ-1");
  EXPECT_EQ(entry["title"], title);
  EXPECT_EQ(entry["comment"], comment);
  EXPECT_EQ(entry["seconds"], -5400);
}

// A stretch is published when a confirmed publication of its timer saw the
// row the stretch ended at; a failure, another timer's record or an older
// revision of the same timer does not count.
TEST(ReportMarksTest, PublishedStretchesAreMarkedAndTheRestIsLeftToSend) {
  report::Report r = sample();
  r.entries[0].end_row = 7;   // kA, PRJ-1
  r.entries[1].end_row = 9;   // kB
  r.entries[2].end_row = 12;  // kA, PRJ-22
  r.entries[3].end_row = 7;   // kB: the row number of kA's record, not its own
  // Day stays empty, so the record stands for a publication of the timer's whole time.
  // MarkPublished then asks for the same timer and a row equal to end_row; the match by range of
  // rows applies to records that name a day.
  auto record = [](const std::string& timer, std::int64_t row, journal::Outcome outcome) {
    journal::Record rec;
    rec.Timer = base::ParseUuid(timer).first;
    rec.TimerRow = row;
    rec.Outcome = outcome;
    return rec;
  };
  // Only the first record marks anything, the entry of kA ending at row 7. The entry of kB with
  // the same row number belongs to another timer, the record for row 9 is a failure, and row 11 is
  // not the 12 at which kA's later stretch ended.
  MarkPublished(
      r, {record(kA, 7, journal::Outcome::kPublished), record(kB, 9, journal::Outcome::kFailed),
          record(kA, 11, journal::Outcome::kPublished)});
  std::vector<bool> marks;
  for (const auto& e : r.entries) marks.push_back(e.published);
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false, false}));

  // One published entry is enough to switch on the last column for the headings and the total as
  // well. The first day has 7200 - 5400 = 1800 s left to send and the second -555 s; a negative
  // rest is shown too, since only zero is left out. Together that is 1245 s, or 20m45s.
  EXPECT_EQ(ReportText(r, TextStyle{}),
            "2025-04-30 Wednesday                     2h0m0s   2.00  unpublished 30m0s\n"
            "  PRJ-1   Fix the login page            1h30m0s   1.50  published\n"
            "          pairing, \"with\" Ann␊and Bo      30m0s   0.50\n"
            "\n"
            "2025-05-02 Friday                        -9m15s  -0.15  unpublished -9m15s\n"
            "  PRJ-22  Title with ␛]0;owned␇ in it       45s   0.01\n"
            "          Unasigned Ticket               -10m0s  -0.17\n"
            "\n"
            "Total                                  1h50m45s   1.85  unpublished 20m45s\n");
  const auto doc = nlohmann::json::parse(ReportJson(r));
  EXPECT_EQ(doc["unpublished_seconds"], 1800 + 45 - 600);
  EXPECT_EQ(doc["days"][0]["unpublished_seconds"], 1800);
  EXPECT_EQ(doc["days"][0]["entries"][0]["published"], true);
  // Row 1 is the first entry after the header, and column 7 is the last field, "published".
  EXPECT_EQ(testing::ParseCsv(ReportCsv(r))[1][7], "true");
}

// Keys match as the site would take them, upper-cased, and only whole: not a
// prefix, not an entry without a ticket.
TEST(ReportTicketsTest, KeepsTheEntriesOfTheKeysInAnyLetterCase) {
  // The expected seconds identify the entries left, as no two of the sample share a value. A key
  // given twice must not keep its entry twice, and a key with a trailing blank matches nothing
  // because keys are not trimmed.
  const struct {
    std::vector<std::string> keys;
    std::vector<std::int64_t> seconds;  // of the entries left
  } cases[] = {
      {{"PRJ-1"}, {5400}},
      {{"prj-1"}, {5400}},
      {{"PRJ-22", "Prj-1"}, {5400, 45}},
      {{"prj-22"}, {45}},  // held as "Prj-22"
      {{"PRJ-1", "PRJ-1"}, {5400}},
      {{"PRJ-2"}, {}},
      {{"PRJ"}, {}},
      {{"PRJ-1 "}, {}},
      {{"Fix the login page"}, {}},
      {{"Unasigned Ticket"}, {}},
  };
  for (const auto& c : cases) {
    report::Report r = sample();
    // Mixed case on the timer's side, so that both sides of the comparison have to be upper-cased
    // for a match.
    r.entries[2].ticket.Key = "Prj-22";
    KeepTickets(r, c.keys);
    std::vector<std::int64_t> left;
    for (const auto& e : r.entries) left.push_back(e.seconds);
    EXPECT_EQ(left, c.seconds) << ::testing::PrintToString(c.keys);
    // The period is what was asked for and does not shrink to the days that still hold entries.
    EXPECT_EQ(r.from, date(4, 30));
    EXPECT_EQ(r.to, date(5, 2));
  }
}

// The days shown, their headings and the total are those of the entries kept,
// in every format; the key as the timer holds it.
TEST(ReportTicketsTest, HeadingsAndTotalsCoverOnlyTheKeptEntries) {
  report::Report r = sample();
  r.entries[2].ticket.Key = "prj-22";
  // A second timer with the ticket of the first day's entry: the filter goes by ticket, so both
  // timers' time has to survive.
  r.entries.push_back({date(5, 2), kB, {"PRJ-1", "Fix the login page"}, "", 600, 0});
  KeepTickets(r, {"PRJ-22", "PRJ-1"});
  // What is left is 5400 + 45 + 600 = 6045 s, or 1h40m45s. The hours column is a cell narrower
  // than in the full sample because its negative values are gone: widths are measured on the
  // entries kept. The order within a day is the report's, not that of the keys given.
  EXPECT_EQ(ReportText(r, TextStyle{}),
            "2025-04-30 Wednesday                    1h30m0s  1.50\n"
            "  PRJ-1   Fix the login page            1h30m0s  1.50\n"
            "\n"
            "2025-05-02 Friday                        10m45s  0.18\n"
            "  prj-22  Title with ␛]0;owned␇ in it       45s  0.01\n"
            "  PRJ-1   Fix the login page              10m0s  0.17\n"
            "\n"
            "Total                                  1h40m45s  1.68\n");
  const auto doc = nlohmann::json::parse(ReportJson(r));
  EXPECT_EQ(doc["seconds"], 5400 + 45 + 600);
  ASSERT_EQ(doc["days"].size(), 2u);
  EXPECT_EQ(doc["days"][0]["seconds"], 5400);
  EXPECT_EQ(doc["days"][1]["seconds"], 645);
  EXPECT_EQ(doc["days"][1]["entries"][0]["ticket"], "prj-22");
  const auto rows = testing::ParseCsv(ReportCsv(r));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2][2], "prj-22");
}

// ---------------------------------------------------------------------------
// The command as the shell runs it, on a database of Berlin's spring
// change of the clocks.

class ReportCommandTest : public ::testing::Test {
 protected:
  // Opening the repository once makes the database file and its tables, which the raw inserts of
  // the tests depend on.
  void SetUp() override {
    ScopedEnv state("XDG_STATE_HOME", home_.Sub("state"));
    auto [repo, err] = timer::NewSqliteRepository();
    ASSERT_FALSE(err) << err.Text();
  }
  // The zone is handed to the process explicitly, since where a day begins, and so how a stretch
  // is split, follows the local zone and not that of the machine running the test.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.Sub("config")},
            {"XDG_STATE_HOME", home_.Sub("state")},
            {"TZ", "Europe/Berlin"}};
  }
  // Written out here rather than asked from the repository, so it has to follow the place where
  // the store keeps its database below XDG_STATE_HOME.
  std::string dbPath() const { return home_.Sub("state/zulvizorvo/zorvo.db"); }
  // Rows of the timer `uuid`: event_type, created_at, started_at, duration
  // (seconds), state, comment, ticket_id, ticket_title, as SQL literals.
  void insert(const std::string& uuid, const std::vector<std::string>& rows) {
    // Goes around the repository so that a test can choose every moment, and even a value the
    // program cannot read. The rows are numbered in the order they are inserted, which the journal
    // records of the tests rely on. Each string is pasted into the statement as SQL, so text in it
    // needs its own quotes. Durations are nanoseconds held as text: '3600000000000' is one hour.
    auto db = timer::testing::OpenRaw(dbPath());
    for (const auto& r : rows) {
      timer::testing::Exec(db,
                           "INSERT INTO timers (uuid, event_type, created_at, started_at,"
                           " duration, state, comment, ticket_id, ticket_title) VALUES ('" +
                               uuid + "', " + r + ")");
    }
  }
  TempDir home_;
};

// 2025-03-29 23:00 CET is 22:00 UTC (1743285600); 2025-03-30 04:00 CEST is
// 02:00 UTC (1743300000).
TEST_F(ReportCommandTest, ADaylightSavingChangeAddsUpAndNothingIsWritten) {
  // The wall clock goes from 23:00 to 04:00, five hours, but 1743300000 - 1743285600 is 14400 s,
  // four hours, because 02:00 to 03:00 does not exist that night. Local midnight is 1743289200,
  // which leaves 3600 s on the first day and 10800 s on the second.
  insert(kA, {"4, 1743280000, -62135596800, '0', 0, '', 'PRJ-1', 'Night shift'",
              "0, 1743285600, 1743285600, '0', 1, '', 'PRJ-1', 'Night shift'",
              "1, 1743300000, -62135596800, '14400000000000', 0, '', 'PRJ-1', 'Night shift'"});
  // Taken after the insert, so that the comparison at the end covers what the report runs did and
  // nothing else.
  const std::string before = ReadFile(dbPath());

  auto r = zorvo::testing::Run(
      ZorvoBinary(), {"report", "--from", "2025-03-29", "--to=2025-03-30", "--format", "json"},
      env());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["seconds"], 4 * 3600);
  ASSERT_EQ(doc["days"].size(), 2u);
  EXPECT_EQ(doc["days"][0]["seconds"], 3600);
  EXPECT_EQ(doc["days"][1]["seconds"], 3 * 3600);
  EXPECT_EQ(doc["days"][1]["entries"][0]["title"], "Night shift");

  // The stretch began the evening before the period; only its part from midnight on may count.
  r = zorvo::testing::Run(ZorvoBinary(), {"report", "--from=2025-03-30", "--to", "2025-03-30"},
                          env());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2025-03-30 Sunday     3h0m0s  3.00\n"
            "  PRJ-1  Night shift  3h0m0s  3.00\n"
            "\n"
            "Total                 3h0m0s  3.00\n");

  // Without --from the period starts at the first day of the log. One stretch gives two rows below
  // the header, as an entry never spans two days.
  r = zorvo::testing::Run(ZorvoBinary(), {"report", "--to", "2025-03-31", "--format", "csv"},
                          env());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto rows = testing::ParseCsv(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[1][0], "2025-03-29");
  EXPECT_EQ(rows[2][5], "10800");

  // The state a report saves for its next run lives in a file next to the database, so the
  // database itself must stay the same byte for byte. A report also must not create the journal it
  // looks for.
  EXPECT_EQ(ReadFile(dbPath()), before);
  EXPECT_FALSE(zorvo::testing::Exists(home_.Sub("state/zulvizorvo/journal.db")));
}

// The journal beside the store says which stretch was published: the one
// whose end its record saw, not the stretch after the reset.
TEST_F(ReportCommandTest, TheJournalMarksWhatWasPublished) {
  // These become rows 1 to 5. The first stretch stops at 1743289200, exactly local midnight, so
  // its whole hour belongs to March 29. Row 3 sets the time back to zero, and rows 4 and 5 are
  // another hour on March 30.
  insert(kA, {"0, 1743285600, 1743285600, '0', 1, '', 'PRJ-1', 'Night shift'",
              "1, 1743289200, -62135596800, '3600000000000', 0, '', 'PRJ-1', 'Night shift'",
              "3, 1743289300, -62135596800, '0', 0, '', 'PRJ-1', 'Night shift'",
              "0, 1743300000, 1743300000, '0', 1, '', 'PRJ-1', 'Night shift'",
              "1, 1743303600, -62135596800, '3600000000000', 0, '', 'PRJ-1', 'Night shift'"});
  {
    // The block ends the journal's life in this process before the program is started on the same
    // files.
    auto [j, err] = journal::OpenJournal(home_.Sub("state/zulvizorvo/journal.db"));
    ASSERT_FALSE(err) << err.Text();
    journal::Record rec;
    rec.At = base::FromUnixSeconds(1743289250);
    rec.Timer = base::ParseUuid(kA).first;
    // The row at which the first stretch stopped. Row 3 or 5 here would leave that stretch
    // unpublished.
    rec.TimerRow = 2;
    rec.TicketKey = "PRJ-1";
    rec.Seconds = 3600;
    rec.Outcome = journal::Outcome::kPublished;
    ASSERT_FALSE(j->Append(rec).second);
  }
  auto r = zorvo::testing::Run(
      ZorvoBinary(), {"report", "--from", "2025-03-29", "--to", "2025-03-30", "--format", "json"},
      env());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["seconds"], 2 * 3600);
  EXPECT_EQ(doc["unpublished_seconds"], 3600);
  EXPECT_EQ(doc["days"][0]["entries"][0]["published"], true);
  EXPECT_EQ(doc["days"][1]["entries"][0]["published"], false);

  // The published entry goes, and with it the heading of its day. No published entry is left then,
  // so the marks column disappears too and the rest is not labelled "unpublished".
  r = zorvo::testing::Run(ZorvoBinary(),
                          {"report", "--from", "2025-03-29", "--to", "2025-03-30", "--unpublished"},
                          env());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2025-03-30 Sunday     1h0m0s  1.00\n"
            "  PRJ-1  Night shift  1h0m0s  1.00\n"
            "\n"
            "Total                 1h0m0s  1.00\n");
}

// --ticket with the journal's marks, --unpublished and every format: one
// ticket, held by its timer in lower case, and another whose first stretch
// was published.
TEST_F(ReportCommandTest, OnlyTheTicketsAskedFor) {
  insert(kA, {"0, 1743285600, 1743285600, '0', 1, '', 'PRJ-1', 'Night shift'",
              "1, 1743289200, -62135596800, '3600000000000', 0, '', 'PRJ-1', 'Night shift'",
              "3, 1743289300, -62135596800, '0', 0, '', 'PRJ-1', 'Night shift'",
              "0, 1743300000, 1743300000, '0', 1, '', 'PRJ-1', 'Night shift'",
              "1, 1743303600, -62135596800, '3600000000000', 0, '', 'PRJ-1', 'Night shift'"});
  // Inserted after kA's five rows, so these are rows 6 and 7 and kA's stop keeps number 2. The two
  // hours overlap kA's second stretch; time is counted per timer, so both count in full.
  insert(kB, {"0, 1743300000, 1743300000, '0', 1, '', 'prj-2', 'Review'",
              "1, 1743307200, -62135596800, '7200000000000', 0, '', 'prj-2', 'Review'"});
  {
    auto [j, err] = journal::OpenJournal(home_.Sub("state/zulvizorvo/journal.db"));
    ASSERT_FALSE(err) << err.Text();
    journal::Record rec;
    rec.At = base::FromUnixSeconds(1743289250);
    rec.Timer = base::ParseUuid(kA).first;
    rec.TimerRow = 2;
    rec.TicketKey = "PRJ-1";
    rec.Seconds = 3600;
    rec.Outcome = journal::Outcome::kPublished;
    ASSERT_FALSE(j->Append(rec).second);
  }
  const std::vector<std::string> period = {"report", "--from", "2025-03-29", "--to", "2025-03-30"};
  // Uses EXPECT because a lambda that returns a value cannot contain ASSERT. The empty standard
  // error also shows that no warning was given about the journal or the rows.
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> args = period;
    args.insert(args.end(), more.begin(), more.end());
    auto r = zorvo::testing::Run(ZorvoBinary(), args, env());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  };

  // Asked for in upper case, held in lower case: it matches, and the output keeps the timer's
  // spelling. The day on which this ticket had no time is left out.
  auto doc = nlohmann::json::parse(run({"--ticket", "PRJ-2", "--format", "json"}));
  EXPECT_EQ(doc["seconds"], 7200);
  EXPECT_EQ(doc["unpublished_seconds"], 7200);
  ASSERT_EQ(doc["days"].size(), 1u);
  EXPECT_EQ(doc["days"][0]["date"], "2025-03-30");
  EXPECT_EQ(doc["days"][0]["entries"][0]["ticket"], "prj-2");

  // A repeated --ticket adds to the list instead of replacing it. 1 + 1 + 2 hours are found, of
  // which the first was published.
  doc = nlohmann::json::parse(run({"--ticket=prj-1", "--ticket", "Prj-2", "--format=json"}));
  EXPECT_EQ(doc["seconds"], 4 * 3600);
  EXPECT_EQ(doc["unpublished_seconds"], 3 * 3600);

  EXPECT_EQ(run({"--ticket", "prj-1"}),
            "2025-03-29 Saturday   1h0m0s  1.00\n"
            "  PRJ-1  Night shift  1h0m0s  1.00  published\n"
            "\n"
            "2025-03-30 Sunday     1h0m0s  1.00  unpublished 1h0m0s\n"
            "  PRJ-1  Night shift  1h0m0s  1.00\n"
            "\n"
            "Total                 2h0m0s  2.00  unpublished 1h0m0s\n");
  // The two filters combine: what remains is both of the ticket and unpublished.
  EXPECT_EQ(run({"--unpublished", "--ticket", "PRJ-1"}),
            "2025-03-30 Sunday     1h0m0s  1.00\n"
            "  PRJ-1  Night shift  1h0m0s  1.00\n"
            "\n"
            "Total                 1h0m0s  1.00\n");

  const auto rows = testing::ParseCsv(run({"--ticket", "PRJ-1", "--format", "csv"}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], "2025-03-29");
  EXPECT_EQ(rows[1][7], "true");
  EXPECT_EQ(rows[2][0], "2025-03-30");

  // A ticket nobody worked on is not an error: the status is 0, as run() checks, and the total is
  // zero.
  EXPECT_EQ(run({"--ticket", "NOPE-1"}), "Total                 0s  0.00\n");
}

TEST_F(ReportCommandTest, RowsThatCannotBeReadAreLeftOutWithAWarning) {
  // The third row's duration is no number. It comes after a complete stretch, whose hour must
  // still be reported.
  insert(kA, {"0, 1743285600, 1743285600, '0', 1, '', '', ''",
              "1, 1743289200, -62135596800, '3600000000000', 0, '', '', ''",
              "2, 1743290000, -62135596800, 'garbled', 0, '', '', ''"});
  auto r = zorvo::testing::Run(
      ZorvoBinary(), {"report", "--from", "2025-03-29", "--to", "2025-03-30", "--format", "json"},
      env());
  // Leaving rows out is a warning, not a failure. It goes to standard error, which keeps the JSON
  // on standard output parseable.
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_THAT(r.err, EndsWith(" WARN report: rows that cannot be read were left out rows=1\n"));
  EXPECT_EQ(nlohmann::json::parse(r.out)["seconds"], 3600);
}

// On a terminal titles are cut to its width and headings are bold, unless
// NO_COLOR is set and not empty; through a pipe neither (above).
TEST_F(ReportCommandTest, OnATerminalTitlesFitItsWidthAndHeadingsAreBoldUnlessNoColor) {
  // Carries its own SQL quotes, since insert() pastes it into the statement.
  const std::string title = "'A title far longer than the terminal is wide'";
  insert(kA, {"0, 1743300000, 1743300000, '0', 1, '', 'PRJ-1', " + title,
              "1, 1743303600, -62135596800, '3600000000000', 0, '', 'PRJ-1', " + title});
  const struct {
    const char* no_color;
    const char* bold;
    const char* reset;
  } cases[] = {{"", "\x1b[1m", "\x1b[0m"}, {"1", "", ""}};
  for (const auto& c : cases) {
    auto vars = zorvo::testing::HomeEnvironment(home_.path());
    vars.emplace_back("TZ", "Europe/Berlin");
    vars.emplace_back("NO_COLOR", c.no_color);
    // At 40 columns the time and hours with their gaps take 14, the indent 2 and the key column 7.
    // That leaves 17 cells for the title: "A title far long" and the ellipsis.
    zorvo::testing::Terminal term(vars, {"report", "--from", "2025-03-30", "--to", "2025-03-30"},
                                  40);
    ASSERT_TRUE(term.Started());
    const size_t total = term.WaitFor("Total", 0);
    ASSERT_NE(total, std::string::npos) << term.Output();
    // Waits for the line break after the total as well, so that the last line is complete before
    // the output is compared.
    ASSERT_NE(term.WaitFor("\n", total), std::string::npos) << term.Output();
    EXPECT_EQ(term.Wait(), 0);
    std::string out = term.Output();
    // The terminal turns each line feed into CR LF; dropping the carriage returns lets the text be
    // compared as the program wrote it.
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
    EXPECT_EQ(out, std::string(c.bold) + "2025-03-30 Sunday           1h0m0s  1.00" + c.reset +
                       "\n"
                       "  PRJ-1  A title far long…  1h0m0s  1.00\n"
                       "\n" +
                       c.bold + "Total                       1h0m0s  1.00" + c.reset + "\n")
        << "NO_COLOR=" << c.no_color;
  }
}

// Mistakes on the command line end before anything is loaded or opened.
TEST_F(ReportCommandTest, BadInputIsAUsageError) {
  // A home of its own that no store was made in, unlike the fixture's: a directory that exists
  // afterwards can only come from the run.
  TempDir fresh;
  const std::map<std::string, std::string> env = {{"HOME", fresh.path()},
                                                  {"XDG_CONFIG_HOME", fresh.Sub("config")},
                                                  {"XDG_STATE_HOME", fresh.Sub("state")}};
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"report", "--from", "2025-05-02", "--to", "2025-05-01"},
       "zorvo: error: --from 2025-05-02 is after --to 2025-05-01\n"},
      {{"export", "--from", "2025-05-02", "--to", "2025-05-01"},
       "zorvo: error: --from 2025-05-02 is after --to 2025-05-01\n"},
      {{"report", "--from", "9999-12-31"}, "zorvo: error: --from 9999-12-31 is after today, "},
      {{"report", "--from", "2025-02-30"},
       "zorvo: error: --from: expected a date as YYYY-MM-DD but got \"2025-02-30\"\n"},
      {{"report", "fortnight"},
       "zorvo: error: unknown period fortnight, expected one of today, yesterday, week, "
       "last-week, month\n"},
      {{"report", "--format", "xml"},
       "zorvo: error: --format: expected one of text, json, csv but got \"xml\"\n"},
      {{"report", "--ticket", ""}, "zorvo: error: --ticket: expected a ticket key\n"},
      {{"report", "--ticket"}, "zorvo: error: --ticket: expected a value\n"},
      {{"export", "--format", "xml"},
       "zorvo: error: --format: expected one of jsonl, csv but got \"xml\"\n"},
      {{"status", "--format", "{icon} {nope}"},
       "zorvo: error: --format: unknown field {nope}, expected one of {icon}, {total}, {title}, "
       "{running}, {more}, {today}\n"},
      {{"repor"}, "zorvo: error: unexpected argument repor\n"},
      {{"status", "--jsn"}, "zorvo: error: unknown flag --jsn\n"},
  };
  for (const auto& c : cases) {
    auto r = zorvo::testing::Run(ZorvoBinary(), c.args, env);
    // Usage errors have a status of their own, 80, apart from the 1 of a command that started and
    // failed.
    EXPECT_EQ(r.exit_status, 80) << c.args[0] << " " << c.args[1];
    // Compares the beginning only, since the message about a date after today goes on with the
    // current date.
    EXPECT_THAT(r.err, ::testing::StartsWith(c.err));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(zorvo::testing::Exists(fresh.Sub("config"))) << c.args[1];
    EXPECT_FALSE(zorvo::testing::Exists(fresh.Sub("state"))) << c.args[1];
  }
}

TEST_F(ReportCommandTest, HiddenFromTheHelpWithHelpOfTheirOwn) {
  auto r = zorvo::testing::Run(ZorvoBinary(), {"--help"}, env());
  EXPECT_EQ(r.exit_status, 0);
  for (const char* hidden : {"report", "export", "--json", "--format", "--from"}) {
    EXPECT_THAT(r.out, Not(HasSubstr(hidden)));
  }
  // `status --help` prints the same general help as `--help`; only the hidden commands below
  // answer with a usage text of their own.
  EXPECT_EQ(zorvo::testing::Run(ZorvoBinary(), {"status", "--help"}, env()).out, r.out);
  for (const char* command : {"report", "export"}) {
    auto own = zorvo::testing::Run(ZorvoBinary(), {command, "--help"}, env());
    EXPECT_EQ(own.exit_status, 0);
    EXPECT_THAT(own.out, ::testing::StartsWith(std::string("Usage: zorvo ") + command));
  }
}

// The command line is right here, so the failure is that of the store: logged as an error, status
// 1 and nothing on standard output.
TEST_F(ReportCommandTest, AStoreThatCannotBeOpenedEndsWithItsErrorAndStatusOne) {
  auto relative = env();
  relative["XDG_STATE_HOME"] = "state";
  for (const char* command : {"report", "export"}) {
    auto r = zorvo::testing::Run(ZorvoBinary(), {command}, relative);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, EndsWith(" ERROR path in $XDG_STATE_HOME is relative\n"));
    EXPECT_EQ(r.exit_status, 1);
  }
}

// ---------------------------------------------------------------------------
// The saved state of a report's rows (zorvo.db.report) under processes at
// once, processes killed while they save it, and things planted at its path.
// The rows come from a store of this process, as the program writes them,
// many of them appended late with moments in the period.

class SavedReportProcessTest : public ReportCommandTest {
 protected:
  // The base class makes the database first; this one then keeps a repository open for the whole
  // test. The 600 stretches advance the clock by 20700 minutes, a little over 14 days from March
  // 24, so the log runs well past the reported week and the report has to leave rows out.
  void SetUp() override {
    ReportCommandTest::SetUp();
    auto [repo, err] = timer::NewSqliteRepository();
    ASSERT_FALSE(err) << err.Text();
    repo_ = repo;
    at(date(3, 24), 8);
    ASSERT_FALSE(repo_->ListIds().second);  // makes the timers' summary
    write(600);
  }
  // Sets the clock outright, also backwards. That is how later rows get earlier moments than rows
  // already in the table.
  void at(report::Date day, int hour) {
    clock_.Set(base::FromUnixSeconds(report::Calendar().StartOf(day)) + std::chrono::hours(hour));
  }
  // Stretches of work of four timers, each a start and a stop, some with a
  // comment or a time set.
  void write(int stretches) {
    // Each pass starts and stops one timer, so none is left running and the next call begins from
    // stopped timers. Stretches last 7 to 56 minutes with 3 between them. The time set on every
    // 29th pass replaces that of a running timer, so totals cannot be had from starts and stops
    // alone.
    for (int i = 0; i < stretches; ++i) {
      const timer::Id id = base::ParseUuid(timer::testing::FillId(i % 4)).first;
      ASSERT_FALSE(repo_->Toggle(id));
      clock_.Advance(std::chrono::minutes(7 + i % 50));
      if (i % 13 == 0) ASSERT_FALSE(repo_->Comment(id, "note " + std::to_string(i)));
      if (i % 29 == 0) ASSERT_FALSE(repo_->SetDuration(id, std::chrono::hours(i % 5)));
      ASSERT_FALSE(repo_->Toggle(id));
      clock_.Advance(std::chrono::minutes(3));
    }
  }
  // What a report that reads every row prints.
  std::string expected() {
    report::Calendar calendar;
    auto scope = repo_->Read();
    // No options are passed, hence no path for a saved state: this reads from the table alone and
    // cannot repeat a mistake held in the file under test.
    auto [r, err] = report::Collect(*repo_, calendar, {date(3, 24), date(3, 30)}, base::Now());
    EXPECT_FALSE(err) << err.Text();
    return ReportJson(r);
  }
  // `started` is given the pid of the running process, which lets a test send it a signal while
  // run() is still waiting for it.
  zorvo::testing::ProcessResult run(const std::function<void(pid_t)>& started = {}) {
    return zorvo::testing::Run(
        ZorvoBinary(), {"report", "--from", "2025-03-24", "--to", "2025-03-30", "--format", "json"},
        env(), started);
  }
  // Has to name the same file the program derives from the database path, or the tests would look
  // at and plant things in the wrong place.
  std::string statePath() const { return dbPath() + ".report"; }

  // Set in the test process as well, because the repository and the calendar are used here too and
  // have to find the same store and the same local days as the program. Members are built after
  // the base class, so home_ already exists.
  ScopedEnv state_{"XDG_STATE_HOME", home_.Sub("state")};
  ScopedEnv tz_{"TZ", "Europe/Berlin"};
  zorvo::testing::FakeClock clock_{base::FromUnixSeconds(0)};
  std::shared_ptr<timer::SqliteRepository> repo_;
};

TEST_F(SavedReportProcessTest, ReportsAtOnceAndReportsKilledWhileSavingSayWhatEveryRowSays) {
  // A fixed seed repeats the same delays on each run of the test, though where a kill lands still
  // depends on the machine.
  std::mt19937 random(20270105);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Rows of a day of the period written late.
    at(date(3, 24) + std::chrono::days(round), 6);
    write(40);
    const std::string want = expected();
    zorvo::testing::ProcessResult both[2];
    // Two processes read and replace the same saved state at once. Each thread writes its own
    // element, and neither is read before the join.
    std::thread other([&] { both[1] = run(); });
    both[0] = run();
    other.join();
    for (const auto& r : both) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, want);
    }
    at(date(3, 31) + std::chrono::days(round), 9);
    // More rows in the table give the runs that are about to be killed something new to take into
    // their saved state.
    write(10);  // after the period
    for (int kill = 0; kill < 4; ++kill) {
      std::thread killer;
      // Up to 20 ms, to spread the kills over the start of the process, its reading and its
      // saving.
      const int delay_us = std::uniform_int_distribution<int>(0, 20000)(random);
      // The outcome is not checked, since the process may finish before the signal. The thread is
      // declared outside the callback so that it can be joined once run() has returned.
      auto killed = run([&](pid_t pid) {
        killer = std::thread([pid, delay_us] {
          std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
          ::kill(pid, SIGKILL);
        });
      });
      killer.join();
      // Starts from whatever the killed process left at the path; half-written state must not show
      // in the output.
      auto r = run();
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, expected()) << "killed after " << delay_us << " us";
    }
    // Ends at the first bad round, as later ones would mostly repeat its messages.
    if (HasFailure()) return;
  }
  EXPECT_EQ(zorvo::testing::Mode(statePath()), 0600);
}

// A link or a FIFO at the file's path is never followed nor waited on: the
// report reads every row, and a regular file of its own takes the path.
TEST_F(SavedReportProcessTest, ALinkOrAFifoAtTheStatePathIsNeverFollowed) {
  // Computed once for all cases, as no rows are written in this test.
  const std::string want = expected();
  const std::string mine = home_.Sub("mine"), nowhere = home_.Sub("nowhere");
  zorvo::testing::WriteFile(mine, "the user's own file\n");
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file",
       [&] { ASSERT_EQ(::symlink(mine.c_str(), statePath().c_str()), 0); }},
      {"a link to nothing", [&] { ASSERT_EQ(::symlink(nowhere.c_str(), statePath().c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(statePath().c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)::unlink(statePath().c_str());
    // Planted afresh for each case, after the unlink above has removed the regular file that the
    // previous report put there.
    c.plant();
    auto r = run();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
    struct stat st {};
    // lstat looks at the path itself; stat would follow a link that was left in place and report
    // on its target.
    ASSERT_EQ(::lstat(statePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // The links' targets: the existing file was not written through, and the missing one was not
  // created.
  EXPECT_EQ(ReadFile(mine), "the user's own file\n");
  EXPECT_FALSE(zorvo::testing::Exists(nowhere));
}

}  // namespace
}  // namespace zorvo::cmd
