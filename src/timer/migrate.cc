#include "timer/migrate.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>

namespace zorvo::timer {

const base::Error NoChange("no change");

namespace {

constexpr std::string_view kUpSuffix = ".up.sql";
constexpr auto kLockTimeout = std::chrono::seconds(15);

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version uint64,dirty bool)";
constexpr char kCreateIndex[] =
    "CREATE UNIQUE INDEX IF NOT EXISTS version_unique ON schema_migrations (version)";
constexpr char kReadVersion[] = "SELECT version, dirty FROM schema_migrations LIMIT 1";
constexpr char kDeleteVersion[] = "DELETE FROM schema_migrations";
constexpr char kInsertVersion[] = "INSERT INTO schema_migrations (version, dirty) VALUES (?, ?)";

// Serializes runs within the process; other processes are held off by
// SQLite's write lock.
std::timed_mutex migration_mutex;

struct Recorded {
  std::int64_t version = 0;
  bool dirty = false;
};

// The recorded version; none when the table or the row is missing or
// unreadable.
std::optional<Recorded> readVersion(sqlite::Connection& db) {
  auto [stmt, err] = db.Prepare(kReadVersion);
  if (err) return std::nullopt;
  auto [row, step_err] = stmt.Step();
  if (step_err || !row || stmt.ColumnType(0) == sqlite::Type::kNull) return std::nullopt;
  return Recorded{stmt.ColumnInt64(0), stmt.ColumnInt64(1) != 0};
}

base::Error setVersion(sqlite::Connection& db, std::int64_t version, bool dirty) {
  if (base::Error err = db.Exec(kDeleteVersion)) return err;
  auto [stmt, err] = db.Prepare(kInsertVersion);
  if (err) return err;
  if (base::Error e = stmt.Bind(1, version)) return e;
  if (base::Error e = stmt.Bind(2, std::int64_t{dirty ? 1 : 0})) return e;
  return stmt.Run();
}

// Runs `step` as a transaction of its own inside the enclosing one: undone
// on failure, kept otherwise.
template <typename F>
base::Error inSavepoint(sqlite::Connection& db, F step) {
  if (base::Error err = db.Exec("SAVEPOINT migration_step")) return err;
  base::Error err = step();
  if (err) (void)db.Exec("ROLLBACK TO migration_step");
  (void)db.Exec("RELEASE migration_step");
  return err;
}

// Applies the migrations newer than the recorded version. Runs inside the
// write transaction.
base::Error applyPending(sqlite::Connection& db, const std::vector<Migration>& migrations) {
  if (base::Error err = db.Exec(kCreateTable)) return err;
  if (base::Error err = db.Exec(kCreateIndex)) return err;
  const std::optional<Recorded> current = readVersion(db);
  if (current) {
    if (current->dirty) {
      return base::Error(
          fmt::format("Dirty database version {}. Fix and force version.", current->version));
    }
    const bool known = std::any_of(migrations.begin(), migrations.end(), [&](const Migration& m) {
      return m.version == current->version;
    });
    if (!known) {
      return base::Error(
          fmt::format("no migration found for version {}: file does not exist", current->version));
    }
  }
  bool applied = false;
  for (const Migration& m : migrations) {
    if (current && m.version <= current->version) continue;
    if (base::Error err = inSavepoint(db, [&] { return setVersion(db, m.version, true); })) {
      return err;
    }
    if (base::Error err = inSavepoint(db, [&] { return db.Exec(m.up); })) {
      return base::Error(fmt::format("migration {}_{} failed: {}", m.version, m.name, err.Text()));
    }
    if (base::Error err = inSavepoint(db, [&] { return setVersion(db, m.version, false); })) {
      return err;
    }
    applied = true;
  }
  return applied ? base::Error() : NoChange;
}

}  // namespace

std::pair<std::vector<Migration>, base::Error> ParseMigrations(
    const std::vector<base::EmbeddedFile>& files) {
  std::vector<Migration> out;
  for (const base::EmbeddedFile& f : files) {
    std::string_view name = f.name;
    const size_t underscore = name.find('_');
    const bool has_suffix =
        name.size() > kUpSuffix.size() && name.substr(name.size() - kUpSuffix.size()) == kUpSuffix;
    std::int64_t version = 0;
    const char* end = name.data() + (underscore == std::string_view::npos ? 0 : underscore);
    const auto [ptr, ec] = std::from_chars(name.data(), end, version);
    if (underscore == std::string_view::npos || underscore == 0 || !has_suffix ||
        ec != std::errc() || ptr != end || version < 0 ||
        underscore + 1 > name.size() - kUpSuffix.size()) {
      return {{}, base::Error(fmt::format("invalid migration file name \"{}\"", name))};
    }
    out.push_back(
        {version,
         std::string(name.substr(underscore + 1, name.size() - kUpSuffix.size() - underscore - 1)),
         f.contents});
  }
  std::sort(out.begin(), out.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i].version == out[i - 1].version) {
      return {{}, base::Error(fmt::format("duplicate migration version {}", out[i].version))};
    }
  }
  return {std::move(out), base::Error()};
}

bool UpToDate(sqlite::Connection& db, const std::vector<Migration>& migrations) {
  if (migrations.empty()) return false;
  const std::optional<Recorded> current = readVersion(db);
  return current && !current->dirty && current->version == migrations.back().version;
}

base::Error Migrate(sqlite::Connection& db, const std::vector<Migration>& migrations) {
  // Most opens find the schema up to date. Seeing that takes only a read, so
  // such an open never waits for or takes the write lock.
  if (UpToDate(db, migrations)) return NoChange;

  std::unique_lock lock(migration_mutex, std::defer_lock);
  if (!lock.try_lock_for(kLockTimeout)) {
    return base::Error("timeout: can't acquire database lock");
  }
  // The write lock, taken before the version is read, keeps a second process
  // from applying the same migrations at the same moment: it waits (up to the
  // busy timeout), then finds them applied.
  if (base::Error err = db.Exec("BEGIN IMMEDIATE")) return err;
  // Committed also after a failure: the steps that finished stay recorded,
  // so a failed migration stays marked dirty.
  base::Error result = applyPending(db, migrations);
  if (base::Error err = db.Exec("COMMIT")) {
    (void)db.Exec("ROLLBACK");
    return result && result != NoChange ? result : err;
  }
  return result;
}

}  // namespace zorvo::timer
