// Git as the engine of a round, when the sync folder lies in a git work tree
// with a remote: this device's file is committed, the remote's commits are
// fetched and merged (each device writes only its own file, so the merge
// never conflicts), and the result is pushed. Through the `git` program,
// run without a shell, never asking at the terminal, within a time limit.
#ifndef ZORVO_SYNC_GIT_H_
#define ZORVO_SYNC_GIT_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zorvo::sync {

struct GitResult {
  int status = -1;     // the exit status; -1 when git could not run or ran out of time
  std::string output;  // standard output and error together
};

// Runs `git -C <dir> <args...>`, its input from /dev/null, for at most
// `limit`.
GitResult RunGit(const std::string& dir, const std::vector<std::string>& args,
                 std::chrono::seconds limit = std::chrono::seconds(120));

// Whether `folder` lies in a git work tree that has a remote.
bool GitCarries(const std::string& folder);

// Commits this device's `files` (paths inside `folder`, those that exist)
// when they changed, with a message naming `device`; fetches and merges the
// branch's upstream (or the remote's branch of the same name). Errors name
// the step and quote git.
base::Error GitBefore(const std::string& folder, const std::vector<std::string>& files,
                      const std::string& device);
// Commits what changed of `files` since, then pushes; an error when the
// remote refuses or cannot be reached (everything stays committed here for
// the next round).
base::Error GitAfter(const std::string& folder, const std::vector<std::string>& files,
                     const std::string& device);

}  // namespace zorvo::sync

#endif  // ZORVO_SYNC_GIT_H_
