// The journal's share of a publication: the interface's "p" opens the
// journal once and adds one record per attempt, beside a request to the Jira
// site that takes tens or hundreds of milliseconds. Measured in real time
// (the commit waits for the disk), against the floor of one INSERT into a
// one-table SQLite file on a connection with the same settings.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "journal/journal.h"
#include "sqlite/db.h"

namespace {

using namespace zorvo;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

journal::Record attempt() {
  journal::Record r;
  r.Timer = base::NewRandomUuid();
  r.TimerRow = 4711;
  r.TicketKey = "ABC-123";
  r.TicketTitle = "Refactor the parser of the settings file";
  r.Started = "2025-05-01T09:30:00.000+0200";
  r.Seconds = 5400;
  r.Comment = "did it";
  r.Outcome = journal::Outcome::kPublished;
  r.WorklogId = "10042";
  r.Site = "https://example.atlassian.test";
  return r;
}

// Every "p" after the first: one record on the open journal.
void BM_JournalAppend(benchmark::State& state) {
  TempDir dir;
  auto [j, err] = journal::OpenJournal(dir.Sub("journal.db"));
  if (err) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  const journal::Record r = attempt();
  for (auto _ : state) {
    if (j->Append(r).second) state.SkipWithError("append failed");
  }
}
BENCHMARK(BM_JournalAppend)->UseRealTime();

// The first "p" of a process: opening the existing journal and one record.
void BM_JournalOpenAndAppend(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.Sub("journal.db");
  if (base::Error err = journal::OpenJournal(path).second) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  const journal::Record r = attempt();
  for (auto _ : state) {
    auto [j, err] = journal::OpenJournal(path);
    if (err || j->Append(r).second) state.SkipWithError("open or append failed");
  }
}
BENCHMARK(BM_JournalOpenAndAppend)->UseRealTime();

// The floor: one INSERT of one short row, committed.
void BM_SqliteInsertFloor(benchmark::State& state) {
  TempDir dir;
  auto [db, err] = sqlite::Connection::Open(dir.Sub("floor.db"));
  if (err || db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")) {
    state.SkipWithError("cannot create the floor's table");
    return;
  }
  for (auto _ : state) {
    if (db.Exec("INSERT INTO t (v) VALUES ('x')")) state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_SqliteInsertFloor)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
