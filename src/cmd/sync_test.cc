// `zorvo sync` as users run it: several devices (homes) and one shared
// folder, the real program for every change and every round.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.h"
#include "support/fake_jira.h"
#include "support/testing.h"
#include "sync/changes.h"
#include "timer/sqlite_testing.h"

namespace zorvo::cmd {
namespace {

using Args = std::vector<std::string>;
using zorvo::testing::ProcessResult;
using zorvo::testing::TempDir;

class Device {
 public:
  explicit Device(const std::string& home) : home_(home) {}
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_},
            {"XDG_CONFIG_HOME", home_ + "/config"},
            {"XDG_STATE_HOME", home_ + "/state"},
            {"TZ", "UTC0"}};
  }
  ProcessResult operator()(const Args& args, const std::function<void(pid_t)>& started = {}) const {
    return zorvo::testing::Run(zorvo::testing::ZorvoBinary(), args, env(), started);
  }
  // Runs and expects success.
  std::string ok(const Args& args) const {
    ProcessResult r = (*this)(args);
    EXPECT_EQ(r.exit_status, 0) << args[0] << ": " << r.err;
    return r.out;
  }
  // The timers as every device must see them: by identifier, without the
  // positions (timers made in the same second may stand in either order).
  // A device's output with its own all-zero timer named as the others name
  // it (sync/changes.h).
  std::string shared(std::string text) const {
    auto db = timer::testing::OpenRaw(home_ + "/state/zulvizorvo/sync.db");
    const std::string zero = base::FormatUuid(sync::DeviceZeroTimer(
        base::ParseUuid(timer::testing::Query(db, "SELECT id FROM device")[0][0]).first));
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"00000000-0000-0000-0000-000000000000", zero},
          {"\"00000000\"", "\"" + zero.substr(0, 8) + "\""}}) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    }
    return text;
  }
  nlohmann::json timers() const {
    nlohmann::json list = nlohmann::json::parse(shared(ok({"list", "--format", "json"})));
    for (auto& t : list) t.erase("position");
    std::sort(list.begin(), list.end(),
              [](const nlohmann::json& a, const nlohmann::json& b) { return a["id"] < b["id"]; });
    return list;
  }
  nlohmann::json report() const {
    nlohmann::json report =
        nlohmann::json::parse(shared(ok({"report", "--from", "2000-01-01", "--format", "json"})));
    // Entries whose first moments are equal stand in the order of their rows.
    for (auto& day : report["days"]) {
      std::sort(
          day["entries"].begin(), day["entries"].end(),
          [](const nlohmann::json& a, const nlohmann::json& b) { return a["timer"] < b["timer"]; });
    }
    return report;
  }
  std::string home_;
};

class SyncTest : public ::testing::Test {
 protected:
  Device device(const std::string& name) { return Device(dir_.Sub(name)); }
  std::string folder() {
    const std::string f = dir_.Sub("folder");
    (void)::mkdir(f.c_str(), 0700);
    return f;
  }
  void Apart(const std::vector<std::string>& folders);
  // Runs git in `dir`, without the user's configuration.
  ProcessResult git(const std::string& dir, const Args& args) {
    Args all = {"-C", dir, "-c", "user.name=Test", "-c", "user.email=test@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    return zorvo::testing::Run("/usr/bin/env", prepend("git", all), gitEnv());
  }
  static Args prepend(std::string first, Args rest) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
  }
  std::map<std::string, std::string> gitEnv() const {
    return {{"HOME", dir_.path()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  }
  std::vector<std::string> folderFiles() { return filesIn(folder()); }
  static std::vector<std::string> filesIn(const std::string& dir_path) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_path.c_str());
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.' && std::string_view(e->d_name).ends_with(".changes")) {
        names.push_back(e->d_name);
      }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
};

// Rounds until a whole pass over the devices sends and receives nothing.
void settle(const std::vector<Device*>& devices) {
  for (int pass = 0; pass < 5; ++pass) {
    bool moved = false;
    for (Device* d : devices) {
      const std::string out = d->ok({"sync"});
      moved = moved || out.find(": 0 sent, 0 received") == std::string::npos;
    }
    if (!moved) return;
  }
  ADD_FAILURE() << "the rounds did not settle";
}

// Three devices apart for a while, each with the folder it sees (one
// shared folder, or each its clone of one git repository): random changes,
// some of one timer on two or three devices, rounds in random order, and
// after every phase the same list and report on every device.
void SyncTest::Apart(const std::vector<std::string>& folders) {
  Device a = device("a"), b = device("b"), c = device("c");
  std::vector<Device*> all = {&a, &b, &c};
  for (std::size_t i = 0; i < all.size(); ++i) {
    Device* d = all[i];
    // Each device's first timer has the all-zero identifier, as the
    // interface's first start on an empty store writes it.
    (*d)({"status"});
    auto db = timer::testing::OpenRaw(d->home_ + "/state/zulvizorvo/zorvo.db");
    timer::testing::Exec(
        db,
        "INSERT INTO timers (uuid, event_type, created_at, started_at, duration,"
        " state, comment, ticket_id, ticket_title) VALUES ('00000000-0000-0000-0000-000000000000', "
        "2,"
        " strftime('%s', 'now'), -62135596800, '600000000000', 0, 'first', '', '')");
    d->ok({"sync", "--folder", folders[i], "--quiet"});
  }
  settle(all);
  ASSERT_EQ(a.timers().size(), 3u) << "every device's first timer stays its own";

  std::mt19937 rng(20270104);
  for (int phase = 0; phase < 4; ++phase) {
    // While apart, each timer changes mostly on one device (its owner for
    // the phase), sometimes on two or three; rounds happen now and then, in
    // any order.
    for (int step = 0; step < 18; ++step) {
      const int who = static_cast<int>(rng() % 3);
      Device& d = *all[who];
      // The timers this device lists now (an archived one is no TIMER).
      const nlohmann::json known = d.timers();
      std::vector<std::string> mine;
      for (const auto& t : known) {
        if (std::hash<std::string>{}(t["id"].get<std::string>() + std::to_string(phase)) % 3 ==
            static_cast<std::size_t>(who)) {
          mine.push_back(t["id"].get<std::string>().substr(0, 8));
        }
      }
      // Now and then a device changes a timer another one changes too.
      if (rng() % 4 == 0) {
        mine.clear();
        for (const auto& t : known) mine.push_back(t["id"].get<std::string>().substr(0, 8));
      }
      const int op = static_cast<int>(rng() % 8);
      if (op == 0 || mine.empty()) {
        d.ok({"new", "--comment", "made on " + std::to_string(who) + " in " + std::to_string(phase),
              "--quiet"});
        continue;
      }
      std::string t = mine[rng() % mine.size()];
      // Its own first timer has the all-zero identifier here.
      if (d.shared("\"00000000\"") == "\"" + t + "\"") t = "00000000";
      switch (op) {
        case 1:
          d.ok({"set", t, std::to_string(5 + rng() % 90) + "m", "--quiet"});
          break;
        case 2:
          d.ok({"comment", t, "comment\twith a tab " + std::to_string(step), "--quiet"});
          break;
        case 3:
          d.ok({"start", t, "--quiet"});
          d.ok({"stop", t, "--quiet"});
          break;
        case 4: {
          ProcessResult r = d({"undo", t, "--quiet"});
          EXPECT_TRUE(r.exit_status == 0 || r.err.find("nothing to undo") != std::string::npos)
              << r.err;
          // An undone stop runs again: stopped, so that the reports compared
          // do not depend on the moment they are made.
          (void)d({"stop", t, "--quiet"});
          break;
        }
        case 5:
          d.ok({"sync", "--quiet"});
          break;
        case 6:
          d.ok({"archive", t, "--quiet"});
          break;
        case 7: {
          // Brings back one of the timers archived here, when there is one.
          const nlohmann::json every =
              nlohmann::json::parse(d.ok({"list", "--all", "--format", "json"}));
          for (const auto& x : every) {
            if (x.value("archived", false)) {
              d.ok({"unarchive", x["short_id"].get<std::string>(), "--quiet"});
              break;
            }
          }
          break;
        }
      }
    }
    settle(all);
    const nlohmann::json timers = a.timers();
    const nlohmann::json report = a.report();
    EXPECT_EQ(b.timers(), timers) << "phase " << phase;
    EXPECT_EQ(c.timers(), timers) << "phase " << phase;
    EXPECT_EQ(b.report(), report) << "phase " << phase;
    EXPECT_EQ(c.report(), report) << "phase " << phase;
  }
  // Rounds with nothing new add nothing and write nothing.
  const std::string first = folders[0] + "/" + filesIn(folders[0])[0];
  const std::string before = zorvo::testing::ReadFile(first);
  for (Device* d : all) EXPECT_NE(d->ok({"sync"}).find(": 0 sent, 0 received"), std::string::npos);
  EXPECT_EQ(zorvo::testing::ReadFile(first), before);
}

TEST_F(SyncTest, DevicesApartForAWhileEndWithOneTimeline) { Apart({folder(), folder(), folder()}); }

TEST_F(SyncTest, DevicesApartForAWhileEndWithOneTimelineThroughGit) {
  const std::string remote = dir_.Sub("remote.git");
  ASSERT_EQ(git(dir_.path(), {"init", "--quiet", "--bare", remote}).exit_status, 0);
  std::vector<std::string> clones;
  for (const char* name : {"clone-a", "clone-b", "clone-c"}) {
    clones.push_back(dir_.Sub(name));
    ASSERT_EQ(git(dir_.path(), {"clone", "--quiet", remote, clones.back()}).exit_status, 0);
  }
  Apart(clones);
  // Every device's file reached the remote.
  ProcessResult files = git(clones[0], {"ls-tree", "--name-only", "HEAD"});
  std::size_t changes = 0;
  for (std::size_t at = files.out.find(".changes\n"); at != std::string::npos;
       at = files.out.find(".changes\n", at + 1)) {
    ++changes;
  }
  EXPECT_EQ(changes, 3u) << files.out << files.err;
}

TEST_F(SyncTest, AGitRemoteThatRefusesOrIsAwayLosesNothing) {
  const std::string remote = dir_.Sub("remote.git");
  ASSERT_EQ(git(dir_.path(), {"init", "--quiet", "--bare", remote}).exit_status, 0);
  const std::string ca = dir_.Sub("clone-a"), cb = dir_.Sub("clone-b");
  ASSERT_EQ(git(dir_.path(), {"clone", "--quiet", remote, ca}).exit_status, 0);
  ASSERT_EQ(git(dir_.path(), {"clone", "--quiet", remote, cb}).exit_status, 0);
  Device a = device("a"), b = device("b");
  a.ok({"new", "--comment", "before", "--quiet"});
  a.ok({"sync", "--folder", ca, "--quiet"});
  b.ok({"sync", "--folder", cb, "--quiet"});

  // The remote refuses every push.
  const std::string hook = remote + "/hooks/pre-receive";
  zorvo::testing::WriteFile(hook, "#!/bin/sh\necho refused by policy >&2\nexit 1\n");
  ASSERT_EQ(::chmod(hook.c_str(), 0755), 0);
  a.ok({"new", "--comment", "refused", "--quiet"});
  ProcessResult r = a({"sync"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("git push failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("refused by policy"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("next round"), std::string::npos) << r.err;
  // Away: the remote cannot be reached at all.
  ASSERT_EQ(::unlink(hook.c_str()), 0);
  const std::string away = dir_.Sub("away.git");
  ASSERT_EQ(::rename(remote.c_str(), away.c_str()), 0);
  a.ok({"new", "--comment", "offline", "--quiet"});
  r = a({"sync"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("git fetch failed"), std::string::npos) << r.err;
  EXPECT_EQ(a.timers().size(), 3u);
  // Back: the next rounds carry everything.
  ASSERT_EQ(::rename(away.c_str(), remote.c_str()), 0);
  settle({&a, &b});
  EXPECT_EQ(b.timers(), a.timers());
  EXPECT_EQ(b.timers().size(), 3u);
}

TEST_F(SyncTest, WithAfterWriteACommandThatWroteStartsARound) {
  Device a = device("a");
  a.ok({"sync", "--folder", folder(), "--quiet"});
  const std::string file = folder() + "/" + folderFiles()[0];
  a.ok({"new", "--comment", "not yet", "--quiet"});
  a.ok({"config", "sync.after_write", "yes"});
  a.ok({"new", "--comment", "in the background", "--quiet"});
  // The round runs on its own, after the command ended.
  bool arrived = false;
  for (int i = 0; i < 200 && !arrived; ++i) {
    arrived = zorvo::testing::ReadFile(file).find("in the background") != std::string::npos;
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(arrived) << zorvo::testing::ReadFile(file);
  EXPECT_NE(zorvo::testing::ReadFile(file).find("not yet"), std::string::npos);
  // A command that only reads starts none.
  a.ok({"config", "sync.after_write", "no"});
  a.ok({"new", "--comment", "without", "--quiet"});
  a.ok({"config", "sync.after_write", "yes"});
  a.ok({"list"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(zorvo::testing::ReadFile(file).find("without"), std::string::npos);
}

TEST_F(SyncTest, AFolderOrADatabasePutBackFromAnOlderCopy) {
  Device a = device("a"), b = device("b");
  a.ok({"new", "--comment", "one", "--quiet"});
  a.ok({"sync", "--folder", folder(), "--quiet"});
  const std::string file = folder() + "/" + folderFiles()[0];
  const std::string old_file = zorvo::testing::ReadFile(file);
  const std::string db = a.home_ + "/state/zulvizorvo/zorvo.db";
  const std::string old_db = zorvo::testing::ReadFile(db);
  const std::string old_state = zorvo::testing::ReadFile(a.home_ + "/state/zulvizorvo/sync.db");
  a.ok({"new", "--comment", "two", "--quiet"});
  a.ok({"sync", "--quiet"});
  b.ok({"sync", "--folder", folder(), "--quiet"});

  // The folder's file put back: the round writes the changes it lost again,
  // and the other device adds none of them twice.
  zorvo::testing::WriteFile(file, old_file);
  a.ok({"new", "--comment", "three", "--quiet"});
  a.ok({"sync", "--quiet"});
  const std::string text = zorvo::testing::ReadFile(file);
  EXPECT_NE(text.find("two"), std::string::npos) << text;
  EXPECT_NE(text.find("three"), std::string::npos) << text;
  settle({&a, &b});
  EXPECT_EQ(b.timers(), a.timers());
  EXPECT_EQ(b.timers().size(), 3u);

  // The database and its bookkeeping put back, and written to since: the
  // changes the copy lacks come back from the folder, the new ones go out,
  // and nothing is there twice.
  zorvo::testing::WriteFile(db, old_db);
  zorvo::testing::WriteFile(a.home_ + "/state/zulvizorvo/sync.db", old_state);
  (void)::unlink((db + ".summary").c_str());
  a.ok({"new", "--comment", "after the backup", "--quiet"});
  ProcessResult r = a({"sync"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("put back from an older copy"), std::string::npos) << r.err;
  settle({&a, &b});
  EXPECT_EQ(b.timers(), a.timers());
  std::vector<std::string> comments;
  for (const auto& t : a.timers()) comments.push_back(t["comment"]);
  std::sort(comments.begin(), comments.end());
  EXPECT_EQ(comments, (std::vector<std::string>{"after the backup", "one", "three", "two"}));
  EXPECT_EQ(a.report(), b.report());

  // Only zorvo.db put back, its bookkeeping newer: refused, the folder kept.
  const std::string now_file = zorvo::testing::ReadFile(file);
  zorvo::testing::WriteFile(db, old_db);
  (void)::unlink((db + ".summary").c_str());
  a.ok({"new", "--comment", "alone", "--quiet"});
  r = a({"sync"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("(sync.db) is newer"), std::string::npos) << r.err;
  EXPECT_EQ(zorvo::testing::ReadFile(file), now_file);
}

TEST_F(SyncTest, ATimerArchivedOnOneDeviceIsArchivedOnEvery) {
  Device a = device("a"), b = device("b");
  a.ok({"new", "--comment", "kept", "--quiet"});
  a.ok({"new", "--comment", "set aside", "--quiet"});
  a.ok({"sync", "--folder", folder(), "--quiet"});
  b.ok({"sync", "--folder", folder(), "--quiet"});
  std::string aside_id;
  for (const auto& t : a.timers()) {
    if (t["comment"] == "set aside") aside_id = t["short_id"];
  }
  a.ok({"archive", aside_id, "--quiet"});
  settle({&a, &b});
  ASSERT_EQ(b.timers().size(), 1u) << b.timers().dump();
  EXPECT_EQ(b.timers()[0]["comment"], "kept");
  EXPECT_EQ(a.timers(), b.timers());
  // Brought back on the other device: back on both.
  const nlohmann::json every = nlohmann::json::parse(b.ok({"list", "--all", "--format", "json"}));
  std::string aside;
  for (const auto& x : every) {
    if (x.value("archived", false)) aside = x["short_id"];
  }
  ASSERT_FALSE(aside.empty()) << every.dump();
  b.ok({"unarchive", aside, "--quiet"});
  settle({&a, &b});
  EXPECT_EQ(a.timers().size(), 2u) << a.timers().dump();
  EXPECT_EQ(a.timers(), b.timers());
}

// Both devices book to one site: a day published on one while they were
// apart is found there by the other, recorded and not sent again.
TEST_F(SyncTest, ADayBookedOnAnotherDeviceIsFoundOnTheSiteAndNotSentAgain) {
  zorvo::testing::FakeJira site;
  site.KeepWorklogs();
  Device a = device("a"), b = device("b");
  for (Device* d : {&a, &b}) {
    (*d)({"status"});
    zorvo::testing::WriteFile(d->home_ + "/config/zulvizorvo/zorvo.cfg",
                              "[settings]\ntickets = file\n[tickets]\nABC-1 = Fix the login\n"
                              "[publish]\nsplit = day\n");
    zorvo::testing::WriteFile(
        d->home_ + "/config/zulvizorvo/auth.cfg",
        "[jira]\ndomain = " + site.Host() + "\nuser = me@example.com\ntoken = tok3n\n");
  }
  a.ok({"new", "--ticket", "ABC-1", "--comment", "login", "--quiet"});
  a.ok({"add", "1", "--from", "yesterday 09:00", "--to", "yesterday 10:00", "--quiet"});
  a.ok({"sync", "--folder", folder(), "--quiet"});
  b.ok({"sync", "--folder", folder(), "--quiet"});
  // Apart: both publish the same day of the same timer.
  for (Device* d : {&a, &b}) {
    const std::string cfg = d->home_ + "/config/zulvizorvo/zorvo.cfg";
    std::string text = zorvo::testing::ReadFile(cfg);
    text.replace(text.find("tickets = file"), 14, "tickets = jira");
    zorvo::testing::WriteFile(cfg, text);
  }
  ProcessResult r = a({"publish", "1"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  r = b({"publish", "1"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::size_t posts = 0;
  for (const auto& req : site.Requests()) posts += req.method == "POST";
  EXPECT_EQ(posts, 1u) << "the day is booked once";
  EXPECT_EQ(site.Worklogs().size(), 1u);
  // Both journals hold it as published, with the one worklog.
  for (Device* d : {&a, &b}) {
    const nlohmann::json w = nlohmann::json::parse(
        d->ok({"worklogs", "--from", "2000-01-01", "--format", "json"}))["attempts"];
    ASSERT_EQ(w.size(), 1u) << w.dump();
    EXPECT_EQ(w[0]["outcome"], "published") << w.dump();
    EXPECT_EQ(w[0]["worklog"], site.Worklogs()[0].id) << w.dump();
  }
  // Both reset the timer after publishing it: one timeline, and no copy of
  // an empty branch.
  settle({&a, &b});
  EXPECT_EQ(a.timers(), b.timers());
  EXPECT_EQ(a.timers().size(), 1u) << a.timers().dump();
  EXPECT_EQ(a.report(), b.report());
}

// The journals travel: a day booked on one device is never sent again from
// another, the row that took it off the timer counts on both, and both
// list the same attempts.
TEST_F(SyncTest, ADayBookedOnOneDeviceIsKnownToTheOther) {
  zorvo::testing::FakeJira site;
  Device a = device("a"), b = device("b");
  const std::string jira_cfg =
      "[settings]\ntickets = jira\n[tickets]\nABC-1 = Fix the login\n[publish]\nsplit = day\n";
  for (Device* d : {&a, &b}) {
    (*d)({"status"});
    zorvo::testing::WriteFile(d->home_ + "/config/zulvizorvo/zorvo.cfg",
                              "[settings]\ntickets = file\n[tickets]\nABC-1 = Fix the login\n");
    zorvo::testing::WriteFile(
        d->home_ + "/config/zulvizorvo/auth.cfg",
        "[jira]\ndomain = " + site.Host() + "\nuser = me@example.com\ntoken = tok3n\n");
  }
  a.ok({"new", "--ticket", "ABC-1", "--comment", "login", "--quiet"});
  const std::string two_days_ago = [] {
    const std::time_t t = std::time(nullptr) - 2 * 86400;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  }();
  a.ok({"add", "1", "--from", two_days_ago + " 09:00", "--to", two_days_ago + " 10:00", "--quiet"});
  a.ok({"add", "1", "--from", "yesterday 09:00", "--to", "yesterday 09:30", "--quiet"});
  a.ok({"sync", "--folder", folder(), "--quiet"});
  b.ok({"sync", "--folder", folder(), "--quiet"});

  // A books the first day; the second fails and stays on the timer.
  zorvo::testing::WriteFile(a.home_ + "/config/zulvizorvo/zorvo.cfg", jira_cfg);
  site.Queue(zorvo::testing::Answer(201, R"({"id":"20001"})"));
  site.Queue(zorvo::testing::Answer(500, R"({"errorMessages":["try later"]})"));
  ProcessResult r = a({"publish", "1"});
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  a.ok({"sync", "--folder", folder(), "--quiet"});
  b.ok({"sync", "--quiet"});

  // B sends only the day that is still open.
  zorvo::testing::WriteFile(b.home_ + "/config/zulvizorvo/zorvo.cfg",
                            jira_cfg + "[sync]\nfolder = " + folder() + "\n");
  site.KeepWorklogs();
  const std::size_t before = site.Requests().size();
  r = b({"publish", "1"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  std::vector<std::string> sent;
  const auto requests = site.Requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    if (requests[i].method == "POST") {
      sent.push_back(
          nlohmann::json::parse(requests[i].body)["started"].get<std::string>().substr(0, 10));
    }
  }
  EXPECT_EQ(sent, std::vector<std::string>{[] {
              const std::time_t t = std::time(nullptr) - 86400;
              std::tm tm{};
              gmtime_r(&t, &tm);
              char buf[16];
              std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
              return std::string(buf);
            }()})
      << "only yesterday, which failed on the other device";
  settle({&a, &b});
  EXPECT_EQ(a.timers(), b.timers());
  EXPECT_EQ(a.report(), b.report());
  // The same attempts on both, but for each journal's own numbering.
  auto attempts = [](const Device& d) {
    nlohmann::json w = nlohmann::json::parse(
        d.ok({"worklogs", "--from", "2000-01-01", "--format", "json"}))["attempts"];
    for (auto& x : w) {
      x.erase("id");
      x.erase("resends");
    }
    return w;
  };
  const nlohmann::json on_a = attempts(a);
  EXPECT_EQ(on_a.size(), 3u) << on_a.dump();
  EXPECT_EQ(attempts(b), on_a);
  // A published timer is refused on the other device until it changes.
  r = a({"publish", "1"});
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(site.Worklogs().size(), 1u);
}

// Rounds of one device at once, and that device's own commands meanwhile:
// one round at a time does its work, and nothing is added or written twice.
TEST_F(SyncTest, RoundsAtOnceAndCommandsMeanwhileAddNothingTwice) {
  Device a = device("a"), b = device("b"), c = device("c");
  for (int i = 0; i < 40; ++i) a.ok({"new", "--comment", "a's " + std::to_string(i), "--quiet"});
  a.ok({"sync", "--folder", folder(), "--quiet"});
  b.ok({"sync", "--folder", folder(), "--quiet"});
  c.ok({"sync", "--folder", folder(), "--quiet"});
  for (int i = 0; i < 40; ++i) a.ok({"set", std::to_string(i % 10 + 1), "1m", "--quiet"});
  a.ok({"sync", "--quiet"});
  std::vector<std::thread> at_once;
  std::vector<ProcessResult> rounds(4);
  for (int i = 0; i < 4; ++i) at_once.emplace_back([&, i] { rounds[i] = b({"sync"}); });
  for (int i = 0; i < 6; ++i) b.ok({"new", "--comment", "b's " + std::to_string(i), "--quiet"});
  for (auto& t : at_once) t.join();
  for (const ProcessResult& r : rounds) EXPECT_EQ(r.exit_status, 0) << r.err;
  settle({&b, &a, &c});
  EXPECT_EQ(b.timers(), c.timers());
  EXPECT_EQ(a.timers(), c.timers());
  EXPECT_EQ(b.report(), c.report());
  EXPECT_EQ(c.timers().size(), 46u);
  // Each of b's changes is in its file once.
  const std::string mine = [&] {
    for (const std::string& n : folderFiles()) {
      const std::string text = zorvo::testing::ReadFile(folder() + "/" + n);
      if (text.find("b's 0") != std::string::npos) return text;
    }
    return std::string();
  }();
  for (int i = 0; i < 6; ++i) {
    const std::string comment = "b's " + std::to_string(i);
    const std::size_t first = mine.find(comment + "\t");
    ASSERT_NE(first, std::string::npos) << comment;
    EXPECT_EQ(mine.find(comment + "\t", first + 1), std::string::npos) << comment << " twice";
  }
}

TEST_F(SyncTest, ARoundKilledAtAnyMomentAddsNothingTwice) {
  Device a = device("a"), b = device("b"), c = device("c");
  for (int i = 0; i < 60; ++i) {
    a.ok({"new", "--comment", "timer " + std::to_string(i), "--quiet"});
    a.ok({"set", "1", std::to_string(i + 1) + "m", "--quiet"});
  }
  a.ok({"sync", "--folder", folder(), "--quiet"});
  c.ok({"sync", "--folder", folder(), "--quiet"});
  b.ok({"new", "--comment", "b's own", "--quiet"});
  b.ok({"sync", "--folder", folder(), "--quiet"});
  std::mt19937 rng(7);
  for (int kill = 0; kill < 8; ++kill) {
    b.ok({"comment", "1", "b changed " + std::to_string(kill), "--quiet"});
    const auto delay = std::chrono::microseconds(rng() % 40000);
    ProcessResult r = b({"sync"}, [&](pid_t pid) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    });
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 128 + SIGKILL) << r.err;
  }
  settle({&b, &a, &c});
  EXPECT_EQ(b.timers(), c.timers());
  EXPECT_EQ(b.report(), c.report());
  EXPECT_EQ(a.timers(), c.timers());
  EXPECT_EQ(c.timers().size(), 61u);
}

TEST_F(SyncTest, ADamagedLineIsSkippedAndConflictCopiesAreIgnored) {
  Device a = device("a"), b = device("b");
  a.ok({"new", "--comment", "first", "--quiet"});
  a.ok({"new", "--comment", "second", "--quiet"});
  a.ok({"new", "--comment", "third", "--quiet"});
  a.ok({"sync", "--folder", folder(), "--quiet"});
  ASSERT_EQ(folderFiles().size(), 1u);
  const std::string name = folderFiles()[0];
  const std::string path = folder() + "/" + name;
  std::string text = zorvo::testing::ReadFile(path);
  // A conflict copy with a change of its own: a file sync's, never read.
  std::string copy = path.substr(0, path.size() - 8) + ".sync-conflict-20270104-101112-ABC.changes";
  zorvo::testing::WriteFile(copy, text);
  text[text.find("second")] = 'S';
  zorvo::testing::WriteFile(path, text);
  ProcessResult r = b({"sync", "--folder", folder()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + name), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  const nlohmann::json timers = b.timers();
  ASSERT_EQ(timers.size(), 2u) << timers.dump();
  std::vector<std::string> comments;
  for (const auto& t : timers) comments.push_back(t["comment"]);
  std::sort(comments.begin(), comments.end());
  EXPECT_EQ(comments, (std::vector<std::string>{"first", "third"}));
  // Warned once: the next round has nothing to say.
  r = b({"sync"});
  EXPECT_EQ(r.err, "");
}

TEST_F(SyncTest, BadFoldersAndNewerFilesAreErrorsThatKeepTheDatabase) {
  Device a = device("a"), b = device("b");
  a.ok({"new", "--comment", "kept", "--quiet"});
  const std::string missing = dir_.Sub("nowhere");
  ProcessResult r = a({"sync", "--folder", missing});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("sync folder " + missing), std::string::npos) << r.err;
  r = a({"sync"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("no sync folder"), std::string::npos) << r.err;
  const std::string file = folder() + "/afile";
  zorvo::testing::WriteFile(file, "");
  r = a({"sync", "--folder", file});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("not a directory"), std::string::npos) << r.err;

  b.ok({"new", "--comment", "from b", "--quiet"});
  b.ok({"sync", "--folder", folder(), "--quiet"});
  const std::string newer = folder() + "/zorvo-0b84654a-6da7-4495-98ed-856da32076b3.changes";
  zorvo::testing::WriteFile(newer,
                            "zorvo-changes\t2\t0b84654a-6da7-4495-98ed-856da32076b3\n1\tnew\n");
  r = a({"sync", "--folder", folder()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find(newer), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("format version 2"), std::string::npos) << r.err;
  // The other files were read all the same, and nothing of a's was lost.
  const nlohmann::json timers = a.timers();
  ASSERT_EQ(timers.size(), 2u) << timers.dump();
  // A link planted for this device's own file is never followed.
  {
    const std::string own = folder() + "/" + [&] {
      for (const std::string& n : folderFiles()) {
        if (zorvo::testing::ReadFile(folder() + "/" + n).find("kept") != std::string::npos)
          return n;
      }
      return std::string();
    }();
    ASSERT_NE(own, folder() + "/");
    const std::string target = dir_.Sub("target");
    zorvo::testing::WriteFile(target, "");
    ASSERT_EQ(::unlink(own.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), own.c_str()), 0);
    a.ok({"comment", "1", "after the link", "--quiet"});
    r = a({"sync"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(zorvo::testing::ReadFile(target), "");
  }
}

TEST_F(SyncTest, ATimerChangedOnTwoDevicesWhileApartLosesNoTime) {
  Device a = device("a"), b = device("b");
  a.ok({"new", "--comment", "shared", "--quiet"});
  a.ok({"sync", "--folder", folder(), "--quiet"});
  b.ok({"sync", "--folder", folder(), "--quiet"});
  const std::string id = a.timers()[0]["id"];
  a.ok({"set", id.substr(0, 8), "1h", "--quiet"});
  b.ok({"set", id.substr(0, 8), "2h", "--quiet"});
  settle({&a, &b});
  for (Device* d : {&a, &b}) {
    const nlohmann::json timers = d->timers();
    ASSERT_EQ(timers.size(), 2u) << timers.dump();
    std::int64_t total = 0;
    for (const auto& t : timers) total += t["seconds"].get<std::int64_t>();
    EXPECT_EQ(total, 3 * 3600) << timers.dump();
    EXPECT_EQ(d->report()["seconds"], 3 * 3600);
  }
  // Both devices keep the earlier branch on the timer and the later one in
  // the copy, whichever arrived first.
  EXPECT_EQ(a.timers(), b.timers());
  EXPECT_EQ(a.report(), b.report());
  // Changes after that, on either device, go where the other device puts
  // them too.
  const nlohmann::json timers = a.timers();
  const std::string copy = timers[0]["id"] == id ? timers[1]["id"] : timers[0]["id"];
  a.ok({"set", copy.substr(0, 8), "30m", "--quiet"});
  b.ok({"comment", id.substr(0, 8), "after", "--quiet"});
  settle({&a, &b});
  EXPECT_EQ(a.timers(), b.timers());
  EXPECT_EQ(a.report(), b.report());
}

// Which branch stays on the timer follows the moments the devices wrote,
// whatever their clocks said: a device whose clock is ten minutes behind
// (its rows written with moments ten minutes early) has the earlier branch
// although it wrote later, and every device agrees.
TEST_F(SyncTest, ClocksApartByMinutesDecideAlikeOnEveryDevice) {
  const struct {
    std::string name;
    int a_skew, b_skew;  // seconds each device's clock is ahead (negative: behind)
    bool a_stays;        // a's branch (written first) stays on the timer
  } cases[] = {
      {"clocks alike", 0, 0, true},
      {"b ten minutes behind", 0, -600, false},
      {"a ten minutes ahead", 600, 0, false},
      {"both off, a still earlier", -300, -120, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    Device a = device("a" + tag), b = device("b" + tag);
    const std::string shared_folder = dir_.Sub("folder" + tag);
    ASSERT_EQ(::mkdir(shared_folder.c_str(), 0700), 0);
    a.ok({"new", "--comment", "shared", "--quiet"});
    a.ok({"sync", "--folder", shared_folder, "--quiet"});
    b.ok({"sync", "--folder", shared_folder, "--quiet"});
    const std::string id = a.timers()[0]["id"];
    // The device's newest row written by its clock, off by its skew.
    auto skew = [](const Device& d, int by) {
      auto db = timer::testing::OpenRaw(d.home_ + "/state/zulvizorvo/zorvo.db");
      timer::testing::Exec(db, "UPDATE timers SET created_at = created_at + " + std::to_string(by) +
                                   " WHERE id = (SELECT max(id) FROM timers)");
    };
    a.ok({"set", id.substr(0, 8), "1h", "--quiet"});
    skew(a, c.a_skew);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    b.ok({"set", id.substr(0, 8), "2h", "--quiet"});
    skew(b, c.b_skew);
    settle({&a, &b});
    for (Device* d : {&a, &b}) {
      std::int64_t on_timer = -1;
      for (const auto& t : d->timers()) {
        if (t["id"] == id) on_timer = t["seconds"];
      }
      EXPECT_EQ(on_timer, c.a_stays ? 3600 : 7200) << d->timers().dump();
    }
    EXPECT_EQ(a.timers(), b.timers());
    EXPECT_EQ(a.report(), b.report());
  }
}

// Git is asked only where it could find a work tree, a ".git" (a directory,
// or a linked work tree's file) in the folder or above it: a round with a
// plain folder starts no git at all.
TEST_F(SyncTest, GitIsAskedOnlyWhereAWorkTreeCouldBe) {
  for (std::string above = dir_.path(); above.size() > 1; above.resize(above.rfind('/'))) {
    if (std::filesystem::exists(above + "/.git")) {
      GTEST_SKIP() << "the temporary directory lies in a git work tree";
    }
  }
  // A git that notes each time it runs and finds no repository.
  const std::string bin = dir_.Sub("bin");
  const std::string ran = dir_.Sub("git-ran");
  std::filesystem::create_directories(bin);
  zorvo::testing::WriteFile(bin + "/git", "#!/bin/sh\necho \"$*\" >>'" + ran + "'\nexit 128\n");
  ASSERT_EQ(::chmod((bin + "/git").c_str(), 0700), 0);
  const char* path = std::getenv("PATH");
  struct Case {
    std::string name;
    std::string dot_git;  // "" for none
    bool file;            // the ".git" is a file, as in a linked work tree
    std::string folder;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"plain", "", false, "plain/sync", false},
      {"tree", "tree/.git", false, "tree/sub/sync", true},
      {"linked", "linked/.git", true, "linked/sync", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) {
      std::filesystem::create_directories(dir_.Sub(c.name));
      zorvo::testing::WriteFile(dir_.Sub(c.dot_git), "gitdir: " + dir_.Sub("elsewhere") + "\n");
    } else if (!c.dot_git.empty()) {
      std::filesystem::create_directories(dir_.Sub(c.dot_git));
    }
    const std::string folder = dir_.Sub(c.folder);
    std::filesystem::create_directories(folder);
    std::filesystem::remove(ran);
    Device d = device("home-" + c.name);
    std::map<std::string, std::string> env = d.env();
    env["PATH"] = bin + (path != nullptr ? ":" + std::string(path) : "");
    ProcessResult r =
        zorvo::testing::Run(zorvo::testing::ZorvoBinary(), {"sync", "--folder", folder}, env);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(std::filesystem::exists(ran), c.asked);
  }
}

}  // namespace
}  // namespace zorvo::cmd
