// The settings a user may read and change one by one (`zorvo config`): which
// file and section hold each, what values it takes, and the reading of the
// Jira site's domain as host and port.
//
// Pure: nothing here reads or writes a file.
#ifndef ZORVO_CONFIG_SETTINGS_H_
#define ZORVO_CONFIG_SETTINGS_H_

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zorvo::config {

inline constexpr std::string_view kSettingsFileName = "zorvo.cfg";
inline constexpr std::string_view kSecretsFileName = "auth.cfg";

// What values a setting takes.
enum class SettingKind {
  kChoice,    // one of `choices`
  kDuration,  // a positive whole number of seconds, typed as for `zorvo set`
  kDomain,    // the Jira site's host[:port]; an address is reduced to it
  kText,      // any one line
  kSecret,    // any one line, never shown
};

struct Setting {
  bool secrets_file;  // auth.cfg, else zorvo.cfg
  std::string_view section;
  std::string_view key;
  SettingKind kind;
  std::span<const std::string_view> choices;  // kChoice only
};

// Every setting, in the order they are documented.
std::span<const Setting> Settings();

// The setting named "section.key", or null.
const Setting* FindSetting(std::string_view section, std::string_view key);

// The file holding the setting: "zorvo.cfg" or "auth.cfg".
std::string_view FileOf(const Setting& setting);

// Checks a value for the setting and returns it as it is to be stored: a
// duration in its shown form ("90" is stored as "1h30m0s"), a domain as
// host[:port] ("https://acme.atlassian.net/" is "acme.atlassian.net"),
// everything else as given. Errors name the file, the section and the key
// ("zorvo.cfg, section [publish], key split: ...") and never hold the value
// of a secret.
std::pair<std::string, base::Error> CheckSetting(const Setting& setting, std::string_view value);

// Whether `port` is the digits of a TCP port, 1 to 65535.
bool ValidPort(std::string_view port);

// The host and port of a domain as the site is used: a value saved as an
// address ("https://acme.atlassian.net/", "acme.atlassian.net/") loses its
// scheme and everything from the first '/', '?' or '#' after the host;
// blanks around it are dropped. Anything else is returned as it is, to be
// refused where the site is used.
std::string SiteHost(std::string_view domain);

}  // namespace zorvo::config

#endif  // ZORVO_CONFIG_SETTINGS_H_
