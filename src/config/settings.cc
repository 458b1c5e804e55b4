#include "config/settings.h"

#include <fmt/format.h>

#include <chrono>
#include <iterator>

#include "base/duration.h"
#include "base/log.h"

namespace zorvo::config {
namespace {

constexpr std::string_view kTicketSources[] = {"jira", "file"};
constexpr std::string_view kDeployments[] = {"cloud", "datacenter"};
constexpr std::string_view kSplits[] = {"day", "whole"};
constexpr std::string_view kRoundModes[] = {"up", "nearest", "down"};
constexpr std::string_view kYesNo[] = {"yes", "no"};

constexpr bool kSecrets = true;
constexpr bool kSettingsFile = false;

const Setting kSettings[] = {
    {kSettingsFile, "settings", "tickets", SettingKind::kChoice, kTicketSources},
    {kSettingsFile, "publish", "split", SettingKind::kChoice, kSplits},
    {kSettingsFile, "publish", "round", SettingKind::kDuration, {}},
    {kSettingsFile, "publish", "round_mode", SettingKind::kChoice, kRoundModes},
    {kSettingsFile, "publish", "minimum", SettingKind::kDuration, {}},
    {kSettingsFile, "sync", "folder", SettingKind::kText, {}},
    {kSettingsFile, "sync", "after_write", SettingKind::kChoice, kYesNo},
    {kSecrets, "jira", "domain", SettingKind::kDomain, {}},
    {kSecrets, "jira", "user", SettingKind::kText, {}},
    {kSecrets, "jira", "token", SettingKind::kSecret, {}},
    {kSecrets, "jira", "deployment", SettingKind::kChoice, kDeployments},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The length of a URL scheme followed by "://" at the start of `text`, or 0.
std::size_t schemeEnd(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return 0;
  const char first = text.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return 0;
  for (char c : text.substr(0, sep)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return 0;
  }
  return sep;
}

bool hasControl(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Why host[:port] cannot name a site, or "" when it can.
std::string hostProblem(std::string_view host) {
  if (host.empty()) return "no host name given";
  if (host.find('@') != std::string_view::npos) {
    return "user information in front of the host; the domain holds the host name only";
  }
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return "not a host name";
    for (char c : host.substr(1, close - 1)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == ':' || c == '.';
      if (!ok) return "not a host name";
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "not a host name";
      port = rest.substr(1);
      if (!ValidPort(port)) return "bad port";
    }
    return "";
  }
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    port = name.substr(colon + 1);
    name = name.substr(0, colon);
    if (!ValidPort(port)) return "bad port";
  }
  if (name.empty()) return "no host name given";
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return "not a host name";
  }
  return "";
}

}  // namespace

std::span<const Setting> Settings() { return kSettings; }

const Setting* FindSetting(std::string_view section, std::string_view key) {
  for (const Setting& s : kSettings) {
    if (s.section == section && s.key == key) return &s;
  }
  return nullptr;
}

std::string_view FileOf(const Setting& setting) {
  return setting.secrets_file ? kSecretsFileName : kSettingsFileName;
}

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::string SiteHost(std::string_view domain) {
  std::string_view host = trimmed(domain);
  const std::size_t scheme = schemeEnd(host);
  if (scheme != 0) host.remove_prefix(scheme + 3);
  if (const std::size_t end = host.find_first_of("/?#"); end != std::string_view::npos) {
    host = host.substr(0, end);
  }
  return std::string(host);
}

std::pair<std::string, base::Error> CheckSetting(const Setting& setting, std::string_view value) {
  const auto refuse = [&setting](std::string_view why) {
    return std::pair<std::string, base::Error>{
        "", base::Error(fmt::format("{}, section [{}], key {}: {}", FileOf(setting),
                                    setting.section, setting.key, why))};
  };
  if (hasControl(value)) return refuse("the value holds a line break or another control character");
  switch (setting.kind) {
    case SettingKind::kChoice: {
      std::string names;
      const std::size_t n = setting.choices.size();
      for (std::size_t i = 0; i < n; ++i) {
        if (setting.choices[i] == value) return {std::string(value), {}};
        names += i == 0 ? "" : (i + 1 == n ? " or " : ", ");
        names += setting.choices[i];
      }
      return refuse(fmt::format("unknown value {} ({})", base::log::Quote(value), names));
    }
    case SettingKind::kDuration: {
      auto [d, err] = base::ReadDuration(value);
      if (err) return refuse(err.Text());
      if (d <= base::Duration::zero()) {
        return refuse(fmt::format("{} is not a positive duration", base::log::Quote(value)));
      }
      if (d % std::chrono::seconds(1) != base::Duration::zero()) {
        return refuse(fmt::format("{} is not a whole number of seconds", base::log::Quote(value)));
      }
      return {base::FormatDuration(d), {}};
    }
    case SettingKind::kDomain: {
      const std::string_view given = trimmed(value);
      const std::size_t scheme = schemeEnd(given);
      if (scheme != 0) {
        const std::string_view name = given.substr(0, scheme);
        if (name != "https" && name != "http" && name != "HTTPS" && name != "HTTP") {
          return refuse(fmt::format("{} is not a site address (https://host[:port])",
                                    base::log::Quote(value)));
        }
      }
      std::string host = SiteHost(value);
      if (std::string why = hostProblem(host); !why.empty()) {
        // What stands before '@' may be a token: the value is not repeated.
        if (host.find('@') != std::string::npos) return refuse(why);
        return refuse(fmt::format("{}: {}", base::log::Quote(host), why));
      }
      return {std::move(host), {}};
    }
    case SettingKind::kText:
    case SettingKind::kSecret:
      return {std::string(value), {}};
  }
  return refuse("not a setting");
}

}  // namespace zorvo::config
