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
#include "timer/state_dir.h"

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

// " at 09:00" (seconds shown when not zero), local time, with the date
// before it when the moment is not of today: " at 2025-04-30 16:55".
std::string atText(const std::optional<base::Time>& at, std::string_view word = " at ") {
  if (!at) return "";
  const bool whole_minute = base::UnixSeconds(*at) % 60 == 0;
  const bool today = base::FormatTime(*at, base::Zone::kLocal, "%Y-%m-%d") ==
                     base::FormatTime(base::Now(), base::Zone::kLocal, "%Y-%m-%d");
  std::string format = whole_minute ? "%H:%M" : "%H:%M:%S";
  if (!today) format = "%Y-%m-%d " + format;
  return std::string(word) + base::FormatTime(*at, base::Zone::kLocal, format);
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

namespace {

// The offset from UTC of local time at `t`, in seconds.
long utcOffset(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

bool sameWallTime(std::time_t t, const std::tm& want) {
  std::tm got{};
  if (localtime_r(&t, &got) == nullptr) return false;
  return got.tm_year == want.tm_year && got.tm_mon == want.tm_mon && got.tm_mday == want.tm_mday &&
         got.tm_hour == want.tm_hour && got.tm_min == want.tm_min;
}

// The moment of a local date and time: in a fold (the clock set back) the
// earlier of the two, in a gap (the clock set forward) the first moment
// after it. nullopt for a date that does not exist.
std::optional<std::time_t> localMoment(int year, int month, int day, int hour, int minute) {
  std::tm want{};
  want.tm_year = year - 1900;
  want.tm_mon = month - 1;
  want.tm_mday = day;
  want.tm_hour = hour;
  want.tm_min = minute;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  std::optional<std::time_t> found;
  std::time_t tried[2] = {0, 0};
  for (int dst = 0; dst < 2; ++dst) {
    std::tm tm = want;
    tm.tm_isdst = dst;
    tried[dst] = std::mktime(&tm);
    if (tried[dst] == static_cast<std::time_t>(-1)) continue;
    if (sameWallTime(tried[dst], want) && (!found || tried[dst] < *found)) found = tried[dst];
  }
  if (found) return found;
  // In a gap: the change of the offset lies between the two readings.
  std::time_t lo = std::min(tried[0], tried[1]), hi = std::max(tried[0], tried[1]);
  const long before = utcOffset(lo);
  if (utcOffset(hi) == before) return std::nullopt;
  while (hi - lo > 1) {
    const std::time_t mid = lo + (hi - lo) / 2;
    (utcOffset(mid) == before ? lo : hi) = mid;
  }
  return hi;
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int numberOf(std::string_view digits) {
  int v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

}  // namespace

std::pair<base::Time, base::Error> ReadWhen(std::string_view text, base::Time now) {
  auto fail = [&](std::string_view why = "") {
    std::string msg = "expected HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\" but got \"" +
                      base::Printable(text) + "\"";
    if (!why.empty()) msg = base::Printable(text) + " " + std::string(why);
    return std::pair{base::kZeroTime, base::Error(msg)};
  };
  std::string_view date_part, time_part = text;
  if (const std::size_t space = text.rfind(' '); space != std::string_view::npos) {
    date_part = text.substr(0, space);
    time_part = text.substr(space + 1);
    while (!date_part.empty() && date_part.back() == ' ') date_part.remove_suffix(1);
  }
  const std::size_t colon = time_part.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || time_part.size() != colon + 3 ||
      !allDigits(time_part.substr(0, colon)) || !allDigits(time_part.substr(colon + 1))) {
    return fail();
  }
  const int hour = numberOf(time_part.substr(0, colon));
  const int minute = numberOf(time_part.substr(colon + 1));
  if (hour > 23 || minute > 59) return fail();

  const std::time_t secs = static_cast<std::time_t>(base::UnixSeconds(now));
  std::tm today{};
  if (localtime_r(&secs, &today) == nullptr) return fail();
  int year = today.tm_year + 1900, month = today.tm_mon + 1, day = today.tm_mday;
  if (date_part == "yesterday") {
    const std::chrono::sys_days d =
        std::chrono::sys_days(std::chrono::year_month_day{
            std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
            std::chrono::day(static_cast<unsigned>(day))}) -
        std::chrono::days{1};
    const std::chrono::year_month_day ymd{d};
    year = static_cast<int>(ymd.year());
    month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  } else if (!date_part.empty()) {
    if (date_part.size() != 10 || date_part[4] != '-' || date_part[7] != '-' ||
        !allDigits(date_part.substr(0, 4)) || !allDigits(date_part.substr(5, 2)) ||
        !allDigits(date_part.substr(8, 2))) {
      return fail();
    }
    year = numberOf(date_part.substr(0, 4));
    month = numberOf(date_part.substr(5, 2));
    day = numberOf(date_part.substr(8, 2));
  }
  const std::optional<std::time_t> moment = localMoment(year, month, day, hour, minute);
  if (!moment) return fail("is not a date");
  // A moment in the future is refused where it would be used, with the
  // timer it was meant for.
  return {base::FromUnixSeconds(*moment), base::Error()};
}

std::string TimerListText(timer::Repository& repo, const std::vector<timer::Id>& ids,
                          const timer::Archive* marked) {
  struct Line {
    std::string pos, id, icon, time, mark, key, title, comment;
  };
  std::vector<Line> lines;
  // The title's column is there when a title or a comment takes room.
  bool titled = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto [t, err] = repo.Get(ids[i]);
    if (err) t = timer::Timer{};
    Line l{std::to_string(i + 1),
           timer::ShortId(ids[i]),
           t.GetStateIcon(),
           base::FormatDuration(t.GetElapsed()),
           marked != nullptr && marked->Has(ids[i]) ? "archived" : "",
           Visible(t.Ticket.Key),
           Visible(t.Ticket.Title),
           Visible(t.Comment)};
    titled = titled || CellWidth(l.title) > 0 || CellWidth(l.comment) > 0;
    lines.push_back(std::move(l));
  }
  // Position, short identifier, icon (identifiers and icons are all as
  // wide), time, the mark when a timer is marked, the key when one takes
  // room, the title, the comment.
  std::vector<TableColumn> columns = {{Align::kRight},
                                      {},
                                      {},
                                      {Align::kRight},
                                      {Align::kLeft, 0, /*skip_if_no_width=*/true},
                                      {Align::kLeft, 0, /*skip_if_no_width=*/true}};
  if (titled) columns.emplace_back();
  columns.emplace_back();
  TextTable table(std::move(columns), {.trim_trailing_blanks = true});
  for (auto& l : lines) {
    std::vector<std::string> cells = {std::move(l.pos),  std::move(l.id),   std::move(l.icon),
                                      std::move(l.time), std::move(l.mark), std::move(l.key)};
    if (titled) cells.push_back(std::move(l.title));
    cells.push_back(std::move(l.comment));
    table.AddRow(std::move(cells));
  }
  return table.Text();
}

std::string TimerListJson(timer::Repository& repo, const std::vector<timer::Id>& ids,
                          const timer::Archive* marked) {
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
    if (marked != nullptr) w.Bool("archived", marked->Has(ids[i]));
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

std::pair<TimerCommand::Chosen, base::Error> TimerCommand::listing(
    timer::SqliteRepository& repo) const {
  Chosen chosen;
  auto [all, err] = repo.ListIds();
  if (err) return {Chosen{}, err};
  auto [archive, archive_err] = timer::ReadArchive(timer::ArchivePath(repo.Path()));
  if (archive_err) return {Chosen{}, archive_err};
  chosen.listed = archive.Unarchived(all);
  chosen.all = std::move(all);
  chosen.archive = std::move(archive);
  return {std::move(chosen), base::Error()};
}

std::pair<TimerCommand::Chosen, base::Error> TimerCommand::choose(
    timer::SqliteRepository& repo) const {
  auto [chosen, err] = listing(repo);
  if (err) return {Chosen{}, err};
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
  if (flag.id == kAll) options.all = true;
  return {};
}

std::pair<std::string, base::Error> ListTimers::Apply(timer::SqliteRepository& repo,
                                                      const TicketSourceFactory&) const {
  auto scope = repo.Read();
  auto [chosen, err] = listing(repo);
  if (err) return {"", err};
  const std::vector<timer::Id>& ids = options.all ? chosen.all : chosen.listed;
  const timer::Archive* marked = options.all ? &chosen.archive : nullptr;
  return {options.json ? TimerListJson(repo, ids, marked) : TimerListText(repo, ids, marked),
          base::Error()};
}

base::Error StartStopTimer::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kSwitch:
      switching_ = true;
      break;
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
    auto [moment, err] = ReadWhen(*options.at, now);
    if (err) return base::Error("--at: " + err.Text());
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
  auto failed = [&errors](std::string_view what, const timer::Id& id, const base::Error& err) {
    if (!errors.empty()) errors += "\n";
    errors += fmt::format("cannot {} {}: {}", what, timer::ShortId(id), err.Text());
  };
  // --switch: every other running timer stops at the same moment, first.
  if (switching_ && !targets.empty()) {
    std::vector<timer::Id> running;
    {
      auto scope = repo.Read();
      auto [listed, err] = repo.ListIds();
      if (err) return {out, err};
      for (const auto& each : listed) {
        if (each == targets.front()) continue;
        auto [t, get_err] = repo.Get(each);
        if (get_err || t.State != timer::kRunning) continue;
        // Checked before anything is written: a switch either happens whole
        // or not at all.
        if (at && *at < t.StartedAt) {
          failed(
              "stop", each,
              base::Error(base::FormatTime(*at, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S") +
                          " is before the timer's start at " +
                          base::FormatTime(t.StartedAt, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S")));
        }
        running.push_back(each);
      }
    }
    if (!errors.empty()) return {out, base::Error(errors)};
    // The start and the stops in one write: a switch happens whole or not at all.
    const timer::Id& target = targets.front();
    const bool moving = at && repo.GetState(target) == timer::kRunning;
    auto [switched, err] = repo.SwitchTo(target, at, running);
    if (err) {
      failed(switched.failed_start ? "start" : "stop", switched.failed.value_or(target), err);
      return {out, base::Error(errors)};
    }
    std::string started;
    if (switched.unchanged) {
      started = line(repo, "Already running", target);
    } else {
      started = moving ? line(repo, "Moved the start of", target, atText(at, " to "))
                       : line(repo, "Started", target, atText(at));
    }
    for (const auto& each : switched.stopped) out += line(repo, "Stopped", each, atText(at));
    return {out + started, errors.empty() ? base::Error() : base::Error(errors)};
  }
  // Several timers' changes in one commit.
  std::optional<timer::SqliteRepository::WriteScope> batch;
  if (targets.size() > 1) batch.emplace(repo.Write());
  for (const auto& each : targets) {
    // A start at a moment of a running timer moves its span's start; a stop
    // at a moment of a stopped one the end of its last span.
    const timer::State state = at ? repo.GetState(each) : timer::kStopped;
    const bool moving = !stopping_ && at && state == timer::kRunning;
    const bool moving_end = stopping_ && at && state == timer::kStopped;
    const base::Error err = stopping_ ? repo.StopAt(each, at) : repo.StartAt(each, at);
    if (err == timer::Unchanged) {
      out += line(repo, stopping_ ? "Already stopped" : "Already running", each);
    } else if (err) {
      failed(stopping_ ? "stop" : "start", each, err);
    } else if (moving) {
      out += line(repo, "Moved the start of", each, atText(at, " to "));
    } else if (moving_end) {
      out += line(repo, "Moved the end of", each, atText(at, " to "));
    } else {
      out += line(repo, stopping_ ? "Stopped" : "Started", each, atText(at));
    }
  }
  if (batch) {
    if (base::Error cerr = batch->Commit()) {
      errors.clear();
      for (const auto& each : targets) failed(stopping_ ? "stop" : "start", each, cerr);
      return {std::string(), base::Error(errors)};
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

base::Error NewTimerCommand::Prepare() {
  if (!options.at && !options.ago) return {};
  if (options.at && options.ago) return base::Error("--at and --ago cannot be combined");
  if (!options.start) return base::Error("--at and --ago need --start: they say when it started");
  const base::Time now = base::Now();
  if (options.at) {
    auto [moment, err] = ReadWhen(*options.at, now);
    if (err) return base::Error("--at: " + err.Text());
    at = moment;
  } else {
    auto [d, err] = base::ReadCommandLineDuration(*options.ago);
    if (err) return base::Error("--ago: " + err.Text());
    at = now - std::chrono::duration_cast<std::chrono::microseconds>(d);
  }
  return {};
}

std::pair<std::string, base::Error> NewTimerCommand::Apply(
    timer::SqliteRepository& repo, const TicketSourceFactory& tickets) const {
  // A new timer needs nothing of the others: no list is read.
  const auto& ticket = options.ticket;
  const auto& comment = options.comment;
  const bool start = options.start;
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
  // A moment in the future is refused before anything is written.
  if (at && *at > base::Now()) {
    return {"", base::Error(base::FormatTime(*at, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S") +
                            " is in the future")};
  }
  if (!err && start) err = repo.StartAt(fresh, at);
  if (!err && !ticket && !comment && !start) err = repo.Reset(fresh);
  if (err) return {"", err};
  return {line(repo, "Created", fresh, start ? atText(at, " running since ") : ""), base::Error()};
}

base::Error AddStretchCommand::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kFrom:
      options.from = std::string(value);
      break;
    case kTo:
      options.to = std::string(value);
      break;
    default:
      return setQuiet(flag);
  }
  return {};
}

base::Error AddStretchCommand::Prepare() {
  if (!options.from || !options.to) return base::Error("add: give both --from and --to");
  const base::Time now = base::Now();
  auto [f, ferr] = ReadWhen(*options.from, now);
  if (ferr) return base::Error("--from: " + ferr.Text());
  auto [t, terr] = ReadWhen(*options.to, now);
  if (terr) return base::Error("--to: " + terr.Text());
  from = f;
  to = t;
  return {};
}

std::pair<std::string, base::Error> AddStretchCommand::Apply(timer::SqliteRepository& repo,
                                                             const TicketSourceFactory&) const {
  timer::Id id{};
  {
    auto scope = repo.Read();
    auto [chosen, err] = choose(repo);
    if (err) return {"", err};
    id = *chosen.timer;
  }
  if (base::Error err = repo.AddStretch(id, from, to)) {
    return {"", base::Error(fmt::format("cannot add to {}: {}", timer::ShortId(id), err.Text()))};
  }
  return {line(repo, "Added to", id, atText(from, " the stretch from ") + atText(to, " to ")),
          base::Error()};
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

base::Error ArchiveTimer::SetFlag(const cli::Flag& flag, std::string_view) {
  return setQuiet(flag);
}

namespace {

// Archiving an archived timer, or bringing back one that is not archived.
base::Error nothingToDo(const timer::Id& id, bool archiving) {
  return base::Error("timer " + timer::ShortId(id) +
                     (archiving ? " is already archived" : " is not archived"));
}

}  // namespace

std::pair<timer::Id, base::Error> ArchiveTimer::target(timer::SqliteRepository& repo) const {
  auto scope = repo.Read();
  auto [chosen, err] = listing(repo);
  if (err) return {timer::Id{}, err};
  const std::string& word = words.at(0);
  if (!archiving_) {
    auto [id, rerr] = timer::ResolveTimer(word, chosen.all, repo);
    if (rerr) return {id, rerr};
    if (!chosen.archive.Has(id)) return {id, nothingToDo(id, false)};
    return {id, base::Error()};
  }
  auto [id, rerr] = timer::ResolveTimer(word, chosen.listed, repo);
  if (rerr) {
    // Naming no listed timer, the word may name one archived already.
    if (timer::TimersNamed(word, chosen.listed, repo).empty()) {
      const std::vector<timer::Id> archived = timer::TimersNamed(word, chosen.all, repo);
      if (archived.size() == 1) return {id, nothingToDo(archived[0], true)};
    }
    return {id, rerr};
  }
  if (repo.GetState(id) == timer::kRunning) {
    return {id, base::Error("timer " + timer::ShortId(id) +
                            " is running: stop it before archiving it")};
  }
  return {id, base::Error()};
}

std::pair<std::string, base::Error> ArchiveTimer::Apply(timer::SqliteRepository& repo,
                                                        const TicketSourceFactory&) const {
  auto [id, err] = target(repo);
  if (err) return {"", err};
  const base::Error set_err = timer::SetArchived(timer::ArchivePath(repo.Path()), id, archiving_);
  // Another process may have done it since the look above.
  if (set_err == timer::AlreadyArchived || set_err == timer::NotArchived) {
    return {"", nothingToDo(id, archiving_)};
  }
  if (set_err) return {"", set_err};
  return {line(repo, archiving_ ? "Archived" : "Unarchived", id), base::Error()};
}

base::Error UndoTimer::SetFlag(const cli::Flag& flag, std::string_view) { return setQuiet(flag); }

base::Error UndoTimer::Run(Env& env) {
  // Without the journal, a change that booked time cannot be told.
  if (env.existing_journal_err) {
    return base::Error("the journal cannot be read, so nothing is undone: " +
                       env.existing_journal_err.Text());
  }
  journal = env.existing_journal.get();
  locks = &env.journal;
  return TimerCommand::Run(env);
}

namespace {

// How long undo waits for a publication of the same timer: it holds the
// store's write lock meanwhile, which the publication needs for its reset.
constexpr std::chrono::milliseconds kUndoLockWait{200};

}  // namespace

std::pair<std::string, base::Error> UndoTimer::Apply(timer::SqliteRepository& repo,
                                                     const TicketSourceFactory&) const {
  std::optional<timer::Id> named;
  timer::Archive archive;
  {
    auto scope = repo.Read();
    auto [chosen, err] = choose(repo);
    if (err) return {"", err};
    named = chosen.timer;
    archive = std::move(chosen.archive);
  }
  publishing::PublishingLock held;
  auto check = [&](const timer::Id& id, std::int64_t row, const timer::Event& change,
                   std::int64_t stretch) -> base::Error {
    if (journal == nullptr) return {};
    // Once for the change, whose rows are all of one timer.
    if (locks != nullptr && !held.Held()) {
      auto [lock, lerr] = locks->Lock(id, kUndoLockWait);
      if (lerr)
        return base::Error("cannot undo a change of " + timer::ShortId(id) + ": " + lerr.Text());
      held = std::move(lock);
    }
    if (change.EventType == timer::kReset) {
      auto [published, perr] = journal->LastPublished(id);
      if (perr) return perr;
      if (published && published->TimerRow >= stretch && published->TimerRow < row) {
        return base::Error(fmt::format(
            "the reset of {} followed the publication of its time to {} (journal record {}): "
            "taking it back would book that time again",
            timer::ShortId(id), base::Printable(published->TicketKey), published->Id));
      }
    }
    if (change.EventType == timer::kEdit) {
      auto [records, rerr] = journal->Stretch(id, stretch);
      if (rerr) return rerr;
      for (const journal::Record& r : records) {
        if (r.KeptRow == row && r.Outcome == journal::Outcome::kPublished) {
          return base::Error(fmt::format(
              "this change of {} took days booked one by one off it (journal record {}): taking "
              "it back would book them again",
              timer::ShortId(id), r.Id));
        }
      }
    }
    return {};
  };
  auto [taken, err] = repo.Undo(
      named, [&archive](const timer::Id& id) { return !archive.Has(id); }, check);
  if (err) return {"", err};
  return {line(repo, fmt::format("Undid the {} of", timer::ChangeName(taken.changes)), taken.timer,
               atText(taken.changes.front().Time)),
          base::Error()};
}

}  // namespace zorvo::cmd
