/*
 * Runs the path functions against real directories under a temporary one, steering them through
 * the environment variables that name the state area. The cases cover making the directory,
 * choosing the area, moving the legacy directory and failing to make any. The last one also opens
 * the store, to see that the directory's error reaches its caller unchanged.
 */
#include "timer/state_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/testing.h"
#include "timer/sqlite_repository.h"

namespace zorvo::timer {
namespace {

using zorvo::testing::Exists;
using zorvo::testing::Mode;
using zorvo::testing::ReadFile;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;

class StateDirTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  // Declared after tmp_, because its initializer calls tmp_.Sub and members are built in the order
  // of declaration.
  ScopedEnv state_{"XDG_STATE_HOME", tmp_.Sub("state")};
};

TEST_F(StateDirTest, MissingParentsAreCreated) {
  // Overrides the fixture's value for this test; neither "a" nor "a/b" exists yet.
  ScopedEnv state("XDG_STATE_HOME", tmp_.Sub("a/b"));
  auto [dir, err] = StateDirectory();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(dir, tmp_.Sub("a/b/zulvizorvo"));
  EXPECT_EQ(Mode(tmp_.Sub("a/b/zulvizorvo")), 0700);
  EXPECT_EQ(DatabasePath().first, tmp_.Sub("a/b/zulvizorvo/zorvo.db"));
}

TEST_F(StateDirTest, TheStateAreaComesFromTheEnvironment) {
  // A relative $XDG_STATE_HOME is an error even though $HOME could serve, while an empty one
  // counts as unset and falls back to $HOME.
  const struct {
    std::optional<std::string> xdg, home;
    std::string error;     // expected error, or empty
    std::string database;  // expected file on success
  } cases[] = {
      {"relative/state", tmp_.path(), "path in $XDG_STATE_HOME is relative", ""},
      {std::nullopt, std::nullopt, "neither $XDG_STATE_HOME nor $HOME are defined", ""},
      {"", tmp_.Sub("home"), "", tmp_.Sub("home/.local/state/zulvizorvo/zorvo.db")},
      {tmp_.Sub("xdg"), tmp_.Sub("home2"), "", tmp_.Sub("xdg/zulvizorvo/zorvo.db")},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto [path, err] = DatabasePath();
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(path, c.database);
    if (c.error.empty()) {
      const std::string dir = c.database.substr(0, c.database.rfind('/'));
      EXPECT_EQ(Mode(dir), 0700) << dir;
      EXPECT_EQ(StateDirectory().first, dir);
    }
  }
}

TEST_F(StateDirTest, TheLegacyDirectoryIsMovedOnce) {
  const std::string legacy = tmp_.Sub("state/zulvidar-zorvo");
  // mkdir makes one level at a time, so the state area has to come before the legacy directory in
  // it.
  ASSERT_EQ(::mkdir(tmp_.Sub("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(legacy.c_str(), 0700), 0);
  WriteFile(legacy + "/zorvo.db", "the timers");
  auto [dir, err] = StateDirectory();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(Exists(legacy));
  EXPECT_EQ(ReadFile(dir + "/zorvo.db"), "the timers");

  // With both present, the legacy directory is left alone.
  ASSERT_EQ(::mkdir(legacy.c_str(), 0700), 0);
  // Differs from the moved file's text, so the checks below can tell which of the two was kept.
  WriteFile(legacy + "/zorvo.db", "old");
  ASSERT_FALSE(StateDirectory().second);
  EXPECT_EQ(ReadFile(legacy + "/zorvo.db"), "old");
  EXPECT_EQ(ReadFile(dir + "/zorvo.db"), "the timers");
}

// The store cannot open without it, and says why.
TEST_F(StateDirTest, AStateDirectoryThatCannotBeCreated) {
  // A regular file stands where the state area should be, so the error names that path and not the
  // directory below it.
  WriteFile(tmp_.Sub("file"), "");
  ScopedEnv state("XDG_STATE_HOME", tmp_.Sub("file"));
  const std::string error = "mkdir " + tmp_.Sub("file") + ": Not a directory";
  EXPECT_EQ(StateDirectory().second.Text(), error);
  EXPECT_EQ(DatabasePath().second.Text(), error);
  auto [repo, err] = NewSqliteRepository();
  EXPECT_EQ(err.Text(), error);
  EXPECT_FALSE(repo);
}

}  // namespace
}  // namespace zorvo::timer
