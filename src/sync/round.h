// One round of sync with a folder that every device sees (a synced folder,
// a network share, a git work tree): this device's own changes are appended
// to its file there (changes.h), and the changes in the other devices' files
// that this database lacks are added to it as rows, with their own times.
//
// The bookkeeping lives in "sync.db" beside the timer store (this device's
// identifier, how far each other device's file was read, which rows came
// from elsewhere and as which change, how far this device's own rows were
// written out). It is attached to the store's connection, so that the rows a
// round adds and the bookkeeping that names them commit together: a round
// killed at any moment and run again adds nothing twice and loses nothing.
//
// A change is added to the timer that holds its parent. When that timer
// changed since (the two devices changed it while apart), the change and
// those that follow it go to a copy of the timer instead, whose identifier
// is made from the change alone and whose time is what that branch added to
// the parent's: no time is lost, and the copy is visible in the list.
//
// A change whose parent has not arrived yet (its device's file is not there
// yet, or not that far) waits, with the rest of its file, for a later round.
#ifndef ZORVO_SYNC_ROUND_H_
#define ZORVO_SYNC_ROUND_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/uuid.h"
#include "timer/sqlite_repository.h"

namespace zorvo::sync {

struct RoundResult {
  base::Uuid device{};                // this device
  std::int64_t sent = 0;              // own changes written to the folder
  std::int64_t received = 0;          // changes of other devices added
  std::int64_t waiting = 0;           // changes left for a later round (parent missing)
  std::int64_t copies = 0;            // timers copied for changes made while apart
  bool git = false;                   // the folder was carried by git
  std::vector<std::string> warnings;  // lines skipped, files refused
};

// The bookkeeping file beside the store at `database_path`.
std::string SyncStatePath(const std::string& database_path);

// Runs one round with `folder` (an existing directory this process may
// write). The error names the file or folder; what was added before it
// stays added.
std::pair<RoundResult, base::Error> RunRound(timer::SqliteRepository& repo,
                                             const std::string& folder);

}  // namespace zorvo::sync

#endif  // ZORVO_SYNC_ROUND_H_
