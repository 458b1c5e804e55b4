#include "config/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log.h"
#include "base/path.h"
#include "config/settings.h"
#include "fs/file.h"
#include "fs/user_dirs.h"

namespace zorvo::config {
namespace {

constexpr std::string_view kDirName = "zulvizorvo";
constexpr std::string_view kLegacyDirName = "zorvo";
constexpr std::string_view kSettingsSection = "settings";
constexpr std::string_view kTicketsKey = "tickets";
constexpr std::string_view kJiraSection = "jira";
constexpr std::string_view kDeploymentKey = "deployment";

// The path of `name` in the configuration directory, creating the directory
// (0700, with missing parents) and an empty file (0600) when they are
// missing. A failure to create them surfaces when the file cannot be loaded.
std::pair<std::string, base::Error> getOrInitPath(std::string_view name) {
  auto [area, err] = fs::UserConfigDir();
  if (err) return {"", err};
  const std::string dir = base::JoinPath(area, kDirName);
  fs::MoveDirIfAbsent(base::JoinPath(area, kLegacyDirName), dir);
  (void)fs::MakeDirs(dir, 0700);
  const std::string path = base::JoinPath(dir, name);
  // O_EXCL: an existing file, or a link, is left as it is.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  return {path, {}};
}

std::pair<std::shared_ptr<ini::Document>, base::Error> load(const std::string& path) {
  auto [doc, err] = ini::Document::Load(path);
  if (err) return {nullptr, err};
  return {std::shared_ptr<ini::Document>(std::move(doc)), {}};
}

// An error reading the secrets file without the text of the file: reading
// errors quote the line they stopped at, which may hold the token. Errors of
// opening and reading name only the path and the system's reason.
base::Error withoutSecrets(const base::Error& err) {
  const std::string& text = err.Text();
  if (text.rfind("open ", 0) == 0 || text.rfind("read ", 0) == 0) return err;
  const size_t colon = text.find(": ");
  if (colon == std::string::npos) return err;
  return base::Error(text.substr(0, colon) + " in " + std::string(kSecretsFileName));
}

base::Error notLoaded() { return base::Error("configuration not loaded"); }

}  // namespace

Config::Config(std::shared_ptr<ini::Document> config_file, std::string config_path,
               std::shared_ptr<ini::Document> secrets_file, std::string secrets_path)
    : config_file_(std::move(config_file)),
      config_path_(std::move(config_path)),
      secrets_file_(std::move(secrets_file)),
      secrets_path_(std::move(secrets_path)) {}

std::string Config::GetTicketManagerValue() const {
  if (!config_file_) return "";
  return config_file_->Value(kSettingsSection, kTicketsKey);
}

base::Error Config::SetTicketManagerValue(std::string_view value) const {
  if (!config_file_) return notLoaded();
  if (auto err = config_file_->Set(kSettingsSection, kTicketsKey, value)) return err;
  return config_file_->Save(config_path_);
}

Url Config::GetJiraCredentials() const {
  Url url;
  url.scheme = "https";
  url.has_user = true;
  url.path = "/";
  if (!secrets_file_) return url;
  url.username = secrets_file_->Value(kJiraSection, "user");
  url.password = secrets_file_->Value(kJiraSection, "token");
  // A domain saved as an address is used as its host and port.
  url.host = SiteHost(secrets_file_->Value(kJiraSection, "domain"));
  // Read without adding it: a file without the key stays as it was.
  url.deployment = secrets_file_->Find(kJiraSection, kDeploymentKey).value_or("");
  return url;
}

std::string Config::GetJiraDomainAsWritten() const {
  if (!secrets_file_) return "";
  return secrets_file_->Value(kJiraSection, "domain");
}

base::Error Config::SetJiraCredentials(const Url& url) const {
  if (!secrets_file_) return notLoaded();
  const std::string user = url.has_user ? url.username : "";
  const std::string token = url.has_user ? url.password : "";
  // A refused value leaves that key as it was; the others are still saved.
  base::Error refused;
  for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"domain", url.host},
                            {"user", user},
                            {"token", token}}) {
    auto err = secrets_file_->Set(kJiraSection, key, value);
    if (err && !refused) refused = err;
  }
  auto err = secrets_file_->Save(secrets_path_);
  return refused ? refused : err;
}

std::pair<Deployment, base::Error> JiraDeployment(const Url& site) {
  if (site.deployment.empty() || site.deployment == "cloud") return {Deployment::kCloud, {}};
  if (site.deployment == "datacenter") return {Deployment::kDataCenter, {}};
  return {Deployment::kCloud,
          base::Error(fmt::format(
              "{}, section [{}], key {}: unknown value {} (cloud or datacenter)", kSecretsFileName,
              kJiraSection, kDeploymentKey, base::log::Quote(site.deployment)))};
}

std::pair<Config, base::Error> TryLoadConfig() {
  auto [config_path, err] = getOrInitPath(kSettingsFileName);
  if (err) return {Config(), err};
  auto [config_doc, load_err] = load(config_path);
  if (load_err) return {Config(), load_err};
  // The file is kept in the writer's form; a failed rewrite changes nothing.
  (void)config_doc->Save(config_path);

  auto [secrets_path, err2] = getOrInitPath(kSecretsFileName);
  if (err2) return {Config(), err2};
  auto [secrets_doc, load_err2] = load(secrets_path);
  if (load_err2) return {Config(), withoutSecrets(load_err2)};
  return {Config(std::move(config_doc), std::move(config_path), std::move(secrets_doc),
                 std::move(secrets_path)),
          {}};
}

Config LoadConfig() {
  auto [config, err] = TryLoadConfig();
  if (err) {
    base::log::Error("failed loading config", {base::log::Err("error", err)});
    std::exit(1);
  }
  return std::move(config);
}

}  // namespace zorvo::config
