// What booking one worklog per day costs beside the requests: reading the
// timer's stretch and the journal's records of it, counting its time per
// local day as the report does, and rounding each day, against `zorvo
// report` of the same days on the same database. CPU time, both in one read
// of the store. The database: 300 other timers and one timer of 400 rows,
// all worked every working day of the five days before today, so that the
// report of those days reads every row the split reads and more.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/publish_rules.h"
#include "journal/journal.h"
#include "publishing/days.h"
#include "report/collect.h"
#include "timer/sqlite_repository.h"

namespace {

using namespace zorvo;

// In memory where it can be (tmpfs), so that making the database's few
// thousand rows, each its own commit, does not wait for a disk.
class TempDir {
 public:
  TempDir() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "zorvo-bench-XXXXXX").string();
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

std::atomic<std::int64_t> fake_now{0};
base::Time fakeClock() { return base::FromUnixSeconds(fake_now.load()); }

constexpr int kDays = 5;
constexpr int kOthers = 300;
constexpr int kSpansPerDay = 40;  // of the timer published: 400 rows

struct Fixture {
  TempDir dir;
  std::shared_ptr<timer::SqliteRepository> repo;
  std::unique_ptr<journal::Journal> journal;
  timer::Id published{};
  report::Period period;
  std::int64_t now = 0;

  Fixture() {
    auto [opened, err] = timer::SqliteRepository::Open(dir.Sub("zorvo.db"));
    if (err) throw std::runtime_error(err.Text());
    repo = opened;
    auto [j, jerr] = journal::OpenJournal(dir.Sub("journal.db"));
    if (jerr) throw std::runtime_error(jerr.Text());
    journal = std::move(j);
    report::Calendar calendar;
    const report::Date today = calendar.DayOf(base::UnixSeconds(base::Now()));
    period.from = today - std::chrono::days{kDays};
    period.to = today;
    published = base::NewRandomUuid();
    std::vector<timer::Id> others(kOthers);
    for (auto& id : others) id = base::NewRandomUuid();
    base::SetClockForTesting(fakeClock);
    for (int d = kDays; d >= 1; --d) {
      const std::int64_t nine = calendar.StartOf(today - std::chrono::days{d}) + 9 * 3600;
      for (int s = 0; s < kSpansPerDay; ++s) {
        const std::int64_t at = nine + s * 720;
        fake_now = at;
        toggle(published);
        fake_now = at + 600;
        toggle(published);
        // The other timers, a few each span, so every one works each day.
        for (int k = 0; k < kOthers / kSpansPerDay + 1; ++k) {
          const timer::Id& other = others[(s * (kOthers / kSpansPerDay + 1) + k) % kOthers];
          fake_now = at + 601 + k;
          toggle(other);
          fake_now = at + 660 + k;
          toggle(other);
        }
      }
    }
    fake_now = base::UnixSeconds(base::Now());
    if (repo->Assign(published, {"BENCH-1", "Benchmark"})) throw std::runtime_error("assign");
    base::SetClockForTesting(nullptr);
    now = base::UnixSeconds(base::Now());
  }

  void toggle(const timer::Id& id) {
    if (base::Error e = repo->Toggle(id)) throw std::runtime_error(e.Text());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The split of a publication per day, without its requests.
void BM_SplitByDay(benchmark::State& state) {
  Fixture& f = fixture();
  config::PublishRules rules;
  rules.split = config::Split::kDay;
  rules.round = 900;
  for (auto _ : state) {
    auto scope = f.repo->Read();
    auto [t, get_err] = f.repo->Get(f.published);
    auto [stretch, err] = f.repo->CurrentStretch(f.published);
    auto [records, jerr] = f.journal->Stretch(f.published, stretch.begin);
    if (get_err || err || jerr) state.SkipWithError("read failed");
    const auto days = publishing::OpenDays(
        stretch, records, report::Calendar(), f.now,
        std::chrono::duration_cast<std::chrono::seconds>(t.GetElapsed()).count());
    std::int64_t booked = 0;
    for (const auto& d : days) booked += config::BookedSeconds(d.worked, rules);
    if (days.size() != kDays) state.SkipWithError("not one worklog per day");
    benchmark::DoNotOptimize(booked);
  }
}
BENCHMARK(BM_SplitByDay);

// `zorvo report` of the same days.
void BM_ReportOfTheSameDays(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto scope = f.repo->Read();
    report::Calendar calendar;
    auto [result, err] = report::Collect(*f.repo, calendar, f.period, base::Now());
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(result.entries.size());
  }
}
BENCHMARK(BM_ReportOfTheSameDays);

}  // namespace

BENCHMARK_MAIN();
