/*
 * Checks the archive on real files in temporary directories, so that parsing, file checks, locking
 * and replacing are exercised together. Tables of cases cover what a read accepts and what a
 * change answers; threads cover changes made at once. The tests of SetArchived read the file back
 * through ReadArchive and compare its identifiers with the expected ones. Three fixed identifiers
 * serve throughout, and their sorted order differs from the order of their names.
 */
#include "timer/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.h"
#include "support/testing.h"
#include "timer/state_dir.h"

namespace zorvo::timer {
namespace {

using zorvo::testing::Exists;
using zorvo::testing::Mode;
using zorvo::testing::ReadFile;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;

Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

// Sorted, these are kA, kC, kB, since their first characters are 0, 5 and 9. A result left in the
// order of the names therefore shows up as a mismatch.
const Id kA = idOf("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d");
const Id kB = idOf("9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const Id kC = idOf("5c2d0e1f-7a6b-4c5d-8e9f-0a1b2c3d4e5f");

// Only the last component of the database's path is replaced, so a bare file name gives a bare
// "archived" with no directory in front.
TEST(ArchivePathTest, BesideTheDatabase) {
  EXPECT_EQ(ArchivePath("/state/zulvizorvo/zorvo.db"), "/state/zulvizorvo/archived");
  EXPECT_EQ(ArchivePath("rel/cli.db"), "rel/archived");
  EXPECT_EQ(ArchivePath("zorvo.db"), "archived");
}

// What the file may hold, and what it is read as.
TEST(ReadArchiveTest, TheFileAsRead) {
  TempDir tmp;
  const std::string path = tmp.Sub("archived");
  const struct {
    const char* name;
    std::string text;  // "-": no file
    std::vector<Id> ids;
    std::string error;  // after "<path>", empty for none
  } cases[] = {
      {"missing", "-", {}, ""},
      {"empty", "", {}, ""},
      {"written",
       "0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d\n9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\n",
       {kA, kB},
       ""},
      {"by hand: any order and case, twice, blank lines, no final line feed",
       "\n9F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9\n\n0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d\n"
       "9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
       {kA, kB},
       ""},
      {"a short identifier",
       "0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d\n9f1e2d3c\n",
       {},
       ":2: not a timer identifier: \"9f1e2d3c\""},
      {"a carriage return",
       "0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d\r\n",
       {},
       ":1: not a timer identifier: \"0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d␍\""},
      {"a control", "\x1b[2J\n", {}, ":1: not a timer identifier: \"␛[2J\""},
      {"a long line",
       std::string(50, 'x') + "\n",
       {},
       ":1: not a timer identifier: \"" + std::string(40, 'x') + "…\""},
      {"too large", std::string(kMaxArchiveBytes + 1, '\n'), {}, " holds more than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    // The file of the previous case is unlinked by now, so "-" really means that nothing is at the
    // path.
    if (c.text != "-") WriteFile(path, c.text);
    auto [archive, err] = ReadArchive(path);
    EXPECT_EQ(err.Text(), c.error.empty() ? "" : path + c.error);
    EXPECT_EQ(archive.Ids(), c.ids);
  }
}

// Planted at the path: a link (to the real archive, to nothing) or a FIFO
// without a writer. Each is refused at once, nothing read through it, and
// a change refused as well, with nothing written anywhere.
TEST(ReadArchiveTest, ALinkOrAFifoIsRefusedNotFollowed) {
  TempDir tmp;
  // Holds kA, so that both changes tried below would be real ones if the link were followed:
  // archiving kB would add a line, and bringing back kA would empty the file.
  WriteFile(tmp.Sub("elsewhere"), base::FormatUuid(kA) + "\n");
  ASSERT_EQ(::symlink("elsewhere", tmp.Sub("link").c_str()), 0);
  ASSERT_EQ(::symlink("nothing", tmp.Sub("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.Sub("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {"link", "open " + tmp.Sub("link") + ": Too many levels of symbolic links"},
      {"dangling", "open " + tmp.Sub("dangling") + ": Too many levels of symbolic links"},
      {"fifo", tmp.Sub("fifo") + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [archive, err] = ReadArchive(tmp.Sub(c.name));
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_TRUE(archive.Empty());
    EXPECT_EQ(SetArchived(tmp.Sub(c.name), kB, true).Text(), c.error);
    EXPECT_EQ(SetArchived(tmp.Sub(c.name), kA, false).Text(), c.error);
  }
  EXPECT_EQ(ReadFile(tmp.Sub("elsewhere")), base::FormatUuid(kA) + "\n");
  // A write that followed the dangling link could have created this file.
  EXPECT_FALSE(Exists(tmp.Sub("nothing")));
}

// Archiving and bringing back, each answer, and what the file then holds.
TEST(SetArchivedTest, ChangesTheFileOnlyWhenThereIsSomethingToChange) {
  TempDir tmp;
  const std::string path = tmp.Sub("archived");
  // The steps share one file and build on each other, so their order matters. The first runs with
  // no file at all, kC later lands between kA and kB, and the last removes the only timer left,
  // after which the file is still there but empty.
  const struct {
    Id id;
    bool archived;
    base::Error want;  // success, AlreadyArchived or NotArchived
    std::vector<Id> after;
  } steps[] = {
      {kA, false, NotArchived, {}},
      {kB, true, {}, {kB}},
      {kA, true, {}, {kA, kB}},
      {kC, true, {}, {kA, kC, kB}},
      {kB, true, AlreadyArchived, {kA, kC, kB}},
      {kC, false, {}, {kA, kB}},
      {kC, false, NotArchived, {kA, kB}},
      {kA, false, {}, {kB}},
      {kB, false, {}, {}},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(n++);
    const bool existed = Exists(path);
    struct stat before {};
    if (existed) {
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
    }
    const base::Error err = SetArchived(path, s.id, s.archived);
    EXPECT_TRUE(err == s.want) << err.Text();
    auto [archive, rerr] = ReadArchive(path);
    ASSERT_FALSE(rerr) << rerr.Text();
    EXPECT_EQ(archive.Ids(), s.after);
    std::string text;
    for (const Id& id : s.after) text += base::FormatUuid(id) + "\n";
    if (s.want) {
      // Nothing written: not even a file made, or the old one replaced.
      ASSERT_EQ(Exists(path), existed);
      // The refused first step leaves no file whose inode could be compared.
      if (!existed) continue;
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      // A new file put in the old one's place would have another inode number, even with the same
      // text.
      EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
      EXPECT_EQ(ReadFile(path), text);
      EXPECT_EQ(Mode(path), 0600);
    }
  }
}

// Changes at the same moment by several holders of the lock (each takes it
// anew, as processes do) lose none of each other's timers.
TEST(SetArchivedTest, ChangesAtOnceLoseNothing) {
  TempDir tmp;
  const std::string path = tmp.Sub("archived");
  constexpr int kWriters = 6, kEach = 8;
  std::vector<std::vector<Id>> ids(kWriters);
  for (auto& each : ids) {
    for (int i = 0; i < kEach; ++i) each.push_back(base::NewRandomUuid());
  }
  // One timer archived by all writers at once: exactly one of them does it.
  std::vector<int> archived_shared(kWriters, 0);
  // Each writer touches only its own slot here and in archived_shared, so neither needs a lock.
  // The flags are int because vector<bool> packs neighbours into shared bytes, which the threads
  // would then race on.
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop goes on changing it while the thread runs. The vectors are
    // shared by reference and outlive the threads, which are joined below.
    writers.emplace_back([&, w] {
      for (const Id& id : ids[w]) {
        if (base::Error err = SetArchived(path, id, true)) errors[w] += err.Text() + "\n";
      }
      const base::Error shared = SetArchived(path, kA, true);
      if (!shared) {
        archived_shared[w] = 1;
      } else if (shared != AlreadyArchived) {
        errors[w] += shared.Text() + "\n";
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(errors, std::vector<std::string>(kWriters));
  EXPECT_EQ(std::count(archived_shared.begin(), archived_shared.end(), 1), 1);
  auto [archive, err] = ReadArchive(path);
  ASSERT_FALSE(err) << err.Text();
  // Six writers with 8 timers each, plus the shared kA once, make 49; a lost change would leave
  // fewer.
  EXPECT_EQ(archive.Ids().size(), static_cast<size_t>(kWriters * kEach + 1));
  for (const auto& each : ids) {
    for (const Id& id : each) EXPECT_TRUE(archive.Has(id)) << base::FormatUuid(id);
  }
}

TEST(ArchiveTest, UnarchivedKeepsTheOrderOfWhatIsLeft) {
  Archive archive;
  // The list is not in sorted order, so a result that had been sorted would be noticed.
  EXPECT_EQ(archive.Unarchived({kC, kA, kB}), (std::vector<Id>{kC, kA, kB}));
  ASSERT_TRUE(archive.Add(kA));
  EXPECT_EQ(archive.Unarchived({kC, kA, kB}), (std::vector<Id>{kC, kB}));
  ASSERT_TRUE(archive.Add(kC));
  EXPECT_EQ(archive.Unarchived({kC, kA, kB}), (std::vector<Id>{kB}));
  EXPECT_TRUE(archive.Has(kC));
  EXPECT_FALSE(archive.Has(kB));
}

}  // namespace
}  // namespace zorvo::timer
