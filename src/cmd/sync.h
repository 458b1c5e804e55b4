// `zorvo sync` (hidden): one round with the sync folder (sync/round.h), the
// folder named by `folder` in the section [sync] of zorvo.cfg, or by
// --folder, which is saved there first.
#ifndef ZORVO_CMD_SYNC_H_
#define ZORVO_CMD_SYNC_H_

#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "cmd/command.h"

namespace zorvo::cmd {

class Sync final : public Command {
 public:
  enum FlagId { kFolder, kQuiet };
  static constexpr cli::Flag kFlags[] = {
      {kFolder, "folder", "DIR", "The folder to sync with, saved as sync.folder in zorvo.cfg."},
      {kQuiet, "quiet", "", "Print only warnings and errors."},
  };
  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  base::Error Prepare() override;
  base::Error Run(Env& env) override;

  struct Options {
    std::optional<std::string> folder;
    bool quiet = false;
  } options;
};

// Starts `zorvo sync --quiet` as a process of its own (its own session,
// input and output on /dev/null) and returns at once; what it reports is
// not seen. Nothing happens when it cannot start.
void StartBackgroundRound();

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_SYNC_H_
