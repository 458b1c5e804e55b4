// The commands of the program and what `main` sets up for them.
//
// Every command is one entry of the table (commands.cc): its name, whether it
// is hidden, its help, its own flags, what it needs and how to make it. A
// command reads its own flags and words while the line is parsed (it is a
// cli::Reader), checks what they say in Prepare before anything is loaded or
// opened, and then runs with what it declared it needs, set up once by
// `main`. Run returns every error; only `main` ends the process, except where
// the program's contract says otherwise (`status` ends it with its own exit
// status; a timer store that cannot be opened ends it with an error record).
#ifndef ZORVO_CMD_COMMAND_H_
#define ZORVO_CMD_COMMAND_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/context.h"
#include "journal/journal.h"
#include "publishing/clockwork.h"
#include "publishing/publication.h"
#include "timer/sqlite_repository.h"

namespace zorvo::cmd {

// What a command needs before it runs. `main` provides it in this order,
// after the configuration was loaded (every command but --version has it).
enum Need : unsigned {
  kNeedNothing = 0,
  // Standard input and output are a terminal; refused before anything else.
  kNeedTerminal = 1u << 0,
  // The Jira site to publish to (CommandLinePublisher); refused with its
  // message when publishing is not set up.
  kNeedSite = 1u << 1,
  // The timer store, opened through InitTimerRepositoryOrQuit.
  kNeedStore = 1u << 2,
  // The journal of publications when its file exists (never made by
  // reading); its opening error is the command's to report.
  kNeedJournalIfAny = 1u << 3,
  // Not a need: the command writes changes, so that with `after_write = yes`
  // in [sync] of zorvo.cfg a round of sync starts in the background once it
  // succeeded (StartBackgroundRound).
  kRoundAfter = 1u << 4,
};

// What `main` set up for a command, once per process.
struct Env {
  explicit Env(Context c) : ctx(std::move(c)) {}
  Context ctx;
  std::shared_ptr<timer::SqliteRepository> store;  // kNeedStore
  std::optional<publishing::Clockwork> site;       // kNeedSite
  // kNeedJournalIfAny: null and no error when no journal exists yet.
  std::unique_ptr<journal::Journal> existing_journal;
  base::Error existing_journal_err;
  // The journal opened (made when missing) on first use, by the commands
  // that publish.
  publishing::JournalAccess journal;
};

// One command as the line named it.
class Command : public cli::Reader {
 public:
  // A command without flags or words of its own has none to read.
  base::Error SetFlag(const cli::Flag&, std::string_view) override { return {}; }
  std::pair<bool, base::Error> TakeWord(std::string_view) override { return {false, {}}; }
  base::Error Done() override { return {}; }
  // What the flags and words say, checked after --version and --help were
  // handled and before the configuration is loaded: a usage error.
  virtual base::Error Prepare() { return {}; }
  virtual base::Error Run(Env& env) = 0;
};

// One entry of the table of commands.
struct Entry {
  cli::CommandDef def;
  unsigned needs;
  std::unique_ptr<Command> (*make)();
};

// The table, in the order of the help screen and of suggestions.
std::span<const Entry> Commands();
// The table as the parser reads it, with `ui` as the default command.
const cli::Table& CommandTable();

// A command line read against the table: the program's flags, the chosen
// command's index and the command with what its flags and words said. On a
// usage error `command` is null.
struct Line {
  cli::Parsed parsed;
  std::unique_ptr<Command> command;
};
std::pair<Line, base::Error> ParseLine(const std::vector<std::string>& args);

// Sets up what the command needs (see Need) and runs it. The error is
// printed by `main` in the program's error form.
base::Error RunCommand(const Entry& entry, Command& command, Context ctx);

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_COMMAND_H_
