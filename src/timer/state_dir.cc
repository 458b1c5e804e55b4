/*
 * Works out where the timer store's file and its neighbours live. StateDirectory does the work on
 * the file system and DatabasePath goes through it; the path functions after them only rewrite the
 * database path they are given, so they follow a database kept anywhere.
 */
#include "timer/state_dir.h"

#include "base/path.h"
#include "fs/file.h"
#include "fs/user_dirs.h"

namespace zorvo::timer {
namespace {

constexpr char kStateDirName[] = "zulvizorvo";
constexpr char kLegacyStateDirName[] = "zulvidar-zorvo";
constexpr char kDatabaseName[] = "zorvo.db";
constexpr char kArchiveName[] = "archived";
constexpr char kUndoneName[] = "undone";

}  // namespace

std::pair<std::string, base::Error> StateDirectory() {
  auto [area, err] = fs::UserStateDir();
  if (err) return {"", err};
  std::string dir = base::JoinPath(area, kStateDirName);
  // A failed move leaves the legacy directory; a fresh one is made below.
  fs::MoveDirIfAbsent(base::JoinPath(area, kLegacyStateDirName), dir);
  // Must stay after the move: a directory made first would keep the legacy one from taking its
  // place.
  if (base::Error merr = fs::MakeDirs(dir, 0700)) return {"", merr};
  return {std::move(dir), base::Error()};
}

std::pair<std::string, base::Error> DatabasePath() {
  auto [dir, err] = StateDirectory();
  if (err) return {"", err};
  return {base::JoinPath(dir, kDatabaseName), base::Error()};
}

namespace {

// Keeps the slash: "/a/zorvo.db" with "undone" gives "/a/undone". Without a slash the bare name is
// returned, relative like the database path itself.
std::string beside(const std::string& database_path, const char* name) {
  const size_t slash = database_path.rfind('/');
  if (slash == std::string::npos) return name;
  return database_path.substr(0, slash + 1) + name;
}

}  // namespace

std::string ArchivePath(const std::string& database_path) {
  return beside(database_path, kArchiveName);
}

std::string UndonePath(const std::string& database_path) {
  return beside(database_path, kUndoneName);
}

std::string ReportStatePath(const std::string& database_path) { return database_path + ".report"; }

}  // namespace zorvo::timer
