/*
 * Runs one sync round from the command line and can launch the same round as a detached process.
 * SetFlag stores the flags in options, which Run reads to settle on a folder: one given by flag is
 * resolved, checked and saved to the configuration before the round, otherwise the saved one is
 * used. Run then prints warnings, the error or partial result, and a summary. StartBackgroundRound
 * passes no folder, so the process it starts depends on one saved earlier.
 */
#include "cmd/sync.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/printable.h"
#include "fs/write_all.h"
#include "sync/round.h"

extern char** environ;

namespace zorvo::cmd {

base::Error Sync::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kFolder:
      // Refused here, so a folder that is set in options is never the empty string.
      if (value.empty()) return base::Error("--folder needs a directory");
      options.folder = std::string(value);
      break;
    case kQuiet:
      options.quiet = true;
      break;
  }
  return {};
}

base::Error Sync::Prepare() { return {}; }

base::Error Sync::Run(Env& env) {
  const config::Config& cfg = env.ctx.Config;
  std::string folder;
  if (options.folder) {
    // Saved as an absolute path, so that it names the same folder from
    // wherever zorvo runs.
    char resolved[PATH_MAX];
    if (::realpath(options.folder->c_str(), resolved) == nullptr) {
      return base::Error(fmt::format("sync folder {}: {}", base::Printable(*options.folder),
                                     std::strerror(errno)));
    }
    folder = resolved;
    struct stat st {};
    // realpath also succeeds on a regular file, so the type needs its own check before the path is
    // saved.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return base::Error(fmt::format("sync folder {}: not a directory", base::Printable(folder)));
    }
    if (!cfg.ConfigFile()) return base::Error("configuration not loaded");
    if (base::Error err = cfg.ConfigFile()->Set("sync", "folder", folder)) {
      return base::Error(fmt::format("zorvo.cfg, section [sync], key folder: {}", err.Text()));
    }
    // The round starts only once the folder is saved; a failed save ends the command here.
    if (base::Error err = cfg.ConfigFile()->Save(cfg.ConfigPath())) return err;
  } else {
    // A configuration that is not loaded, a missing key and an empty value all end in the same
    // error.
    std::optional<std::string> set =
        cfg.ConfigFile() ? cfg.ConfigFile()->Find("sync", "folder") : std::nullopt;
    if (!set || set->empty()) {
      return base::Error(
          "no sync folder: set one with zorvo sync --folder DIR (saved as folder in the section "
          "[sync] of zorvo.cfg)");
    }
    folder = *set;
  }
  auto [result, err] = sync::RunRound(*env.store, folder);
  std::string warnings;
  // Warnings go out before the error is looked at, so they show for a failed round and under
  // --quiet too.
  for (const std::string& w : result.warnings) warnings += "warning: " + base::Printable(w) + "\n";
  if (!warnings.empty()) (void)fs::WriteAll(STDERR_FILENO, warnings);
  if (err && !options.quiet && (result.sent > 0 || result.received > 0)) {
    // What the round did before it failed stays done.
    (void)fs::WriteAll(STDOUT_FILENO,
                       fmt::format("Synced with {} in part: {} sent, {} received\n",
                                   base::Printable(folder), result.sent, result.received));
  }
  if (err) return err;
  if (options.quiet) return {};
  std::string line = fmt::format("Synced with {}: {} sent, {} received", base::Printable(folder),
                                 result.sent, result.received);
  // With 3 sent, 2 received and 1 copy the line ends "3 sent, 2 received, 1 timer changed on two
  // devices while apart copied"; zero counts of copies or waiting add nothing.
  if (result.copies > 0) {
    line += fmt::format(", {} {} changed on two devices while apart copied", result.copies,
                        result.copies == 1 ? "timer" : "timers");
  }
  if (result.waiting > 0) line += fmt::format(", {} waiting for other devices", result.waiting);
  return fs::WriteAll(STDOUT_FILENO, line + "\n");
}

void StartBackgroundRound() {
  char self[PATH_MAX];
  // readlink writes no terminating NUL: one byte is held back for it, and n is the index where it
  // goes.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opens happen in the child, so the caller's own three descriptors stay as they are.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: a shell's job control and a closing terminal leave it be.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // posix_spawn takes pointers to non-const char, hence arrays instead of string literals.
  char arg0[] = "zorvo";
  char arg1[] = "sync";
  char arg2[] = "--quiet";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  // The child's pid is not kept or waited for, so the caller never learns how the round ended.
  pid_t pid = -1;
  (void)::posix_spawn(&pid, self, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

}  // namespace zorvo::cmd
