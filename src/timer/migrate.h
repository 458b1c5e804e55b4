// The schema migration runner of the timer store. The bookkeeping table
// `schema_migrations` holds at most one row: the version of the last
// migration applied and whether it was left unfinished (`dirty`).
//
// Safe to run from several processes on one file at once: the version is
// read and the migrations applied under SQLite's write lock. Runs within one
// process are serialized as well.
#ifndef ZORVO_TIMER_MIGRATE_H_
#define ZORVO_TIMER_MIGRATE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/embedded_file.h"
#include "base/error.h"
#include "sqlite/db.h"

namespace zorvo::timer {

// The files of sqlite/migrations, "<version>_<name>.up.sql", sorted by name;
// compiled into the program.
extern const std::vector<base::EmbeddedFile> kEmbeddedMigrations;

struct Migration {
  std::int64_t version = 0;
  std::string name;
  std::string_view up;  // the statements, as in the file
};

// Reads "<version>_<name>.up.sql" names; the result is sorted by version.
// A name of another form, or two files of one version, is an error.
std::pair<std::vector<Migration>, base::Error> ParseMigrations(
    const std::vector<base::EmbeddedFile>& files);

// True when the recorded version is the newest migration's and not dirty:
// Migrate would have nothing to do. Only reads.
bool UpToDate(sqlite::Connection& db, const std::vector<Migration>& migrations);

// The result of a run that had nothing to apply; compare by identity. It
// counts as success.
extern const base::Error NoChange;

// Creates the bookkeeping table when missing and applies, in ascending order,
// every migration newer than the recorded version. Each migration is marked
// dirty, applied in a transaction of its own (rolled back on failure) and
// marked clean; a failure leaves the recorded state where it stopped, so a
// failed migration stays marked dirty. Errors:
//   "Dirty database version <v>. Fix and force version."
//   "no migration found for version <v>: file does not exist"
// or SQLite's error. A database that is up to date is only read.
base::Error Migrate(sqlite::Connection& db, const std::vector<Migration>& migrations);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_MIGRATE_H_
