#include "cmd/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cmd/csv_testing.h"
#include "support/testing.h"
#include "timer/sqlite_testing.h"

namespace zorvo::cmd {
namespace {

using nlohmann::json;
using zorvo::testing::ReadFile;
using zorvo::testing::TempDir;
using zorvo::testing::ZorvoBinary;

const std::string kA = "0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d";

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [repo, err] = timer::SqliteRepository::Open(path_);
    ASSERT_FALSE(err) << err.Text();
    repo_ = repo;
  }
  // Rows of event_type, created_at, started_at, duration, state, comment,
  // ticket_id, ticket_title as SQL literals.
  void insert(const std::string& uuid, const std::string& values) {
    auto db = timer::testing::OpenRaw(path_);
    timer::testing::Exec(db,
                         "INSERT INTO timers (uuid, event_type, created_at, started_at, duration,"
                         " state, comment, ticket_id, ticket_title) VALUES ('" +
                             uuid + "', " + values + ")");
  }
  std::string exported(std::string_view format, ExportWindow window = {}) {
    std::string out;
    base::Error err = ExportLog(*repo_, window, format, [&](std::string_view chunk) {
      out += chunk;
      return base::Error();
    });
    EXPECT_FALSE(err) << err.Text();
    return out;
  }
  std::vector<json> lines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  TempDir tmp_;
  std::string path_ = tmp_.Sub("zorvo.db");
  std::shared_ptr<timer::SqliteRepository> repo_;
};

// Every column as the store reads it; a row it cannot read keeps the raw
// value of each field that does not convert and says why.
TEST_F(ExportTest, EveryRowAsTheStoreReadsItAndTheUnreadableFlagged) {
  insert(kA, "0, 1746101467, 1746101467, '0', 1, '', 'PRJ-1', 'Fix \"it\", now'");
  insert(kA,
         "1, '2025-05-01 13:11:07', -62135596800, '3600000000000', 0, 'line\nbreak', 'PRJ-1', 'x'");
  insert(kA, "2, 1746101467123, -62135596800, '1500000000', 0, '', '', ''");
  insert(kA, "9, 1746101470, -62135596800, 'garbled', 0, 'c', NULL, 'T'");
  insert("not-a-uuid", "3, 1746101480, NULL, '0', 0, '', '', ''");

  const auto rows = lines(exported("jsonl"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (json{{"id", 1},
                           {"timer", kA},
                           {"event", "start"},
                           {"created_at", "2025-05-01T12:11:07Z"},
                           {"started_at", "2025-05-01T12:11:07Z"},
                           {"duration", 0},
                           {"state", 1},
                           {"comment", ""},
                           {"ticket", "PRJ-1"},
                           {"title", "Fix \"it\", now"}}));
  EXPECT_EQ(rows[1]["created_at"], "2025-05-01T13:11:07Z");
  EXPECT_EQ(rows[1]["started_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(rows[1]["duration"], 3600);
  EXPECT_EQ(rows[1]["comment"], "line\nbreak");
  EXPECT_EQ(rows[2]["created_at"], "2025-05-01T12:11:07.123000Z");
  EXPECT_EQ(rows[2]["duration"], 1.5);
  EXPECT_EQ(rows[2]["event"], "edit");
  EXPECT_FALSE(rows[2].contains("error"));
  EXPECT_EQ(rows[3]["event"], 9);  // a kind this program does not write
  EXPECT_EQ(rows[3]["duration"], "garbled");
  EXPECT_EQ(rows[3]["ticket"], nullptr);
  EXPECT_EQ(rows[3]["title"], "T");
  EXPECT_EQ(rows[3]["error"], "column duration: \"garbled\" is not a decimal integer");
  EXPECT_EQ(rows[4]["timer"], "not-a-uuid");
  EXPECT_EQ(rows[4]["started_at"], nullptr);
  EXPECT_EQ(rows[4]["event"], "reset");
  EXPECT_EQ(rows[4]["error"], "column started_at: NULL is not a time");

  const auto csv = testing::ParseCsv(exported("csv"));
  ASSERT_EQ(csv.size(), 6u);
  EXPECT_EQ(csv[0],
            (std::vector<std::string>{"id", "timer", "event", "created_at", "started_at",
                                      "duration", "state", "comment", "ticket", "title", "error"}));
  EXPECT_EQ(csv[1], (std::vector<std::string>{"1", kA, "start", "2025-05-01T12:11:07Z",
                                              "2025-05-01T12:11:07Z", "0", "1", "", "PRJ-1",
                                              "Fix \"it\", now", ""}));
  EXPECT_EQ(csv[2][7], "line\nbreak");
  EXPECT_EQ(csv[3][5], "1.5");
  EXPECT_EQ(csv[4][2], "9");
  EXPECT_EQ(csv[4][5], "garbled");
  EXPECT_EQ(csv[4][10], "column duration: \"garbled\" is not a decimal integer");
  EXPECT_EQ(csv[5][1], "not-a-uuid");
}

// Values of every storage class wherever the columns' affinities let them
// in, byte for byte: reals (a fraction, a huge one, infinity) and texts in
// integer columns, blobs in text and integer columns, an empty blob, a NULL,
// a real creation time, digits in text that an integer column made a
// number, and an identifier that SQLite stored as an integer. A raw real is
// written in JSON's shortest form and as SQLite's own text in CSV; invalid
// UTF-8 becomes U+FFFD in both.
TEST_F(ExportTest, ValuesOfEveryKindAreWrittenByteForByte) {
  insert(kA, "2.5, 1746101467, 1746101467, '0', 1, '', '', ''");
  insert(kA, "1e300, 1746101467, -62135596800, '0', 9e999, '', '', ''");
  insert(kA, "'x', 1746101467, -62135596800, '0', 'on', '', '', ''");
  insert(kA, "0, 1746101467, -62135596800, x'6869ff', x'6869', x'6869', x'', NULL");
  insert("12345", "5, 1746101467.5, '2025-05-01 12:11:07', '7', '3', 'c', 'K', 'T'");

  const std::string a = "\"timer\":\"" + kA + "\"";
  EXPECT_EQ(exported("jsonl"),
            "{\"id\":1," + a +
                ",\"event\":2.5,\"created_at\":\"2025-05-01T12:11:07Z\","
                "\"started_at\":\"2025-05-01T12:11:07Z\",\"duration\":0,\"state\":1,"
                "\"comment\":\"\",\"ticket\":\"\",\"title\":\"\","
                "\"error\":\"column event_type: \\\"2.5\\\" is not an integer\"}\n"
                "{\"id\":2," +
                a +
                ",\"event\":1e+300,\"created_at\":\"2025-05-01T12:11:07Z\","
                "\"started_at\":\"0001-01-01T00:00:00Z\",\"duration\":0,\"state\":inf,"
                "\"comment\":\"\",\"ticket\":\"\",\"title\":\"\","
                "\"error\":\"column event_type: \\\"1.0e+300\\\" is not an integer\"}\n"
                "{\"id\":3," +
                a +
                ",\"event\":\"x\",\"created_at\":\"2025-05-01T12:11:07Z\","
                "\"started_at\":\"0001-01-01T00:00:00Z\",\"duration\":0,\"state\":\"on\","
                "\"comment\":\"\",\"ticket\":\"\",\"title\":\"\","
                "\"error\":\"column event_type: \\\"x\\\" is not an integer\"}\n"
                "{\"id\":4," +
                a +
                ",\"event\":\"start\",\"created_at\":\"2025-05-01T12:11:07Z\","
                "\"started_at\":\"0001-01-01T00:00:00Z\",\"duration\":\"hi\xEF\xBF\xBD\","
                "\"state\":\"hi\",\"comment\":\"hi\",\"ticket\":\"\",\"title\":null,"
                "\"error\":\"column duration: \\\"hi\\\\xff\\\" is not a decimal integer\"}\n"
                "{\"id\":5,\"timer\":\"12345\",\"event\":\"comment\","
                "\"created_at\":\"0001-01-01T00:00:00Z\",\"started_at\":\"2025-05-01T12:11:07Z\","
                "\"duration\":0.000000007,\"state\":3,\"comment\":\"c\",\"ticket\":\"K\","
                "\"title\":\"T\",\"error\":\"column uuid: invalid UUID length: 5\"}\n");
  EXPECT_EQ(exported("csv"),
            "id,timer,event,created_at,started_at,duration,state,comment,ticket,title,error\r\n"
            "1," +
                kA +
                ",2.5,2025-05-01T12:11:07Z,2025-05-01T12:11:07Z,0,1,,,,"
                "\"column event_type: \"\"2.5\"\" is not an integer\"\r\n"
                "2," +
                kA +
                ",1.0e+300,2025-05-01T12:11:07Z,0001-01-01T00:00:00Z,0,Inf,,,,"
                "\"column event_type: \"\"1.0e+300\"\" is not an integer\"\r\n"
                "3," +
                kA +
                ",x,2025-05-01T12:11:07Z,0001-01-01T00:00:00Z,0,on,,,,"
                "\"column event_type: \"\"x\"\" is not an integer\"\r\n"
                "4," +
                kA +
                ",start,2025-05-01T12:11:07Z,0001-01-01T00:00:00Z,hi\xEF\xBF\xBD,hi,hi,,,"
                "\"column duration: \"\"hi\\xff\"\" is not a decimal integer\"\r\n"
                "5,12345,comment,0001-01-01T00:00:00Z,2025-05-01T12:11:07Z,0.000000007,3,c,K,T,"
                "column uuid: invalid UUID length: 5\r\n");
}

// Text written to be run, in the columns read and as raw values of a row
// that does not read: CSV guards every text against a spreadsheet and shows
// its controls, while numbers (a negative duration, an unknown kind, a real
// in an integer column) stay numbers; JSON carries it all exactly.
TEST_F(ExportTest, HostileTextIsGuardedAndPrintableInCsvButExactInJson) {
  const std::string comment = "=1+1\x1b]52;c;b3duZWQ=\x07";
  insert(kA,
         "0, 1746101467, 1746101467, '-5400000000000', 1, '" + comment + "', '-PRJ', '@x\x1b[2J'");
  insert("=evil", "-7, 1746101468, -62135596800, '0', -1.5, '', '', ''");
  insert(kA, "1, 1746101469, -62135596800, '0', '-1x', '', '', ''");

  const std::string text = exported("csv");
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  const auto csv = testing::ParseCsv(text);
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(csv[1], (std::vector<std::string>{"1", kA, "start", "2025-05-01T12:11:07Z",
                                              "2025-05-01T12:11:07Z", "-5400", "1",
                                              "'=1+1␛]52;c;b3duZWQ=␇", "'-PRJ", "'@x␛[2J", ""}));
  EXPECT_EQ(csv[2][1], "'=evil");
  EXPECT_EQ(csv[2][2], "-7");
  EXPECT_EQ(csv[2][6], "-1.5");
  EXPECT_EQ(csv[3][6], "'-1x");
  EXPECT_EQ(csv[3][10], "column state: \"-1x\" is not an integer");

  const auto rows = lines(exported("jsonl"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["comment"], comment);
  EXPECT_EQ(rows[0]["ticket"], "-PRJ");
  EXPECT_EQ(rows[0]["title"], "@x\x1b[2J");
  EXPECT_EQ(rows[0]["duration"], -5400);
  EXPECT_EQ(rows[1]["timer"], "=evil");
  EXPECT_EQ(rows[1]["event"], -7);
  EXPECT_EQ(rows[1]["state"], -1.5);
  EXPECT_EQ(rows[2]["state"], "-1x");
}

// Times are written with their date made once per day; a year of five
// digits, and days met again after another, still come out whole.
TEST_F(ExportTest, TimesOfEveryYearAndDayAreWrittenWhole) {
  const std::int64_t kYear10000 = 253402300800;
  const std::int64_t created[] = {1746101467, kYear10000 + 59, 1746101467 + 86400, 1746101468,
                                  -62135596800};
  for (std::int64_t t : created) {
    insert(kA, "1, " + std::to_string(t) + ", -62135596800, '0', 0, '', '', ''");
  }
  const auto rows = lines(exported("jsonl"));
  ASSERT_EQ(rows.size(), std::size(created));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["created_at"], timer::FormatUtc(base::FromUnixSeconds(created[i]))) << i;
  }
  EXPECT_EQ(rows[1]["created_at"], "10000-01-01T00:00:59Z");
}

TEST_F(ExportTest, ADateWindowOnTheCreationTime) {
  // Created at 10, 20 and 30 seconds past a minute, the third as text; the
  // fourth holds a text that reads as the zero point in time.
  insert(kA, "0, 1746101410, 1746101410, '0', 1, '', '', ''");
  insert(kA, "1, 1746101420, -62135596800, '10000000000', 0, '', '', ''");
  insert(kA, "5, '2025-05-01 12:10:30', -62135596800, '10000000000', 0, 'x', '', ''");
  insert(kA, "5, 'yesterday', -62135596800, '10000000000', 0, 'y', '', ''");
  const struct {
    ExportWindow window;
    std::vector<int> ids;
  } cases[] = {
      {{}, {1, 2, 3, 4}},
      {{1746101420, {}}, {2, 3}},
      {{{}, 1746101430}, {1, 2, 4}},
      {{1746101411, 1746101431}, {2, 3}},
      {{1746101500, {}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<int> ids;
    for (const auto& row : lines(exported("jsonl", c.window))) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids);
  }
}

// Memory stays flat: rows leave in pieces, and a failing sink ends the export.
TEST_F(ExportTest, StreamsInPieces) {
  {
    auto db = timer::testing::OpenRaw(path_);
    timer::testing::Fill(db, 10, 3000);
  }
  int pieces = 0;
  size_t longest = 0;
  std::string out;
  ASSERT_FALSE(ExportLog(*repo_, {}, "jsonl", [&](std::string_view chunk) {
    ++pieces;
    longest = std::max(longest, chunk.size());
    out += chunk;
    return base::Error();
  }));
  EXPECT_GT(pieces, 1);
  EXPECT_LT(longest, 80u * 1024);
  EXPECT_EQ(lines(out).size(), 3000u);

  const base::Error full("no space left on device");
  int calls = 0;
  EXPECT_EQ(ExportLog(*repo_, {}, "csv",
                      [&](std::string_view) {
                        ++calls;
                        return full;
                      }),
            full);
  EXPECT_EQ(calls, 1);
}

TEST(ExportCommandTest, WritesTheLogAndNothingElse) {
  TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                  {"XDG_CONFIG_HOME", home.Sub("config")},
                                                  {"XDG_STATE_HOME", home.Sub("state")},
                                                  {"TZ", "Asia/Tokyo"}};
  const std::string db = home.Sub("state/zulvizorvo/zorvo.db");
  {
    zorvo::testing::ScopedEnv state("XDG_STATE_HOME", home.Sub("state"));
    ASSERT_FALSE(timer::NewSqliteRepository().second);
    auto raw = timer::testing::OpenRaw(db);
    timer::testing::Fill(raw, 3, 30);  // 2025-04-30 08:00:00 UTC on
  }
  const std::string before = ReadFile(db);
  auto r = zorvo::testing::Run(ZorvoBinary(), {"export", "--format", "csv"}, env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(testing::ParseCsv(r.out).size(), 31u);
  // Local days of Tokyo: the rows were created on 2025-04-30 at 17:00.
  r = zorvo::testing::Run(ZorvoBinary(), {"export", "--from", "2025-04-30", "--to", "2025-04-30"},
                          env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 30);
  r = zorvo::testing::Run(ZorvoBinary(), {"export", "--to", "2025-04-29"}, env);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(db), before);
}

}  // namespace
}  // namespace zorvo::cmd
