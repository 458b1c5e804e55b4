// The timer screen's redraw: View() reads every listed timer from the store
// at least once a second, so its cost decides how the screen feels as the
// database grows. Databases of 100 timers / 10,000 rows and 1,000 timers /
// 1,000,000 rows, filled in a temporary directory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "config/config.h"
#include "config/ini.h"
#include "sqlite/db.h"
#include "ticket/file_manager.h"
#include "timer/sqlite_repository.h"
#include "view/scene/timer.h"

namespace {

using namespace zorvo;

// One filled database in a temporary directory, with the repository and the screen that read it.
// The directory belongs to the fixture and goes with it.
struct Fixture {
  ~Fixture() {
    // The screen was built on the repository, so both let go of it here, before the database file
    // is removed from under them.
    screen = scene::Timer{};
    repo.reset();
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::shared_ptr<timer::SqliteRepository> repo;
  scene::Timer screen;
};

// Rows spread round-robin over the timers, every row a full stopped snapshot.
void fill(const std::string& path, int timers, int rows) {
  auto [db, err] = sqlite::Connection::Open(path);
  if (err) throw std::runtime_error(err.Text());
  // {0} is the number of timers and {1} the number of rows. With 100 timers, row i = 250 belongs
  // to timer 50 (250 % 100) and gets the duration (250 / 100 + 1) * 1000000000 = 3000000000, so
  // each later row of a timer holds a larger total.
  const std::string sql = fmt::format(
      "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state,"
      " comment, ticket_id, ticket_title)"
      " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1})"
      " SELECT printf('00000000-0000-4000-8000-%012x', i % {0}), 1, 1746000000 + i,"
      " -62135596800, CAST((i / {0} + 1) * 1000000000 AS TEXT), 0, 'a comment',"
      " 'T-' || (i % {0}), 'Title ' || (i % {0}) FROM n",
      timers, rows);
  if (auto e = db.Exec(sql)) throw std::runtime_error(e.Text());
}

// Builds the database of a given size on first request and returns the same one afterwards, since
// the library may call a benchmark function several times to settle its iteration count. The cache
// keeps ownership; callers must not delete the result.
Fixture* fixture(int timers, int rows) {
  static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[{timers, rows}];
  if (slot) return slot.get();
  auto f = std::make_unique<Fixture>();
  char tmpl[] = "/tmp/zorvo-bench-XXXXXX";
  // mkdtemp writes the final name into tmpl, which is why that is an array and not a literal.
  f->dir = mkdtemp(tmpl);
  const std::string db = f->dir + "/zorvo.db";
  {
    auto [repo, err] = timer::SqliteRepository::Open(db);  // creates the schema
    if (err) throw std::runtime_error(err.Text());
  }
  fill(db, timers, rows);
  // Opened only after the fill, so the repository the screen uses starts with every row in place.
  auto [repo, err] = timer::SqliteRepository::Open(db);
  if (err) throw std::runtime_error(err.Text());
  f->repo = repo;
  config::Config cfg(std::make_shared<config::ini::Document>(), f->dir + "/zorvo.cfg",
                     std::make_shared<config::ini::Document>(), f->dir + "/auth.cfg");
  auto tickets = ticket::NewFileManager(cfg.ConfigFile(), cfg.ConfigPath());
  auto [screen, list_err] = scene::NewTimerWith(cfg, repo, tickets);
  if (list_err) throw std::runtime_error(list_err.Text());
  f->screen = screen;
  // Cached only once complete: if a step above throws, the slot stays empty and f removes its
  // directory.
  slot = std::move(f);
  return slot.get();
}

void BM_TimerScreenView(benchmark::State& state) {
  Fixture* f = fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string view = f->screen.View();
    // The size of the last frame, not a sum over iterations.
    bytes = view.size();
    benchmark::DoNotOptimize(view);
  }
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TimerScreenView)
    ->Args({100, 10'000})
    ->Args({1'000, 1'000'000})
    ->Unit(benchmark::kMicrosecond);

// `redraw` of the screen, each time right after another process wrote.
template <typename Redraw>
void afterOutsideWrite(benchmark::State& state, const Redraw& redraw) {
  Fixture* f = fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto [other, err] = timer::SqliteRepository::Open(f->dir + "/zorvo.db");
  if (err) throw std::runtime_error(err.Text());
  const timer::Id id = f->screen.all.back();
  for (auto _ : state) {
    state.PauseTiming();
    (void)other->Comment(id, "changed elsewhere");
    state.ResumeTiming();
    redraw(f->screen);
  }
}

// After another process wrote: the first redraw reads every timer afresh.
void BM_TimerScreenViewAfterOutsideWrite(benchmark::State& state) {
  afterOutsideWrite(state,
                    [](const scene::Timer& screen) { benchmark::DoNotOptimize(screen.View()); });
}
BENCHMARK(BM_TimerScreenViewAfterOutsideWrite)
    ->Args({100, 10'000})
    ->Args({1'000, 1'000'000})
    ->Unit(benchmark::kMicrosecond);

// A tick and its redraw after another process wrote: the screen asks the
// store whether anything changed elsewhere, lists the timers anew (it did),
// merges them into its list and draws what the store's summary handed over.
void BM_TimerScreenTickAfterOutsideWrite(benchmark::State& state) {
  afterOutsideWrite(state, [](const scene::Timer& screen) {
    auto [next, cmd] = screen.Update(scene::tickMsg{screen.tickChain});
    benchmark::DoNotOptimize(next.As<scene::Timer>()->View());
  });
}
BENCHMARK(BM_TimerScreenTickAfterOutsideWrite)
    ->Args({100, 10'000})
    ->Args({1'000, 1'000'000})
    ->Unit(benchmark::kMicrosecond);

// The same with the history of the current timer shown.
void BM_TimerScreenViewWithHistory(benchmark::State& state) {
  Fixture* f = fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // A copy, so that showHistory stays off in the cached screen other benchmarks share.
  scene::Timer screen = f->screen;
  screen.showHistory = true;
  for (auto _ : state) benchmark::DoNotOptimize(screen.View());
}
BENCHMARK(BM_TimerScreenViewWithHistory)->Args({100, 10'000})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
