// The configuration: two INI documents loaded once per process and kept open,
// the settings file zorvo.cfg and the secrets file auth.cfg, both in the
// configuration directory "zulvizorvo" of the configuration area
// ($XDG_CONFIG_HOME, else $HOME/.config).
//
// Config is a small value; every copy refers to the same two open documents,
// so a change made through one copy is seen through all of them. Thread-safe
// through the documents' own locks.
#ifndef ZORVO_CONFIG_CONFIG_H_
#define ZORVO_CONFIG_CONFIG_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "config/ini.h"

namespace zorvo::config {

// An address with user information, as the Jira settings are held.
struct Url {
  std::string scheme;     // "https"
  std::string username;   // the account's e-mail address
  std::string password;   // the API token
  bool has_user = false;  // user information present (a password may be empty)
  std::string host;       // host name, with ":port" when one is needed
  std::string path;       // "/" or empty
  // `deployment` of section `jira` as written; empty when absent (see
  // JiraDeployment).
  std::string deployment;
};

// The kind of Jira site: Atlassian's cloud (REST API 3, basic authentication
// with the e-mail address and API token, comments as documents) or a
// self-hosted Data Center (REST API 2, the token sent as a bearer token,
// comments as plain text).
enum class Deployment { kCloud, kDataCenter };

// The deployment the site's `deployment` names: "cloud", or empty (the key
// absent), is kCloud; "datacenter" is kDataCenter. Any other value is an
// error naming auth.cfg, the section and the key, and reads as kCloud.
std::pair<Deployment, base::Error> JiraDeployment(const Url& site);

class Config {
 public:
  Config() = default;
  Config(std::shared_ptr<ini::Document> config_file, std::string config_path,
         std::shared_ptr<ini::Document> secrets_file, std::string secrets_path);

  // `tickets` of section `settings`: "jira" selects the Jira ticket source,
  // anything else the ticket file. A missing key reads as "" and is added to
  // the open document.
  std::string GetTicketManagerValue() const;
  // Stores the value and saves zorvo.cfg; returns the save's error (the open
  // document keeps the value either way).
  base::Error SetTicketManagerValue(std::string_view value) const;

  // The Jira site from auth.cfg (user, token and domain of section `jira`,
  // read in that order): https://user:token@domain/ as a Url, with
  // `deployment` of `jira` when the file has it (a missing key is not added).
  // A domain saved as an address ("https://acme.atlassian.net/") is read as
  // its host and port (SiteHost of settings.h).
  Url GetJiraCredentials() const;
  // `domain` of section `jira` exactly as written, for the setup wizard to
  // show and save back as it was. A missing key is added, as above.
  std::string GetJiraDomainAsWritten() const;
  // Stores host, user name and password as domain, user and token of `jira`
  // and saves auth.cfg; returns the save's error. Every other key of the
  // file, `deployment` among them, stays as it is.
  base::Error SetJiraCredentials(const Url& url) const;

  const std::shared_ptr<ini::Document>& ConfigFile() const { return config_file_; }
  const std::string& ConfigPath() const { return config_path_; }
  const std::shared_ptr<ini::Document>& SecretsFile() const { return secrets_file_; }
  const std::string& SecretsPath() const { return secrets_path_; }

 private:
  std::shared_ptr<ini::Document> config_file_;
  std::string config_path_;
  std::shared_ptr<ini::Document> secrets_file_;
  std::string secrets_path_;
};

// Finds or creates the configuration directory (moving the legacy directory
// "zorvo" there once, creating it 0700) and both files (empty, 0600), loads
// them, and saves zorvo.cfg back in the writer's form (a failed save is
// ignored; nothing is written when another process saved the file since it
// was read). Any failure is returned: "path in $XDG_CONFIG_HOME is relative",
// "neither $XDG_CONFIG_HOME nor $HOME are defined", or the load's error.
std::pair<Config, base::Error> TryLoadConfig();

// TryLoadConfig, ending the process on failure with the error record
// "failed loading config" (attribute `error`) and exit status 1.
Config LoadConfig();

}  // namespace zorvo::config

#endif  // ZORVO_CONFIG_CONFIG_H_
