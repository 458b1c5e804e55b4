#include "fs/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "support/testing.h"

namespace zorvo::fs {
namespace {

using testing::Mode;
using testing::ReadFile;
using testing::WriteFile;

struct FileId {
  ino_t ino;
  timespec mtime;
};
FileId fileId(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------
// Directories.

TEST(MakeDirs, CreatesMissingParentsWithExactlyTheMode) {
  testing::TempDir tmp;
  // A mask that takes the owner's write bit: without setting the mode after
  // creating, the directories would be 0500.
  testing::ScopedUmask umask(0277);
  ASSERT_FALSE(MakeDirs(tmp.Sub("a/b/c"), 0700));
  EXPECT_EQ(Mode(tmp.Sub("a")), 0700);
  EXPECT_EQ(Mode(tmp.Sub("a/b")), 0700);
  EXPECT_EQ(Mode(tmp.Sub("a/b/c")), 0700);
}

TEST(MakeDirs, ExistingDirectoriesAndWhatIsInTheWay) {
  testing::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.Sub("open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp.Sub("open").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("open", tmp.Sub("link").c_str()), 0);
  WriteFile(tmp.Sub("file"), "");
  const struct {
    std::string path;
    std::string error;  // empty: success
  } cases[] = {
      {tmp.Sub("open"), ""},
      {tmp.Sub("link"), ""},  // a link to a directory is that directory
      {tmp.Sub("open/sub"), ""},
      // The first part that cannot be a directory is named.
      {tmp.Sub("file/sub/deeper"), "mkdir " + tmp.Sub("file") + ": Not a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeDirs(c.path, 0700).Text(), c.error) << c.path;
  }
  EXPECT_EQ(Mode(tmp.Sub("open")), 0755) << "an existing directory keeps its mode";
  EXPECT_EQ(Mode(tmp.Sub("open/sub")), 0700);
}

TEST(MoveDirIfAbsent, MovesADirectoryOnlyWhereNothingIs) {
  const struct {
    const char* name;
    bool from_is_dir;
    const char* at_to;  // "": nothing, "dir", "dangling link"
    bool moved;
  } cases[] = {
      {"to a free place", true, "", true},
      {"onto a directory", true, "dir", false},
      {"onto a dangling link", true, "dangling link", false},
      {"a file", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const std::string from = tmp.Sub("old"), to = tmp.Sub("new");
    if (c.from_is_dir) {
      ASSERT_EQ(::mkdir(from.c_str(), 0700), 0);
      WriteFile(from + "/f", "moved");
    } else {
      WriteFile(from, "moved");
    }
    if (std::string(c.at_to) == "dir") {
      ASSERT_EQ(::mkdir(to.c_str(), 0700), 0);
    } else if (std::string(c.at_to) == "dangling link") {
      ASSERT_EQ(::symlink("gone", to.c_str()), 0);
    }
    MoveDirIfAbsent(from, to);
    EXPECT_EQ(testing::Exists(from), !c.moved);
    EXPECT_EQ(testing::Exists(to + "/f"), c.moved);
  }
}

// ---------------------------------------------------------------------------
// Reading.

TEST(ReadFile, WholeContentOrAnErrorNamingThePath) {
  testing::TempDir tmp;
  // Larger than one read, with a NUL byte inside.
  std::string big(40000, 'x');
  big[20000] = '\0';
  WriteFile(tmp.Sub("big"), big);
  auto [text, err] = fs::ReadFile(tmp.Sub("big"));
  EXPECT_FALSE(err);
  EXPECT_EQ(text, big);

  EXPECT_EQ(fs::ReadFile(tmp.Sub("missing")).second.Text(),
            "open " + tmp.Sub("missing") + ": No such file or directory");
  EXPECT_EQ(fs::ReadFile(tmp.path()).second.Text(), "read " + tmp.path() + ": Is a directory");
}

// ---------------------------------------------------------------------------
// Replacing.

TEST(ReplaceFile, UnchangedBytesAreNotWritten) {
  testing::TempDir tmp;
  const std::string path = tmp.Sub("zorvo.cfg");
  WriteFile(path, "[settings]\ntickets = jira\n");
  // An old time stamp, so that any rewrite would show.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  const FileId before = fileId(path);

  ASSERT_FALSE(ReplaceFile(path, "[settings]\ntickets = jira\n"));
  const FileId after = fileId(path);
  EXPECT_EQ(after.ino, before.ino);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
}

TEST(ReplaceFile, ReplacesTheFileWholeKeepingItsPermissions) {
  testing::TempDir tmp;
  const std::string path = tmp.Sub("zorvo.cfg");
  WriteFile(path, "[settings]\ntickets=jira\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const FileId before = fileId(path);
  ASSERT_FALSE(ReplaceFile(path, "[settings]\ntickets = jira\n"));
  EXPECT_EQ(ReadFile(path), "[settings]\ntickets = jira\n");
  EXPECT_NE(fileId(path).ino, before.ino) << "written beside and renamed, not truncated";
  EXPECT_EQ(Mode(path), 0640);
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"zorvo.cfg"}) << "no temporary left";

  // A new file is private.
  const std::string fresh = tmp.Sub("auth.cfg");
  ASSERT_FALSE(ReplaceFile(fresh, "[jira]\n"));
  EXPECT_EQ(Mode(fresh), 0600);
}

TEST(ReplaceFile, FollowsSymbolicLinks) {
  testing::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.Sub("dotfiles").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tmp.Sub("conf").c_str(), 0700), 0);
  WriteFile(tmp.Sub("dotfiles/zorvo.cfg"), "[s]\nk=v\n");
  ASSERT_EQ(::chmod(tmp.Sub("dotfiles/zorvo.cfg").c_str(), 0644), 0);
  const std::string link = tmp.Sub("conf/zorvo.cfg");
  ASSERT_EQ(::symlink("../dotfiles/zorvo.cfg", link.c_str()), 0);

  ASSERT_FALSE(ReplaceFile(link, "[s]\nk = v\n"));
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(ReadFile(tmp.Sub("dotfiles/zorvo.cfg")), "[s]\nk = v\n");
  EXPECT_EQ(Mode(tmp.Sub("dotfiles/zorvo.cfg")), 0644);
  EXPECT_EQ(listDir(tmp.Sub("dotfiles")), std::vector<std::string>{"zorvo.cfg"});

  // A link to a file that does not exist yet makes that file.
  ASSERT_EQ(::symlink("../dotfiles/auth.cfg", tmp.Sub("conf/auth.cfg").c_str()), 0);
  ASSERT_FALSE(ReplaceFile(tmp.Sub("conf/auth.cfg"), "[jira]\n"));
  EXPECT_EQ(ReadFile(tmp.Sub("dotfiles/auth.cfg")), "[jira]\n");
  EXPECT_EQ(Mode(tmp.Sub("dotfiles/auth.cfg")), 0600);
}

TEST(ReplaceFile, AFailedRenameRemovesTheTemporary) {
  testing::TempDir tmp;
  // A directory with something in it cannot be renamed over.
  const std::string path = tmp.Sub("zorvo.cfg");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  WriteFile(path + "/inside", "");
  EXPECT_EQ(ReplaceFile(path, "x").Text(), "saving " + path + ": Is a directory");
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"zorvo.cfg"});
  EXPECT_EQ(listDir(path), std::vector<std::string>{"inside"});
}

}  // namespace
}  // namespace zorvo::fs
