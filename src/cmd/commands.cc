// The table of commands: what the parser, the help, the suggestions and
// `main` know of each command. A new command is one entry here and one file
// pair of its own.
#include <unistd.h>

#include <iterator>
#include <tuple>

#include "cmd/command.h"
#include "cmd/config.h"
#include "cmd/export.h"
#include "cmd/publish.h"
#include "cmd/report.h"
#include "cmd/status.h"
#include "cmd/sync.h"
#include "cmd/timers.h"
#include "cmd/tui.h"
#include "cmd/worklogs.h"
#include "cmd/worklogs_retry.h"

namespace zorvo::cmd {
namespace {

// Entry::make is a plain function pointer, so each instantiation serves as one factory. It passes
// no arguments: a command class used with it must be default-constructible.
template <class C>
std::unique_ptr<Command> make() {
  return std::make_unique<C>();
}

// Start and stop share one class, told apart by this argument: false starts, true stops. A plain
// function pointer cannot carry the argument, hence a function for each.
std::unique_ptr<Command> makeStart() { return std::make_unique<StartStopTimer>(false); }
std::unique_ptr<Command> makeStop() { return std::make_unique<StartStopTimer>(true); }
// Here true stands for the first of the pair, archive, unlike start and stop, where true is the
// second.
std::unique_ptr<Command> makeArchive() { return std::make_unique<ArchiveTimer>(true); }
std::unique_ptr<Command> makeUnarchive() { return std::make_unique<ArchiveTimer>(false); }
template <ChangeTimer::Change change>
std::unique_ptr<Command> makeChange() {
  // The change is a template argument for the same reason: it is fixed at compile time, so
  // `makeChange<ChangeTimer::Change::kSet>` has the signature that Entry::make asks for.
  return std::make_unique<ChangeTimer>(change);
}

// These name the two values of CommandDef::hidden, so that a row of the table can be read.
// `status` is the one listed command; the others work when named but do not appear in the help
// screen or in suggestions.
constexpr bool kListed = false;
constexpr bool kHidden = true;

// The order here is the order of the help screen and of suggestions.
const Entry kCommands[] = {
    {{"ui", kHidden, "", "", "", {}}, kNeedTerminal, make<Tui>},
    {{"status", kListed, "Print a one-line summary of the timers.", "", "", Status::kFlags},
     kNeedStore,
     make<Status>},
    {{"report", kHidden, "", " [today|yesterday|week|last-week|month] [flags]",
      "Time worked per day, per timer and ticket, for a period (default: today).\n"
      "Weeks run from Monday to Sunday; days are local days.",
      Report::kFlags},
     kNeedStore | kNeedJournalIfAny,
     make<Report>},
    {{"export", kHidden, "", " [flags]",
      "The event log, one record per row in row order, for other tools.", Export::kFlags},
     kNeedStore,
     make<Export>},
    {{"worklogs", kHidden, "", " [today|yesterday|week|last-week|month] [flags]",
      "The journal's attempts to publish worklogs in a period (default: today): when,\n"
      "from where, the ticket, the time sent, the outcome and the worklog or the error.",
      Worklogs::kFlags},
     kNeedJournalIfAny,
     make<Worklogs>},
    // The timer commands.
    {{"list", kHidden, "", " [flags]",
      "The timers in the order of the interface's list: position, short identifier,\n"
      "state, time, ticket key and title, comment. Archived timers are left out;\n"
      "with --all every timer is listed and numbered, the archived ones marked.",
      ListTimers::kFlags},
     kNeedStore,
     make<ListTimers>},
    {{"start", kHidden, "", " [TIMER] [flags]",
      "Starts a timer (default: the first one listed); a running one stays as it is,\n"
      "but --at or --ago moves its start. --switch stops every other running timer at\n"
      "the same moment. A start may lie before later changes of the comment or ticket,\n"
      "never before the end of the timer's last stretch of work. TIMER is a position in\n"
      "the list, a prefix of the identifier (4 hex digits or more) or a ticket key held\n"
      "by one timer.",
      StartStopTimer::kStartFlags},
     kNeedStore | kRoundAfter,
     makeStart},
    {{"stop", kHidden, "", " [TIMER] [flags]",
      "Stops a timer (default: every running timer); a stopped one stays as it is,\n"
      "but --at or --ago moves the end of its last stretch of work. TIMER is as for\n"
      "start.",
      StartStopTimer::kStopFlags},
     kNeedStore | kRoundAfter,
     makeStop},
    {{"new", kHidden, "", " [flags]",
      "Creates a timer, as '+' does in the interface; with --start and --at or --ago it\n"
      "runs from that moment.",
      NewTimerCommand::kFlags},
     kNeedStore | kRoundAfter,
     make<NewTimerCommand>},
    {{"add", kHidden, "", " TIMER --from WHEN --to WHEN [flags]",
      "Adds a finished stretch of work to a timer, on any day, as if it had been started\n"
      "at --from and stopped at --to; report counts it on its day. Refused where it\n"
      "overlaps a stretch of work of the same timer, or lies in the future.",
      AddStretchCommand::kFlags},
     kNeedStore | kRoundAfter,
     make<AddStretchCommand>},
    {{"comment", kHidden, "", " TIMER TEXT [flags]", "Sets the comment of a timer.",
      TimerCommand::kQuietFlags},
     kNeedStore | kRoundAfter,
     makeChange<ChangeTimer::Change::kComment>},
    {{"set", kHidden, "", " TIMER DURATION [flags]",
      "Sets the time of a timer (1h30m, 1h30, 1:30, 1.5h, 45s, or 90 for minutes); a\n"
      "running timer goes on from there. A negative DURATION follows \"--\".",
      TimerCommand::kQuietFlags},
     kNeedStore | kRoundAfter,
     makeChange<ChangeTimer::Change::kSet>},
    {{"assign", kHidden, "", " TIMER KEY [flags]",
      "Assigns a ticket, looked up in the ticket source, to a timer.", TimerCommand::kQuietFlags},
     kNeedStore | kRoundAfter,
     makeChange<ChangeTimer::Change::kAssign>},
    {{"reset", kHidden, "", " TIMER [flags]",
      "Sets the time of a timer to zero; its ticket and comment stay.", TimerCommand::kQuietFlags},
     kNeedStore | kRoundAfter,
     makeChange<ChangeTimer::Change::kReset>},
    {{"undo", kHidden, "", " [TIMER] [flags]",
      "Takes back the last change of a timer (default: of any listed timer) by writing\n"
      "the state from before it; run again, it takes back the change before that. The\n"
      "report then counts as if the change had not been made. Refused where it would\n"
      "take back time that a publication booked. TIMER is as for start.",
      TimerCommand::kQuietFlags},
     kNeedStore | kNeedJournalIfAny | kRoundAfter,
     make<UndoTimer>},
    {{"archive", kHidden, "", " TIMER [flags]",
      "Takes a stopped timer out of the list: the interface, list, status and the\n"
      "positions of TIMER leave it out; report, export and worklogs keep its time.\n"
      "TIMER is as for start. Refused: a running timer, an archived one.",
      TimerCommand::kQuietFlags},
     kNeedStore,
     makeArchive},
    {{"unarchive", kHidden, "", " TIMER [flags]",
      "Brings an archived timer back to its place in the list. TIMER is its position\n"
      "in \"list --all\", a prefix of its identifier (4 hex digits or more) or a\n"
      "ticket key held by one timer. Refused: a timer that is not archived.",
      TimerCommand::kQuietFlags},
     kNeedStore,
     makeUnarchive},
    {{"sync", kHidden, "", " [flags]",
      "One round of sync with the sync folder (a folder every device sees: a synced\n"
      "folder, a network share or a git work tree): this device's changes are written\n"
      "to its own file there, and the other devices' changes are added here.",
      Sync::kFlags},
     kNeedStore,
     make<Sync>},
    // Publishing from the command line.
    {{"publish", kHidden, "", " (TIMER... | --all) [flags]",
      "Send the time of timers to the Jira site as worklogs, one timer at a time, each\n"
      "recorded in the journal. A timer is reset only after its worklog was confirmed;\n"
      "one that failed keeps its time. TIMER is the timer's position in the list, a\n"
      "prefix of its identifier (at least 4 hex digits) or a ticket key held by one timer.\n"
      "The rules of [publish] in zorvo.cfg apply: split = day books one worklog per\n"
      "local day worked (a day confirmed is never sent again; the timer keeps the days\n"
      "not booked), round, round_mode and minimum round each worklog.\n"
      "Exit status 1 when any publication failed.",
      Publish::kFlags},
     kNeedSite | kNeedStore | kRoundAfter,
     make<Publish>},
    {{"worklogs retry",
      kHidden,
      "",
      " ID... [flags]",
      "Send again failed publications of the journal whose time was taken off the timer,\n"
      "with the same ticket, start, seconds and comment, each recorded as a new attempt.\n"
      "Refused: a publication that was confirmed or re-sent successfully, a failure of\n"
      "the command line (its time is still on the timer), another site than the one\n"
      "configured. One that may have reached the site is looked for there first.\n"
      "Exit status 1 when any was refused or failed.",
      {}},
     kNeedSite,
     make<WorklogsRetry>},
    // The settings.
    {{"config",
      kHidden,
      "",
      " [SECTION.KEY [VALUE]] [flags]",
      "Without words, lists the settings of zorvo.cfg and auth.cfg, one\n"
      "\"FILE SECTION.KEY = VALUE\" line each; with SECTION.KEY, prints its value; with\n"
      "a VALUE, checks it and saves it. The token is never shown, only \"(set)\" or\n"
      "\"(not set)\". Keys: settings.tickets (jira, file), jira.domain (host[:port]; an\n"
      "address is reduced to it), jira.user, jira.token, jira.deployment (cloud,\n"
      "datacenter), publish.split (day, whole), publish.round and publish.minimum\n"
      "(positive durations: 15m, 1h30m, or 90 for minutes), publish.round_mode (up,\n"
      "nearest, down). A VALUE that starts with \"-\" follows \"--\". Exit status 1 for\n"
      "an unknown key or a refused value.",
      {}},
     kNeedNothing,
     make<ConfigCommand>},
};

// The parser sees the table through this function, so its command indexes are indexes into
// kCommands. Parsed::Command can therefore also pick the Entry from Commands().
const cli::CommandDef& defAt(size_t i) { return kCommands[i].def; }

// The last value is the index of the default command, 0, which is `ui` because it stands first. An
// entry put before it would become the default unless this number changes too.
const cli::Table kTable{std::size(kCommands), defAt, 0};

}  // namespace

// A view of the static table; it stays valid until the program ends, and nothing is copied.
std::span<const Entry> Commands() { return kCommands; }

const cli::Table& CommandTable() { return kTable; }

// The command is made in the middle of parsing, when the parser has chosen it, and then reads its
// own flags and words. For `report week` the parser asks for index 2, make<Report> runs, and that
// Report is handed `week`. Prepare is not called here; that is left to the caller.
std::pair<Line, base::Error> ParseLine(const std::vector<std::string>& args) {
  Line line;
  auto [parsed, err] = cli::Parse(args, kTable, [&line](size_t i) -> cli::Reader& {
    // The line takes ownership before the reference is returned, since the parser goes on calling
    // the command after this callback has ended.
    line.command = kCommands[i].make();
    return *line.command;
  });
  line.parsed = parsed;
  // An error may come after the command has read some of its flags, so the half-filled command is
  // dropped. The reverse does not hold: a help flag before any command name also leaves it null,
  // without an error, so Help must be looked at before the command is used.
  if (err) line.command.reset();
  // Line holds a unique_ptr and cannot be copied, so it is moved into the result.
  return {std::move(line), err};
}

base::Error RunCommand(const Entry& entry, Command& command, Context ctx) {
  Env env(std::move(ctx));
  if ((entry.needs & kNeedTerminal) != 0 &&
      (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)) {
    // Refused before the store is opened or made: without a terminal the
    // interface would only draw garbage into a pipe or file.
    return base::Error(
        "the terminal interface needs a terminal on standard input and output "
        "(use \"status\" for a one-line summary)");
  }
  if ((entry.needs & kNeedSite) != 0) {
    auto [publisher, err] = CommandLinePublisher(env.ctx.Config);
    if (err) return err;
    env.site = std::move(publisher);
  }
  if ((entry.needs & kNeedStore) != 0) env.store = timer::InitTimerRepositoryOrQuit(env.ctx.Config);
  if ((entry.needs & kNeedJournalIfAny) != 0) {
    std::tie(env.existing_journal, env.existing_journal_err) = journal::OpenExistingJournal();
  }
  base::Error err = command.Run(env);
  if (!err && (entry.needs & kRoundAfter) != 0 && env.ctx.Config.ConfigFile() &&
      env.ctx.Config.ConfigFile()->Find("sync", "after_write").value_or("") == "yes") {
    StartBackgroundRound();
  }
  return err;
}

}  // namespace zorvo::cmd
