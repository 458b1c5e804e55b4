#include "timer/designator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/testing.h"
#include "timer/sqlite_repository.h"

namespace zorvo::timer {
namespace {

using zorvo::testing::TempDir;

Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

// Three timers; two share the prefix "abcd" and two hold the same key.
class DesignatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [repo, err] = SqliteRepository::Open(tmp_.Sub("zorvo.db"));
    ASSERT_FALSE(err) << err.Text();
    repo_ = repo;
    ASSERT_FALSE(repo_->Assign(kOld, {"DUP-1", "Old"}));
    clock_.Advance(std::chrono::seconds(1));
    ASSERT_FALSE(repo_->Assign(kMid, {"PROJ-7", "Mid"}));
    clock_.Advance(std::chrono::seconds(1));
    ASSERT_FALSE(repo_->Assign(kNew, {"DUP-1", "New"}));
    auto [ids, list_err] = repo_->ListIds();
    ASSERT_FALSE(list_err) << list_err.Text();
    listed_ = ids;
    ASSERT_EQ(listed_, (std::vector<Id>{kNew, kMid, kOld}));
  }

  const Id kOld = idOf("abcd1234-0000-4000-8000-000000000001");
  const Id kMid = idOf("abcd5678-0000-4000-8000-000000000002");
  const Id kNew = idOf("12345678-9abc-4def-8000-000000000003");
  TempDir tmp_;
  zorvo::testing::FakeClock clock_{base::FromUnixSeconds(1746101467)};
  std::shared_ptr<SqliteRepository> repo_;
  std::vector<Id> listed_;
};

TEST_F(DesignatorTest, NamesOneTimer) {
  const struct {
    std::string word;
    Id want;
  } cases[] = {
      {"1", kNew},
      {"3", kOld},
      {"abcd1", kOld},
      {"ABCD5", kMid},
      {"abcd1234-0000", kOld},                         // canonical form
      {"abcd12340000", kOld},                          // without dashes
      {"12345678-9ABC-4DEF-8000-000000000003", kNew},  // whole, upper case
      {"1234567", kNew},  // more digits than timers: a prefix, not a position
      {"proj-7", kMid},   // a key, any letter case
  };
  for (const auto& c : cases) {
    auto [id, err] = ResolveTimer(c.word, listed_, *repo_);
    EXPECT_FALSE(err) << c.word << ": " << err.Text();
    EXPECT_EQ(base::FormatUuid(id), base::FormatUuid(c.want)) << c.word;
  }
}

// Prefixes and keys name every timer they fit, in the order given; a
// position names none.
TEST_F(DesignatorTest, TimersNamedByPrefixOrKey) {
  const struct {
    std::string word;
    std::vector<Id> want;
  } cases[] = {
      {"abcd", {kMid, kOld}},
      {"dup-1", {kNew, kOld}},
      {"ABCD5678", {kMid}},
      {"1", {}},
      {"3", {}},
      {"abc", {}},
      {"1234567", {kNew}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimersNamed(c.word, listed_, *repo_), c.want) << c.word;
  }
  // Among the timers given only.
  EXPECT_EQ(TimersNamed("dup-1", {kOld, kMid}, *repo_), std::vector<Id>{kOld});
}

TEST_F(DesignatorTest, UnknownWordsListEveryTimer) {
  const std::string listing =
      "\n   1  12345678  DUP-1"
      "\n   2  abcd5678  PROJ-7"
      "\n   3  abcd1234  DUP-1";
  // "0" and "4" are no positions; "abc" is too short for a prefix; "ABCD-1"
  // has a dash where no identifier has one.
  for (const std::string word : {"0", "4", "abc", "ABCD-1", "", "NOPE-1"}) {
    auto [id, err] = ResolveTimer(word, listed_, *repo_);
    EXPECT_EQ(err.Text(), "no timer \"" + word + "\"; the timers are:" + listing) << word;
    EXPECT_EQ(id, base::kNilUuid);
  }
}

TEST_F(DesignatorTest, AmbiguousWordsListTheMatches) {
  auto [by_prefix, prefix_err] = ResolveTimer("abcd", listed_, *repo_);
  EXPECT_EQ(prefix_err.Text(),
            "\"abcd\" names more than one timer:\n   2  abcd5678  PROJ-7\n   3  abcd1234  DUP-1");
  auto [by_key, key_err] = ResolveTimer("dup-1", listed_, *repo_);
  EXPECT_EQ(key_err.Text(),
            "\"dup-1\" names more than one timer:\n   1  12345678  DUP-1\n   3  abcd1234  DUP-1");
}

// A key that reads as a prefix of another timer's identifier names both; one
// that is a prefix of its own timer's identifier names that timer.
TEST_F(DesignatorTest, AKeyAndAnotherTimersPrefixAreAmbiguous) {
  ASSERT_FALSE(repo_->Assign(kNew, {"ABCD1", "New"}));
  auto [id, err] = ResolveTimer("abcd1", listed_, *repo_);
  EXPECT_EQ(err.Text(),
            "\"abcd1\" names more than one timer:\n   1  12345678  ABCD1\n   3  abcd1234  DUP-1");
  EXPECT_EQ(id, base::kNilUuid);

  ASSERT_FALSE(repo_->Assign(kMid, {"ABCD5", "Mid"}));
  auto [own, own_err] = ResolveTimer("abcd5", listed_, *repo_);
  EXPECT_FALSE(own_err) << own_err.Text();
  EXPECT_EQ(own, kMid);
}

TEST_F(DesignatorTest, OutsideTextInTheMessageIsPrintable) {
  auto [id, err] = ResolveTimer("x\x1b]0;t\x07", {}, *repo_);
  EXPECT_EQ(err.Text().find('\x1b'), std::string::npos) << err.Text();
  EXPECT_NE(err.Text().find("there are no timers"), std::string::npos) << err.Text();
}

TEST_F(DesignatorTest, LongListsAreCut) {
  std::vector<Id> many;
  for (int i = 0; i < 25; ++i) many.push_back(base::NewRandomUuid());
  auto [id, err] = ResolveTimer("NOPE-1", many, *repo_);
  const std::string text = err.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21) << text;
  EXPECT_NE(text.find("\n      and 5 more"), std::string::npos) << text;
}

}  // namespace
}  // namespace zorvo::timer
