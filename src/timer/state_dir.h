// The state directory: where the timer store's file zorvo.db lives, with the
// files kept beside it (its summary, the journal of publications, the
// archive of timers, the marks of undone changes, the reports' saved state).
#ifndef ZORVO_TIMER_STATE_DIR_H_
#define ZORVO_TIMER_STATE_DIR_H_

#include <string>
#include <utility>

#include "base/error.h"

namespace zorvo::timer {

// The directory "zulvizorvo" of the user's state area (fs::UserStateDir):
// moves the legacy directory "zulvidar-zorvo" there once and creates it
// (0700) when missing. Fails with the state area's error, or the directory's
// when it cannot be made.
std::pair<std::string, base::Error> StateDirectory();

// The timer store's file in the state directory (made as StateDirectory
// does): zorvo.db.
std::pair<std::string, base::Error> DatabasePath();

// The archive of timers (archive.h) beside the timer store's file at
// `database_path`: "archived" in the same directory. Only text: nothing is
// looked at or made.
std::string ArchivePath(const std::string& database_path);
// The marks of undone changes (undo.h) beside the timer store's file:
// "undone" in the same directory. Only text, as ArchivePath.
std::string UndonePath(const std::string& database_path);
// What reports saved of their rows (report/checkpoint.h): the store's file
// name with ".report" added, as its summary has ".summary". Only text.
std::string ReportStatePath(const std::string& database_path);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_STATE_DIR_H_
