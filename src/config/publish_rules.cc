#include "config/publish_rules.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "base/duration.h"
#include "config/settings.h"

namespace zorvo::config {
namespace {

constexpr std::string_view kSection = "publish";

// The checked value of `key`, or nullopt when the file has none.
std::pair<std::optional<std::string>, base::Error> checked(const Config& cfg,
                                                           std::string_view key) {
  const Setting* setting = FindSetting(kSection, key);
  if (setting == nullptr || !cfg.ConfigFile()) return {std::nullopt, base::Error()};
  std::optional<std::string> value = cfg.ConfigFile()->Find(kSection, key);
  if (!value) return {std::nullopt, base::Error()};
  auto [stored, err] = CheckSetting(*setting, *value);
  if (err) return {std::nullopt, err};
  return {std::move(stored), base::Error()};
}

std::pair<std::int64_t, base::Error> seconds(const Config& cfg, std::string_view key) {
  auto [value, err] = checked(cfg, key);
  if (err || !value) return {0, err};
  auto [d, read_err] = base::ReadDuration(*value);
  if (read_err) return {0, read_err};
  return {std::chrono::duration_cast<std::chrono::seconds>(d).count(), base::Error()};
}

}  // namespace

std::string PublishRules::Describe() const {
  std::string out;
  auto add = [&out](std::string_view words) {
    if (!out.empty()) out += ", ";
    out += words;
  };
  if (round > 0) {
    add("round = " + base::FormatDuration(std::chrono::seconds(round)));
    add(std::string("round_mode = ") + (round_mode == RoundMode::kUp     ? "up"
                                        : round_mode == RoundMode::kDown ? "down"
                                                                         : "nearest"));
  }
  if (minimum > 0) add("minimum = " + base::FormatDuration(std::chrono::seconds(minimum)));
  return out;
}

std::pair<PublishRules, base::Error> ReadPublishRules(const Config& cfg) {
  PublishRules rules;
  auto [split, split_err] = checked(cfg, "split");
  if (split_err) return {PublishRules{}, split_err};
  if (split == "day") rules.split = Split::kDay;
  auto [mode, mode_err] = checked(cfg, "round_mode");
  if (mode_err) return {PublishRules{}, mode_err};
  if (mode == "nearest") rules.round_mode = RoundMode::kNearest;
  if (mode == "down") rules.round_mode = RoundMode::kDown;
  base::Error err;
  std::tie(rules.round, err) = seconds(cfg, "round");
  if (err) return {PublishRules{}, err};
  std::tie(rules.minimum, err) = seconds(cfg, "minimum");
  if (err) return {PublishRules{}, err};
  rules.look_first = SyncFolderSet(cfg);
  return {rules, base::Error()};
}

bool SyncFolderSet(const Config& cfg) {
  return cfg.ConfigFile() && !cfg.ConfigFile()->Find("sync", "folder").value_or("").empty();
}

std::int64_t BookedSeconds(std::int64_t worked, const PublishRules& rules) {
  if (worked <= 0) return 0;
  std::int64_t booked = worked;
  if (rules.round > 0) {
    const std::int64_t below = worked / rules.round * rules.round;
    const std::int64_t rest = worked - below;
    switch (rules.round_mode) {
      case RoundMode::kUp:
        booked = rest == 0 ? below : below + rules.round;
        break;
      case RoundMode::kDown:
        booked = below;
        break;
      case RoundMode::kNearest:
        booked = rest * 2 >= rules.round ? below + rules.round : below;
        break;
    }
  }
  return std::max(booked, rules.minimum);
}

}  // namespace zorvo::config
