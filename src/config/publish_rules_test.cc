#include "config/publish_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zorvo::config {
namespace {

using ::testing::HasSubstr;

Config withSettings(const std::string& text) {
  auto [doc, err] = ini::Document::Parse(text);
  EXPECT_FALSE(err) << err.Text();
  return Config(std::shared_ptr<ini::Document>(std::move(doc)), "zorvo.cfg",
                std::make_shared<ini::Document>(), "auth.cfg");
}

TEST(PublishRulesTest, BookedSecondsRoundThenRaiseToTheMinimum) {
  constexpr std::int64_t m = 60;
  const struct {
    std::int64_t round;
    RoundMode mode;
    std::int64_t minimum, worked, booked;
  } cases[] = {
      {0, RoundMode::kUp, 0, 5400, 5400},               // no rules: as worked
      {0, RoundMode::kUp, 0, 1, 1},                     // nothing raises a second
      {15 * m, RoundMode::kUp, 0, 3600, 3600},          // a multiple stays
      {15 * m, RoundMode::kUp, 0, 3601, 4500},          // one second more: the next step
      {15 * m, RoundMode::kNearest, 0, 4049, 3600},     // below the half: down
      {15 * m, RoundMode::kNearest, 0, 4050, 4500},     // the half: up
      {15 * m, RoundMode::kDown, 0, 4499, 3600},        //
      {15 * m, RoundMode::kDown, 0, 899, 0},            // rounds to nothing: not sent
      {6 * m, RoundMode::kUp, 30 * m, 60, 30 * m},      // raised to the minimum
      {6 * m, RoundMode::kUp, 30 * m, 1801, 36 * m},    // above it: rounded only
      {15 * m, RoundMode::kDown, 15 * m, 100, 15 * m},  // down to nothing, then the minimum
      {15 * m, RoundMode::kUp, 15 * m, 0, 0},           // no time books nothing
  };
  for (const auto& c : cases) {
    PublishRules rules;
    rules.round = c.round;
    rules.round_mode = c.mode;
    rules.minimum = c.minimum;
    EXPECT_EQ(BookedSeconds(c.worked, rules), c.booked)
        << c.worked << " s under " << rules.Describe();
  }
}

TEST(PublishRulesTest, RulesAreReadWhenPresentAndABadValueNamesItsKey) {
  auto [none, none_err] = ReadPublishRules(withSettings("[settings]\ntickets = jira\n"));
  ASSERT_FALSE(none_err) << none_err.Text();
  EXPECT_EQ(none.split, Split::kWhole);
  EXPECT_EQ(none.round, 0);
  EXPECT_EQ(none.minimum, 0);
  EXPECT_EQ(none.Describe(), "");

  auto [all, all_err] = ReadPublishRules(
      withSettings("[publish]\nsplit = day\nround = 15m\nround_mode = nearest\nminimum = 90\n"));
  ASSERT_FALSE(all_err) << all_err.Text();
  EXPECT_EQ(all.split, Split::kDay);
  EXPECT_EQ(all.round, 900);
  EXPECT_EQ(all.round_mode, RoundMode::kNearest);
  EXPECT_EQ(all.minimum, 5400);
  EXPECT_EQ(all.Describe(), "round = 15m0s, round_mode = nearest, minimum = 1h30m0s");

  const struct {
    const char* line;
    const char* key;
  } bad[] = {
      {"split = days", "split"},     {"round_mode = upward", "round_mode"},
      {"round = 0", "round"},        {"round = -15m", "round"},
      {"minimum = soon", "minimum"}, {"minimum = 1.5s", "minimum"},
  };
  for (const auto& b : bad) {
    auto [rules, err] = ReadPublishRules(withSettings(std::string("[publish]\n") + b.line + "\n"));
    ASSERT_TRUE(err) << b.line;
    EXPECT_THAT(err.Text(), HasSubstr(std::string("zorvo.cfg, section [publish], key ") + b.key))
        << b.line;
    EXPECT_EQ(rules.split, Split::kWhole) << b.line;
  }
}

}  // namespace
}  // namespace zorvo::config
