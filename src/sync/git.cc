/*
 * Runs the git program as a child process and builds a sync round's git steps on it. RunGit starts
 * git without a shell, gathers its output and ends it at a time limit; the other functions decide
 * by its exit status. GitCarries tells whether the folder takes part at all, GitBefore commits
 * this device's files and merges the remote's branch before the round reads the folder, and
 * GitAfter commits what the round wrote since and pushes. No state is kept between calls: what one
 * step leaves for the next lies in the repository.
 */
#include "sync/git.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/printable.h"

extern char** environ;

namespace zorvo::sync {
namespace {

// The last lines of git's output, for a message.
std::string quoted(const std::string& output) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  constexpr std::size_t kMax = 600;
  // Counts bytes and keeps the end: of 1000 bytes the first 400 go and "…" takes their place.
  if (text.size() > kMax) text = "…" + text.substr(text.size() - kMax);
  return base::Printable(text);
}

base::Error failed(std::string_view step, const GitResult& r) {
  // At -1 there is no exit status to report; the output then holds RunGit's own reason, such as
  // the time limit.
  if (r.status == -1) return base::Error(fmt::format("git {}: {}", step, quoted(r.output)));
  return base::Error(
      fmt::format("git {} failed (exit status {}): {}", step, r.status, quoted(r.output)));
}

// Whether git could find a work tree for `folder`: its environment names
// one, or `folder` or a directory above it (as the links resolve) holds a
// ".git", where git's search looks. When not, git would say "not a git
// repository", and a round outside git need not start it to hear so.
bool mayBeInGit(const std::string& folder) {
  if (std::getenv("GIT_DIR") != nullptr || std::getenv("GIT_WORK_TREE") != nullptr) return true;
  char resolved[PATH_MAX];
  // A path that cannot be resolved counts as "maybe", so that git gives the verdict.
  if (::realpath(folder.c_str(), resolved) == nullptr) return true;
  std::string dir = resolved;
  for (;;) {
    const std::string dot_git = (dir == "/" ? std::string() : dir) + "/.git";
    struct stat st {};
    // Any kind of entry counts: in linked work trees and submodules ".git" is a file, not a
    // directory.
    if (::stat(dot_git.c_str(), &st) == 0) return true;
    if (errno != ENOENT && errno != ENOTDIR) return true;  // unsure: git decides
    if (dir == "/") return false;
    // One directory up: "/a/b" becomes "/a", and there the slash is at 0, so one character is kept
    // and the next pass looks in "/", the last one.
    const std::size_t slash = dir.rfind('/');
    dir.resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace

// The status stays -1 when the pipe or the start fails or the time runs out, with the reason in
// the output. In other cases it is git's own, and the output is what git printed, both streams
// mixed in the order they arrived.
GitResult RunGit(const std::string& dir, const std::vector<std::string>& args,
                 std::chrono::seconds limit) {
  GitResult result;
  int pipe_fds[2];
  // With O_CLOEXEC the child loses both original ends at exec and keeps just the copies that dup2
  // makes as its output and error.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.output = std::strerror(errno);
    return result;
  }
  std::vector<std::string> argv_text = {"git", "-C", dir};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must not change or go away before the spawn; envp
  // leans on env_text in the same way.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Never a prompt for a password or a host key: a round runs unattended.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited value is dropped, so that the one added below is the sole entry of that name.
    if (std::strncmp(*e, "GIT_TERMINAL_PROMPT=", 20) != 0) env_text.emplace_back(*e);
  }
  env_text.emplace_back("GIT_TERMINAL_PROMPT=0");
  // BatchMode makes ssh fail where it would ask. A command the user chose through either variable
  // is left as it is.
  if (std::getenv("GIT_SSH_COMMAND") == nullptr && std::getenv("GIT_SSH") == nullptr) {
    env_text.emplace_back("GIT_SSH_COMMAND=ssh -o BatchMode=yes");
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a time-out ends git and its helpers.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, which is what kill(-pid) below relies
  // on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "git", &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    result.output = fmt::format("cannot run git: {}", std::strerror(rc));
    return result;
  }
  // One deadline for the whole run, on a clock that setting the time does not move. What is left
  // is worked out anew on each pass, so neither output in small pieces nor an interrupted poll
  // lengthens the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the time limit. Another poll error just ends the reading, and the exit status still
    // comes from waitpid.
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    const ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // The end of the output comes once no process holds the write end, which is why this process
    // closed its own right after the spawn.
    if (got <= 0) break;
    // Past 1 MiB the output is still read but dropped: if reading stopped, git would block on a
    // full pipe until the time limit.
    if (result.output.size() < (1u << 20)) result.output.append(buf, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  // Before waitpid, which would otherwise wait for a git that may not end. Until it is reaped the
  // pid cannot pass to another process.
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    result.output = fmt::format("no answer within {} s", limit.count());
    return result;
  }
  // A git ended by a signal gets a number as shells give it: SIGTERM (15) becomes 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool GitCarries(const std::string& folder) {
  if (!mayBeInGit(folder)) return false;
  const GitResult inside = RunGit(folder, {"rev-parse", "--is-inside-work-tree"});
  // The answer ends with a newline, hence the comparison of its start. Inside the ".git" directory
  // git answers "false" with status 0, so the status alone is not enough.
  if (inside.status != 0 || inside.output.rfind("true", 0) != 0) return false;
  const GitResult remotes = RunGit(folder, {"remote"});
  return remotes.status == 0 && !remotes.output.empty();
}

// Commits this device's files that exist and changed.
static base::Error commitOwn(const std::string& folder, const std::vector<std::string>& all_files,
                             const std::string& device) {
  std::vector<std::string> files;
  for (const std::string& f : all_files) {
    // `git add` fails as a whole on a path that matches nothing, and a device without journal
    // records, for one, may have no publications file yet.
    if (::access(f.c_str(), F_OK) == 0) files.push_back(f);
  }
  std::vector<std::string> add = {"add", "--"};
  add.insert(add.end(), files.begin(), files.end());
  GitResult r = RunGit(folder, add);
  if (r.status != 0) return failed("add", r);
  // With --quiet the status is the answer: 0 for no difference, 1 for staged changes, anything
  // else a failure. The paths keep other staged files out of the question.
  std::vector<std::string> diff = {"diff", "--cached", "--quiet", "--"};
  diff.insert(diff.end(), files.begin(), files.end());
  r = RunGit(folder, diff);
  if (r.status == 1) {
    // The paths after "--" limit the commit to this device's files; whatever else is staged stays
    // staged. --no-verify passes over the repository's commit hooks.
    std::vector<std::string> commit = {
        "commit", "--quiet", "--no-verify", "-m", "zorvo: changes of device " + device, "--"};
    commit.insert(commit.end(), files.begin(), files.end());
    // A repository without an identity still takes the device's commits.
    if (RunGit(folder, {"config", "user.email"}).status != 0) {
      // At the front, because git takes -c before the subcommand: git -C <dir> -c user.name=zorvo
      // ... commit.
      commit.insert(commit.begin(),
                    {"-c", "user.name=zorvo", "-c", "user.email=zorvo@" + device + ".invalid"});
    }
    r = RunGit(folder, commit);
    if (r.status != 0) return failed("commit", r);
  } else if (r.status != 0) {
    return failed("diff", r);
  }
  return base::Error();
}

base::Error GitBefore(const std::string& folder, const std::vector<std::string>& files,
                      const std::string& device) {
  // First, so that this device's changes are already in the history when the fetch or the merge
  // fails.
  if (base::Error err = commitOwn(folder, files, device)) return err;
  GitResult r;
  r = RunGit(folder, {"fetch", "--quiet"});
  if (r.status != 0) return failed("fetch", r);
  // The upstream of the branch, or the remote's branch of the same name.
  GitResult upstream =
      RunGit(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  std::string theirs;
  if (upstream.status == 0) {
    theirs = "@{u}";
  } else {
    GitResult branch = RunGit(folder, {"symbolic-ref", "--short", "HEAD"});
    GitResult remote = RunGit(folder, {"remote"});
    // Without a branch name (a detached HEAD) there is nothing to match on the remote: the merge
    // is left out, and that is no error.
    if (branch.status != 0 || remote.status != 0) return base::Error();
    std::string b = branch.output.substr(0, branch.output.find('\n'));
    std::string rem = remote.output.substr(0, remote.output.find('\n'));
    // Of several remotes the first listed is taken: "origin" and "main" give "origin/main".
    theirs = rem + "/" + b;
    if (RunGit(folder, {"rev-parse", "--verify", "--quiet", theirs}).status != 0) {
      return base::Error();  // the remote has no such branch yet: the push makes it
    }
  }
  // Two devices that began on an empty remote have histories of their own.
  std::vector<std::string> merge = {
      "merge", "--quiet", "--no-edit", "--no-verify", "--allow-unrelated-histories", theirs};
  if (RunGit(folder, {"config", "user.email"}).status != 0) {
    merge.insert(merge.begin(),
                 {"-c", "user.name=zorvo", "-c", "user.email=zorvo@" + device + ".invalid"});
  }
  r = RunGit(folder, merge);
  // Aborting matters because the round goes on to read the folder even after a git error, and a
  // merge left half done could leave conflict markers in the files. The message comes from the
  // merge, not from the abort.
  if (r.status != 0) {
    (void)RunGit(folder, {"merge", "--abort"});
    return failed("merge", r);
  }
  return base::Error();
}

base::Error GitAfter(const std::string& folder, const std::vector<std::string>& files,
                     const std::string& device) {
  // What the round wrote after the first commit (the archive's lines).
  if (base::Error err = commitOwn(folder, files, device)) return err;
  GitResult upstream =
      RunGit(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  GitResult r;
  if (upstream.status == 0) {
    r = RunGit(folder, {"push", "--quiet"});
  } else {
    GitResult remote = RunGit(folder, {"remote"});
    const std::string rem = remote.output.substr(0, remote.output.find('\n'));
    // Sets the upstream too, so that "@{u}" resolves in the next round and this branch is not
    // taken again.
    r = RunGit(folder, {"push", "--quiet", "--set-upstream", rem, "HEAD"});
  }
  if (r.status != 0) {
    return base::Error(
        fmt::format("{}; this device's changes stay committed here and go with "
                    "the next round",
                    failed("push", r).Text()));
  }
  return base::Error();
}

}  // namespace zorvo::sync
