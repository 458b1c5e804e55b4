// `zorvo config` (hidden): the settings of zorvo.cfg and auth.cfg read and
// changed one key at a time, through the same INI writer and lock as the
// setup wizard. The token is never shown, only whether it is set.
#ifndef ZORVO_CMD_CONFIG_H_
#define ZORVO_CMD_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "cmd/command.h"
#include "config/config.h"

namespace zorvo::cmd {

// Every entry of both files, one line each in file order, zorvo.cfg first:
// "FILE SECTION.KEY = VALUE" (the default section's keys as
// "DEFAULT.KEY"). In auth.cfg only `domain`, `user` and `deployment` of
// `jira` show their values; every other value, the token among them, shows as
// "(set)" or "(not set)". Values are made printable.
std::string ConfigListing(const config::Config& cfg);

class ConfigCommand final : public Command {
 public:
  struct Options {
    std::optional<std::string> name;   // SECTION.KEY
    std::optional<std::string> value;  // VALUE
    std::string section, key;          // of `name`, split at its first '.'
  } options;

  std::pair<bool, base::Error> TakeWord(std::string_view word) override;
  // A name that is not SECTION.KEY is a usage error.
  base::Error Prepare() override;
  // Lists, prints one value, or checks and saves one value. A name that is no
  // setting, a setting not in its file, or a refused value is an error (exit
  // status 1); a refused value writes nothing.
  base::Error Run(Env& env) override;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_CONFIG_H_
