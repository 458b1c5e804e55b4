#include "cmd/timers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/duration.h"
#include "base/printable.h"
#include "base/time_format.h"
#include "base/uuid.h"
#include "cmd/encode.h"
#include "cmd/output.h"
#include "fs/write_all.h"
#include "ticket/jira.h"
#include "timer/designator.h"

namespace zorvo::cmd {
namespace {

// The timer screen's text for a timer without a ticket title.
constexpr std::string_view kUnassigned = "Unasigned Ticket";

// The timer's label as the interface's list shows it: the title (or
// kUnassigned), then ": " and the comment; outside text made printable.
std::string label(const timer::Timer& t) {
  std::string out = t.Ticket.Title.empty() ? std::string(kUnassigned) : Visible(t.Ticket.Title);
  if (!t.Comment.empty()) out += ": " + Visible(t.Comment);
  return out;
}

// "<what> 1a2b3c4d<when> [⏺ 1h2m3s] <label>", the timer as it is now.
std::string changed(std::string_view what, const timer::Id& id, std::string_view when,
                    const timer::Timer& t) {
  return fmt::format("{} {}{} [{} {}] {}\n", what, timer::ShortId(id), when, t.GetStateIcon(),
                     base::FormatDuration(t.GetElapsed()), label(t));
}

const char* stateName(timer::State s) {
  if (s == timer::kStopped) return "stopped";
  if (s == timer::kRunning) return "running";
  return "other";
}

// " at 09:00" (seconds shown when not zero), local time.
std::string atText(const std::optional<base::Time>& at) {
  if (!at) return "";
  const bool whole_minute = base::UnixSeconds(*at) % 60 == 0;
  return " at " + base::FormatTime(*at, base::Zone::kLocal, whole_minute ? "%H:%M" : "%H:%M:%S");
}

// The ticket that `key` names in the source, or why there is none.
std::pair<ticket::Ticket, base::Error> lookUp(const TicketSourceFactory& tickets,
                                              const std::string& key) {
  std::shared_ptr<ticket::Manager> source = tickets ? tickets() : nullptr;
  if (!source) return {{}, base::Error("no ticket source is configured")};
  auto [t, err] = source->Get(key);
  if (err == ticket::NotFound) {
    return {{},
            base::Error("unknown ticket " + base::Printable(key) +
                        ": the ticket source does "
                        "not know it")};
  }
  if (err) return {{}, base::Error("ticket " + base::Printable(key) + ": " + err.Text())};
  return {t, base::Error()};
}

}  // namespace

std::pair<base::Time, base::Error> TodayAt(std::string_view text, base::Time now) {
  auto fail = [&] {
    return std::pair{base::kZeroTime,
                     base::Error("--at: expected a time of today as HH:MM but got \"" +
                                 base::Printable(text) + "\"")};
  };
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
    return fail();
  }
  auto number = [](std::string_view digits, int& v) {
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return true;
  };
  int hour = 0, minute = 0;
  if (!number(text.substr(0, colon), hour) || !number(text.substr(colon + 1), minute) ||
      hour > 23 || minute > 59) {
    return fail();
  }
  const std::time_t secs = static_cast<std::time_t>(base::UnixSeconds(now));
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return fail();
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const std::time_t moment = std::mktime(&tm);
  if (moment == static_cast<std::time_t>(-1)) return fail();
  return {base::FromUnixSeconds(moment), base::Error()};
}

std::string TimerListText(timer::Repository& repo, const std::vector<timer::Id>& ids) {
  struct Line {
    std::string pos, id, icon, time, key, title, comment;
  };
  std::vector<Line> lines;
  // The title's column is there when a title or a comment takes room.
  bool titled = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto [t, err] = repo.Get(ids[i]);
    if (err) t = timer::Timer{};
    Line l{std::to_string(i + 1), timer::ShortId(ids[i]),
           t.GetStateIcon(),      base::FormatDuration(t.GetElapsed()),
           Visible(t.Ticket.Key), Visible(t.Ticket.Title),
           Visible(t.Comment)};
    titled = titled || CellWidth(l.title) > 0 || CellWidth(l.comment) > 0;
    lines.push_back(std::move(l));
  }
  // Position, short identifier, icon (identifiers and icons are all as
  // wide), time, the key when one takes room, the title, the comment.
  std::vector<TableColumn> columns = {
      {Align::kRight}, {}, {}, {Align::kRight}, {Align::kLeft, 0, /*skip_if_no_width=*/true}};
  if (titled) columns.emplace_back();
  columns.emplace_back();
  TextTable table(std::move(columns), {.trim_trailing_blanks = true});
  for (auto& l : lines) {
    std::vector<std::string> cells = {std::move(l.pos), std::move(l.id), std::move(l.icon),
                                      std::move(l.time), std::move(l.key)};
    if (titled) cells.push_back(std::move(l.title));
    cells.push_back(std::move(l.comment));
    table.AddRow(std::move(cells));
  }
  return table.Text();
}

std::string TimerListJson(timer::Repository& repo, const std::vector<timer::Id>& ids) {
  std::string out;
  RecordWriter w(out, DataFormat::kJson);
  w.BeginArray();
  for (size_t i = 0; i < ids.size(); ++i) {
    auto [t, err] = repo.Get(ids[i]);
    if (err) t = timer::Timer{};
    const base::Duration elapsed = t.GetElapsed();
    w.BeginObject();
    w.Int("position", static_cast<std::int64_t>(i + 1));
    w.String("id", base::FormatUuid(ids[i]));
    w.String("short_id", timer::ShortId(ids[i]));
    w.String("state", stateName(t.State));
    w.Int("seconds", std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    w.String("time", base::FormatDuration(elapsed));
    w.String("ticket", t.Ticket.Key);
    w.String("title", t.Ticket.Title);
    w.String("comment", t.Comment);
    w.EndObject();
  }
  w.EndArray();
  w.EndLine();
  return out;
}

std::pair<bool, base::Error> TimerCommand::TakeWord(std::string_view word) {
  if (words.size() >= names_.size()) return {false, {}};
  words.emplace_back(word);
  return {true, {}};
}

base::Error TimerCommand::Done() {
  if (words.size() < required_) {
    return base::Error("missing argument " + std::string(names_[words.size()]));
  }
  return {};
}

base::Error TimerCommand::setQuiet(const cli::Flag& flag) {
  if (flag.id == kQuiet) quiet = true;
  return {};
}

std::pair<TimerCommand::Chosen, base::Error> TimerCommand::choose(
    timer::SqliteRepository& repo) const {
  Chosen chosen;
  auto [listed, err] = repo.ListIds();
  if (err) return {Chosen{}, err};
  chosen.listed = std::move(listed);
  if (!words.empty()) {
    auto [found, rerr] = timer::ResolveTimer(words[0], chosen.listed, repo);
    if (rerr) return {Chosen{}, rerr};
    chosen.timer = found;
  }
  return {std::move(chosen), base::Error()};
}

std::string TimerCommand::line(timer::SqliteRepository& repo, std::string_view what,
                               const timer::Id& id, std::string_view when) const {
  if (quiet) return "";
  auto [t, err] = repo.Get(id);
  if (err) return "";
  return changed(what, id, when, t);
}

base::Error TimerCommand::Run(Env& env) {
  auto& repo = env.store;
  (void)repo->SetPageCache(timer::kOnePassCachePages);
  const config::Config& cfg = env.ctx.Config;
  auto [out, err] = Apply(*repo, [&cfg] { return ticket::NewTicketManager(cfg); });
  if (!out.empty()) {
    if (base::Error werr = fs::WriteAll(STDOUT_FILENO, out); werr && !err) return werr;
  }
  return err;
}

base::Error ListTimers::SetFlag(const cli::Flag& flag, std::string_view value) {
  if (flag.id == kFormat) {
    if (base::Error err = cli::CheckChoice(flag, value, kFormats)) return err;
    options.json = value == "json";
  }
  return {};
}

std::pair<std::string, base::Error> ListTimers::Apply(timer::SqliteRepository& repo,
                                                      const TicketSourceFactory&) const {
  auto scope = repo.Read();
  auto [ids, err] = repo.ListIds();
  if (err) return {"", err};
  return {options.json ? TimerListJson(repo, ids) : TimerListText(repo, ids), base::Error()};
}

base::Error StartStopTimer::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kAt:
      options.at = std::string(value);
      break;
    case kAgo:
      options.ago = std::string(value);
      break;
    default:
      return setQuiet(flag);
  }
  return {};
}

base::Error StartStopTimer::Done() {
  if (options.at && options.ago) return base::Error("--at and --ago cannot be combined");
  return TimerCommand::Done();
}

base::Error StartStopTimer::Prepare() {
  const base::Time now = base::Now();
  if (options.at) {
    auto [moment, err] = TodayAt(*options.at, now);
    if (err) return err;
    at = moment;
  }
  if (options.ago) {
    auto [d, err] = base::ReadCommandLineDuration(*options.ago);
    if (err) return base::Error("--ago: " + err.Text());
    at = now - std::chrono::duration_cast<std::chrono::microseconds>(d);
  }
  return {};
}

std::pair<std::string, base::Error> StartStopTimer::Apply(timer::SqliteRepository& repo,
                                                          const TicketSourceFactory&) const {
  std::vector<timer::Id> targets;
  {
    // The list, the TIMER's resolution and what they read in one read.
    auto scope = repo.Read();
    auto [chosen, err] = choose(repo);
    if (err) return {"", err};
    if (chosen.timer) {
      targets.push_back(*chosen.timer);
    } else if (!stopping_) {
      if (chosen.listed.empty()) {
        return {"", base::Error("there is no timer to start: \"new --start\" makes one")};
      }
      targets.push_back(chosen.listed.front());
    } else {
      for (const auto& each : chosen.listed) {
        if (repo.GetState(each) == timer::kRunning) targets.push_back(each);
      }
    }
  }
  std::string out;
  if (targets.empty() && !quiet) out += "No timer is running\n";
  std::string errors;
  for (const auto& each : targets) {
    const base::Error err = stopping_ ? repo.StopAt(each, at) : repo.StartAt(each, at);
    if (err == timer::Unchanged) {
      out += line(repo, stopping_ ? "Already stopped" : "Already running", each);
    } else if (err) {
      if (!errors.empty()) errors += "\n";
      errors += fmt::format("cannot {} {}: {}", stopping_ ? "stop" : "start", timer::ShortId(each),
                            err.Text());
    } else {
      out += line(repo, stopping_ ? "Stopped" : "Started", each, atText(at));
    }
  }
  return {out, errors.empty() ? base::Error() : base::Error(errors)};
}

base::Error NewTimerCommand::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kTicket:
      options.ticket = std::string(value);
      break;
    case kComment:
      options.comment = std::string(value);
      break;
    case kStart:
      options.start = true;
      break;
    default:
      return setQuiet(flag);
  }
  return {};
}

std::pair<std::string, base::Error> NewTimerCommand::Apply(
    timer::SqliteRepository& repo, const TicketSourceFactory& tickets) const {
  // A new timer needs nothing of the others: no list is read.
  const auto& [ticket, comment, start] = options;
  ticket::Ticket found;
  if (ticket) {
    auto [t, err] = lookUp(tickets, *ticket);
    if (err) return {"", err};
    found = t;
  }
  const timer::Id fresh = base::NewRandomUuid();
  // The keys' order on a fresh timer: assign, comment, start. A timer
  // with none of them is kept by its reset row, the empty snapshot.
  base::Error err;
  if (ticket) err = repo.Assign(fresh, found);
  if (!err && comment) err = repo.Comment(fresh, *comment);
  if (!err && start) err = repo.StartAt(fresh, std::nullopt);
  if (!err && !ticket && !comment && !start) err = repo.Reset(fresh);
  if (err) return {"", err};
  return {line(repo, "Created", fresh), base::Error()};
}

namespace {

std::vector<std::string_view> wordsOf(ChangeTimer::Change change) {
  switch (change) {
    case ChangeTimer::Change::kComment:
      return {"TIMER", "TEXT"};
    case ChangeTimer::Change::kSet:
      return {"TIMER", "DURATION"};
    case ChangeTimer::Change::kAssign:
      return {"TIMER", "KEY"};
    case ChangeTimer::Change::kReset:
      break;
  }
  return {"TIMER"};
}

}  // namespace

ChangeTimer::ChangeTimer(Change change)
    : TimerCommand(wordsOf(change).size(), wordsOf(change)), change_(change) {}

base::Error ChangeTimer::SetFlag(const cli::Flag& flag, std::string_view) { return setQuiet(flag); }

base::Error ChangeTimer::Prepare() {
  if (change_ != Change::kSet) return {};
  auto [d, err] = base::ReadCommandLineDuration(words.at(1));
  if (err) return err;
  // Longer times are typing mistakes, and enough of them would overflow the
  // sums of status and report.
  if (d > kLongestTime || d < -kLongestTime) {
    return base::Error(fmt::format("DURATION {} is more than a timer holds: at most {}",
                                   base::FormatDuration(d), base::FormatDuration(kLongestTime)));
  }
  duration = d;
  return {};
}

std::pair<std::string, base::Error> ChangeTimer::Apply(timer::SqliteRepository& repo,
                                                       const TicketSourceFactory& tickets) const {
  timer::Id id{};
  {
    auto scope = repo.Read();
    auto [chosen, err] = choose(repo);
    if (err) return {"", err};
    id = *chosen.timer;
  }
  switch (change_) {
    case Change::kComment: {
      if (base::Error err = repo.Comment(id, words[1])) return {"", err};
      return {line(repo, "Commented", id), base::Error()};
    }
    case Change::kSet: {
      if (base::Error err = repo.SetDuration(id, duration)) return {"", err};
      return {line(repo, "Set", id), base::Error()};
    }
    case Change::kAssign: {
      auto [t, lerr] = lookUp(tickets, words[1]);
      if (lerr) return {"", lerr};
      if (base::Error err = repo.Assign(id, t)) return {"", err};
      return {line(repo, "Assigned", id), base::Error()};
    }
    case Change::kReset: {
      if (base::Error err = repo.Reset(id)) return {"", err};
      return {line(repo, "Reset", id), base::Error()};
    }
  }
  return {"", base::Error("not a timer command")};
}

}  // namespace zorvo::cmd
