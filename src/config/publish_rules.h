// How the time of a timer is booked: as one worklog, or one per local day on
// which it was worked, and the rounding rules each worklog follows. Read
// from section `publish` of zorvo.cfg; while the section is absent a timer's
// time is sent whole, exactly as worked.
#ifndef ZORVO_CONFIG_PUBLISH_RULES_H_
#define ZORVO_CONFIG_PUBLISH_RULES_H_

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"
#include "config/config.h"

namespace zorvo::config {

enum class Split { kWhole, kDay };
enum class RoundMode { kUp, kNearest, kDown };

struct PublishRules {
  Split split = Split::kWhole;            // `split`: "whole" or "day"
  std::int64_t round = 0;                 // `round` in seconds; 0: no rounding
  RoundMode round_mode = RoundMode::kUp;  // `round_mode`: "up", "nearest", "down"
  std::int64_t minimum = 0;               // `minimum` in seconds; 0: none
  // A sync folder is set (`folder` in [sync]): another device may have sent
  // the same worklog, so each worklog is first looked for on the site.
  bool look_first = false;

  // The words that name the rules in messages: "round = 15m0s, round_mode =
  // up, minimum = 30m0s"; empty without rules.
  std::string Describe() const;
};

// The rules of the settings file. A value that is not one of the choices,
// or a `round` or `minimum` that is not a positive whole number of seconds,
// is an error naming the file, the section and the key; the rules are then
// the defaults.
std::pair<PublishRules, base::Error> ReadPublishRules(const Config& cfg);

// Whether a sync folder is set (`folder` in [sync] of the settings file).
bool SyncFolderSet(const Config& cfg);

// The seconds a worklog books for `worked` seconds: rounded to a multiple
// of `round` in the direction of `round_mode` (nearest: halves go up), then
// raised to `minimum`. 0 for 0 worked. A result of 0 (a short time rounded
// down without a minimum) is a worklog that is not sent.
std::int64_t BookedSeconds(std::int64_t worked, const PublishRules& rules);

}  // namespace zorvo::config

#endif  // ZORVO_CONFIG_PUBLISH_RULES_H_
