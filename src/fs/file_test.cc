#include "fs/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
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

// Sets the modification time `seconds` back from now.
void age(const std::string& path, int seconds) {
  const timespec t = {::time(nullptr) - seconds, 0};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Both ways of writing the temporary file: unnamed, and named for file
// systems without unnamed files.
class TemporaryWays : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetUnnamedTemporaries(GetParam()); }
  void TearDown() override { SetUnnamedTemporaries(true); }
  bool Unnamed() const { return GetParam(); }
};

std::string wayName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Unnamed" : "Named";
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

  // Where a missing file counts as empty, everything else still fails.
  ASSERT_EQ(::symlink("missing", tmp.Sub("dangling").c_str()), 0);
  for (const std::string& missing : {tmp.Sub("missing"), tmp.Sub("dangling")}) {
    auto [empty, missing_err] = ReadFileOrEmpty(missing);
    EXPECT_FALSE(missing_err) << missing_err.Text();
    EXPECT_EQ(empty, "");
  }
  EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("big")).first, big);
  EXPECT_EQ(ReadFileOrEmpty(tmp.path()).second.Text(), "read " + tmp.path() + ": Is a directory");
  EXPECT_EQ(ReadFileOrEmpty(tmp.Sub("big/x")).second.Text(),
            "open " + tmp.Sub("big/x") + ": Not a directory");
}

// What is planted at a path read with a bound: a link, a FIFO (no writer:
// an open that waits would never return), a device that never ends, a file
// too large. Each is refused at once, nothing of it read.
TEST(ReadRegularFile, OnlyARegularFileWithinTheBound) {
  testing::TempDir tmp;
  WriteFile(tmp.Sub("small"), "0123456789");
  auto [text, err] = fs::ReadRegularFile(tmp.Sub("small"), 10);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(text, "0123456789");

  ASSERT_EQ(::symlink("small", tmp.Sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.Sub("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {tmp.Sub("small"), tmp.Sub("small") + " holds more than 9 bytes"},
      {tmp.Sub("link"), "open " + tmp.Sub("link") + ": Too many levels of symbolic links"},
      {tmp.Sub("fifo"), tmp.Sub("fifo") + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {tmp.path(), tmp.path() + " is not a regular file"},
      {tmp.Sub("missing"), "open " + tmp.Sub("missing") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto [got, got_err] = fs::ReadRegularFile(c.path, 9);
    EXPECT_EQ(got_err.Text(), c.error);
    EXPECT_EQ(got, "");
    // Where a missing file counts as empty, everything else still fails.
    auto [or_empty, or_empty_err] = fs::ReadRegularFileOrEmpty(c.path, 9);
    EXPECT_EQ(or_empty_err.Text(), c.path == tmp.Sub("missing") ? "" : c.error);
    EXPECT_EQ(or_empty, "");
  }
  // A link to nothing is a link, not a missing file.
  ASSERT_EQ(::symlink("missing", tmp.Sub("dangling").c_str()), 0);
  EXPECT_EQ(fs::ReadRegularFileOrEmpty(tmp.Sub("dangling"), 9).second.Text(),
            "open " + tmp.Sub("dangling") + ": Too many levels of symbolic links");
  EXPECT_EQ(fs::ReadRegularFileOrEmpty(tmp.Sub("small"), 10).first, "0123456789");
}

// ---------------------------------------------------------------------------
// Replacing.

// A copy is never written through a link planted at its path: the link is
// replaced, its target (say, a file only root should change) stays as it is.
TEST_P(TemporaryWays, ACopyReplacesALinkInsteadOfFollowingIt) {
  testing::TempDir tmp;
  WriteFile(tmp.Sub("precious"), "keep me");
  ASSERT_EQ(::chmod(tmp.Sub("precious").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("precious", tmp.Sub("copy").c_str()), 0);
  ASSERT_FALSE(ReplaceCopyFile(tmp.Sub("copy"), "the copy"));
  struct stat st {};
  ASSERT_EQ(::lstat(tmp.Sub("copy").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link became the file";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(tmp.Sub("copy")), "the copy");
  EXPECT_EQ(ReadFile(tmp.Sub("precious")), "keep me");
  EXPECT_EQ(Mode(tmp.Sub("precious")), 0644);
}

// A copy takes the place of a regular file whole (a new file, the old one's
// mode kept), and the file it replaced is gone: nothing but the copy is left.
TEST_P(TemporaryWays, ACopyReplacesARegularFileAndLeavesNothingElse) {
  testing::TempDir tmp;
  const std::string path = tmp.Sub("zorvo.db.summary");
  WriteFile(path, "old copy");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const FileId before = fileId(path);
  // Held open, the old file keeps its inode: no new file can be given its
  // number, and what it holds shows that it was never written to.
  const int old_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  for (const std::string bytes : {"new copy", "new copy", "newer copy"}) {
    ASSERT_FALSE(ReplaceCopyFile(path, bytes));
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(Mode(path), 0640);
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"zorvo.db.summary"});
  }
  EXPECT_NE(fileId(path).ino, before.ino);
  struct stat old_st;
  ASSERT_EQ(::fstat(old_fd, &old_st), 0);
  EXPECT_EQ(old_st.st_nlink, 0u) << "the replaced file is removed";
  char old_bytes[16] = {};
  EXPECT_EQ(::pread(old_fd, old_bytes, sizeof old_bytes, 0), 8);
  EXPECT_STREQ(old_bytes, "old copy");
  ::close(old_fd);
}

// A file of its own is never written through a link or into a FIFO planted
// at its path: the save is refused and nothing changes, the link's target
// (existing or not) least of all. A regular file is replaced as ReplaceFile
// replaces it.
TEST_P(TemporaryWays, AFileOfItsOwnRefusesWhatIsNotARegularFile) {
  testing::TempDir tmp;
  WriteFile(tmp.Sub("precious"), "keep me");
  ASSERT_EQ(::symlink("precious", tmp.Sub("link").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", tmp.Sub("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.Sub("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(tmp.Sub("dir").c_str(), 0700), 0);
  for (const char* name : {"link", "dangling", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    struct stat before {};
    ASSERT_EQ(::lstat(tmp.Sub(name).c_str(), &before), 0);
    EXPECT_EQ(ReplaceRegularFile(tmp.Sub(name), "planted").Text(),
              "saving " + tmp.Sub(name) + ": not a regular file");
    struct stat after {};
    ASSERT_EQ(::lstat(tmp.Sub(name).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  EXPECT_EQ(ReadFile(tmp.Sub("precious")), "keep me");
  EXPECT_EQ(listDir(tmp.path()),
            (std::vector<std::string>{"dangling", "dir", "fifo", "link", "precious"}));

  const std::string own = tmp.Sub("own");
  ASSERT_FALSE(ReplaceRegularFile(own, "first\n"));
  EXPECT_EQ(Mode(own), 0600);
  ASSERT_EQ(::chmod(own.c_str(), 0640), 0);
  const FileId before = fileId(own);
  ASSERT_FALSE(ReplaceRegularFile(own, "second\n"));
  EXPECT_EQ(ReadFile(own), "second\n");
  EXPECT_NE(fileId(own).ino, before.ino) << "written beside and renamed, not truncated";
  EXPECT_EQ(Mode(own), 0640);
}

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

TEST_P(TemporaryWays, ReplacesTheFileWholeKeepingItsPermissions) {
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

TEST_P(TemporaryWays, FollowsSymbolicLinks) {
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

TEST_P(TemporaryWays, AFailedRenameRemovesTheTemporary) {
  testing::TempDir tmp;
  // A directory with something in it cannot be renamed over.
  const std::string path = tmp.Sub("zorvo.cfg");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  WriteFile(path + "/inside", "");
  EXPECT_EQ(ReplaceFile(path, "x").Text(), "saving " + path + ": Is a directory");
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"zorvo.cfg"});
  EXPECT_EQ(listDir(path), std::vector<std::string>{"inside"});
}

// Through a link or not, the file keeps the owner, group and mode it had,
// also when the process saving it (root) is someone else.
TEST_P(TemporaryWays, KeepsTheTargetsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  testing::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.Sub("dotfiles").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.Sub("conf").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("../dotfiles/zorvo.cfg", tmp.Sub("conf/zorvo.cfg").c_str()), 0);
  const std::string target = tmp.Sub("dotfiles/zorvo.cfg");
  const struct {
    std::string path;  // what is saved
    mode_t mode;
  } cases[] = {
      {tmp.Sub("conf/zorvo.cfg"), 0640},
      {target, 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    WriteFile(target, "[s]\nk=v\n");
    ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const FileId before = fileId(target);
    ASSERT_FALSE(ReplaceFile(c.path, "[s]\nk = v\n"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before.ino) << "replaced, not written in place";
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(ReadFile(target), "[s]\nk = v\n");
    ASSERT_EQ(::lstat(tmp.Sub("conf/zorvo.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  }
  EXPECT_EQ(listDir(tmp.Sub("dotfiles")), std::vector<std::string>{"zorvo.cfg"});
}

// A save killed in the middle of writing (here by the kernel, for a file
// larger than the process may write) leaves the file as it was. The unnamed
// temporary vanishes with the process; a named one is removed by the next
// save once it is old enough to belong to no save in progress.
TEST_P(TemporaryWays, ASaveKilledWhileWritingLeavesNothingBehind) {
  testing::TempDir tmp;
  const std::string path = tmp.Sub("zorvo.cfg");
  WriteFile(path, "[s]\nk = old\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit size {
    }, core{};
    size.rlim_cur = size.rlim_max = 64 * 1024;
    (void)::setrlimit(RLIMIT_CORE, &core);
    ::signal(SIGXFSZ, SIG_DFL);
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(3);
    (void)ReplaceFile(path, std::string(1 << 20, 'x'));
    ::_exit(4);  // not killed: the test below fails
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_EQ(ReadFile(path), "[s]\nk = old\n");

  const int probe = ::open(tmp.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) ::close(probe);
  if (Unnamed() && probe >= 0) {
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"zorvo.cfg"});
    return;
  }
  std::vector<std::string> names = listDir(tmp.path());
  ASSERT_EQ(names.size(), 2u) << "the killed save's temporary";
  const std::string left = tmp.Sub(names[0] == "zorvo.cfg" ? names[1] : names[0]);
  // Fresh, it may be another save's that is still writing: kept.
  ASSERT_FALSE(ReplaceFile(path, "[s]\nk = new\n"));
  EXPECT_TRUE(testing::Exists(left));
  age(left, 120);
  ASSERT_FALSE(ReplaceFile(path, "[s]\nk = newer\n"));
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"zorvo.cfg"});
  EXPECT_EQ(ReadFile(path), "[s]\nk = newer\n");
}

INSTANTIATE_TEST_SUITE_P(ReplaceFile, TemporaryWays, ::testing::Bool(), wayName);

// A save removes exactly the stale temporaries of its own file: the hidden
// name, six letters or digits, a regular file, older than a minute.
TEST(ReplaceFile, RemovesOnlyStaleTemporariesOfItsFile) {
  testing::TempDir tmp;
  const std::string path = tmp.Sub("zorvo.cfg");
  WriteFile(path, "old\n");
  const struct {
    std::string name;
    int age_seconds;
    bool removed;
    char kind = 'f';  // f file, d directory, l link
  } cases[] = {
      {".zorvo.cfg.tmp-AbC123", 120, true},
      {".zorvo.cfg.tmp-zzzzzz", 3600 * 24 * 30, true},
      {".zorvo.cfg.tmp-Fresh1", 5, false},  // a save in progress may own it
      {".zorvo.cfg.tmp-abc12", 120, false},
      {".zorvo.cfg.tmp-abc1234", 120, false},
      {".zorvo.cfg.tmp-abc_12", 120, false},
      {".zorvo.cfg.tmp-abc123.bak", 120, false},
      {"zorvo.cfg.tmp-abc123", 120, false},
      {".auth.cfg.tmp-abc123", 120, false},  // another file's, removed by its saves
      {".zorvo.cfg.lock", 120, false},
      {".zorvo.cfg.tmp-Dir123", 120, false, 'd'},
      {".zorvo.cfg.tmp-Lnk123", 120, false, 'l'},
  };
  for (const auto& c : cases) {
    const std::string p = tmp.Sub(c.name);
    if (c.kind == 'd') {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
    } else if (c.kind == 'l') {
      ASSERT_EQ(::symlink("zorvo.cfg", p.c_str()), 0);
    } else {
      WriteFile(p, "partial");
    }
    age(p, c.age_seconds);
  }
  ASSERT_FALSE(ReplaceFile(path, "new\n"));
  for (const auto& c : cases) {
    struct stat st {};
    EXPECT_EQ(::lstat(tmp.Sub(c.name).c_str(), &st) != 0, c.removed) << c.name;
  }
  EXPECT_EQ(ReadFile(tmp.Sub(".zorvo.cfg.tmp-Lnk123")), "new\n") << "a link's target is kept";
}

// ---------------------------------------------------------------------------
// Locking.

TEST(LockBeside, ExcludesOtherHoldersUntilReleased) {
  testing::TempDir tmp;
  testing::ScopedUmask umask(0277);
  const std::string path = tmp.Sub("zorvo.cfg");
  const std::string lock_path = tmp.Sub(".zorvo.cfg.lock");
  auto [first, err] = LockBeside(path, std::chrono::milliseconds(0));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Mode(lock_path), 0600) << "whatever the creation mask";
  EXPECT_FALSE(testing::Exists(path)) << "the locked file itself is not made";

  // Another holder, in this process or another, waits and then gives up.
  auto [second, busy] = LockBeside(path, std::chrono::milliseconds(30));
  EXPECT_EQ(busy.Text(), "lock " + lock_path + ": held by another process");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(LockBeside(path, std::chrono::milliseconds(30)).second ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got the lock";

  // A waiting holder gets the lock once it is released.
  std::thread waiter([&] {
    auto [lock, wait_err] = LockBeside(path, std::chrono::seconds(60));
    EXPECT_FALSE(wait_err) << wait_err.Text();
  });
  first = FileLock();
  waiter.join();
  EXPECT_TRUE(testing::Exists(lock_path)) << "the lock file is never removed";
}

TEST(LockBeside, LockFileBesideThePathAsGivenAndWhatIsInTheWay) {
  testing::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.Sub("conf").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tmp.Sub("dotfiles").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("../dotfiles/zorvo.cfg", tmp.Sub("conf/zorvo.cfg").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", tmp.Sub("conf/.auth.cfg.lock").c_str()), 0);
  const struct {
    std::string path;
    std::string error;  // empty: locked, with the lock file at `lock`
    std::string lock;
  } cases[] = {
      {tmp.Sub("conf/zorvo.cfg"), "", tmp.Sub("conf/.zorvo.cfg.lock")},
      {tmp.Sub("gone/zorvo.cfg"),
       "lock " + tmp.Sub("gone/.zorvo.cfg.lock") + ": No such file or directory", ""},
      // A link planted where the lock file goes is not followed.
      {tmp.Sub("conf/auth.cfg"),
       "lock " + tmp.Sub("conf/.auth.cfg.lock") + ": Too many levels of symbolic links", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [lock, err] = LockBeside(c.path, std::chrono::milliseconds(0));
    EXPECT_EQ(err.Text(), c.error);
    if (!c.lock.empty()) {
      EXPECT_TRUE(testing::Exists(c.lock));
    }
  }
  EXPECT_FALSE(testing::Exists(tmp.Sub("conf/elsewhere")));
  EXPECT_EQ(listDir(tmp.Sub("dotfiles")), std::vector<std::string>{});
}

// Root saving a user's settings makes a lock file that the user can still
// open afterwards.
TEST(LockBeside, ALockFileMadeByRootBelongsToTheDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir tmp;
  const std::string dir = tmp.Sub("conf");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4343), 0);
  auto [lock, err] = LockBeside(dir + "/zorvo.cfg", std::chrono::milliseconds(0));
  ASSERT_FALSE(err) << err.Text();
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/.zorvo.cfg.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace zorvo::fs
