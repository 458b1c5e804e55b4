/*
 * Carries out the `config` command: with no word it lists both settings files, with a name it
 * prints one value, and with a name and a value it stores the value. TakeWord collects the words,
 * Prepare splits the name into section and key, and Run needs both steps done before it. Each
 * value printed goes through shownValue, which decides whether the text itself may appear.
 */
#include "cmd/config.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/log.h"
#include "base/printable.h"
#include "config/ini.h"
#include "config/settings.h"
#include "fs/write_all.h"

namespace zorvo::cmd {
namespace {

// Whether auth.cfg may show this value: every other value there is a secret
// or may be one.
bool shownInSecrets(std::string_view section, std::string_view key) {
  // A key missing from the settings table counts as not showable, so an unknown entry in the
  // secrets file stays hidden. So does a known key that belongs in the other file.
  const config::Setting* s = config::FindSetting(section, key);
  return s != nullptr && s->secrets_file && s->kind != config::SettingKind::kSecret;
}

std::string shownValue(bool secrets_file, std::string_view section, std::string_view key,
                       std::string_view value) {
  // A hidden value still tells whether it is empty, so the user can see that a secret is filled
  // in.
  if (secrets_file && !shownInSecrets(section, key)) return value.empty() ? "(not set)" : "(set)";
  return base::Printable(value);
}

void listFile(std::string& out, std::string_view file_name, bool secrets_file,
              const config::ini::Document& doc) {
  for (const std::string& section : doc.Sections()) {
    for (const auto& [key, value] : doc.Entries(section)) {
      out += fmt::format("{} {}.{} = {}\n", file_name, base::Printable(section),
                         base::Printable(key), shownValue(secrets_file, section, key, value));
    }
  }
}

std::string knownNames() {
  std::string names;
  for (const config::Setting& s : config::Settings()) {
    if (!names.empty()) names += ", ";
    names += fmt::format("{}.{}", s.section, s.key);
  }
  return names;
}

base::Error unknownKey(std::string_view name) {
  return base::Error(fmt::format("config: unknown key {} (the keys are {})", base::log::Quote(name),
                                 knownNames()));
}

}  // namespace

// The plain settings come first, then the secrets file with masking switched on. A document that
// is not loaded is skipped.
std::string ConfigListing(const config::Config& cfg) {
  std::string out;
  if (cfg.ConfigFile()) listFile(out, config::kSettingsFileName, false, *cfg.ConfigFile());
  if (cfg.SecretsFile()) listFile(out, config::kSecretsFileName, true, *cfg.SecretsFile());
  return out;
}

// Fills the name, then the value, and answers false to a third word. An empty word takes its place
// too, since only presence is tested.
std::pair<bool, base::Error> ConfigCommand::TakeWord(std::string_view word) {
  if (!options.name) {
    options.name = std::string(word);
  } else if (!options.value) {
    options.value = std::string(word);
  } else {
    return {false, {}};
  }
  return {true, {}};
}

base::Error ConfigCommand::Prepare() {
  if (!options.name) return {};
  const std::string& name = *options.name;
  const std::size_t dot = name.find('.');
  // In "jira." the dot is at 4 and the size is 5, so 4 + 1 == 5 means an empty key.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    return base::Error(
        fmt::format("config: {} is not SECTION.KEY (settings.tickets, jira.domain, ...)",
                    base::log::Quote(name)));
  }
  options.section = name.substr(0, dot);
  options.key = name.substr(dot + 1);
  return {};
}

base::Error ConfigCommand::Run(Env& env) {
  const config::Config& cfg = env.ctx.Config;
  // Both documents are dereferenced below, so neither may be missing.
  if (!cfg.ConfigFile() || !cfg.SecretsFile()) return base::Error("configuration not loaded");
  if (!options.name) return fs::WriteAll(STDOUT_FILENO, ConfigListing(cfg));

  const std::string& section = options.section;
  const std::string& key = options.key;
  const config::Setting* setting = config::FindSetting(section, key);

  if (!options.value) {
    // A key the program does not know is shown too when a file holds it
    // (the ticket list's entries, say); auth.cfg keeps its values to itself.
    bool secrets_file = false;
    std::optional<std::string> value;
    if (setting != nullptr) {
      secrets_file = setting->secrets_file;
      value = (secrets_file ? cfg.SecretsFile() : cfg.ConfigFile())->Find(section, key);
      // A secret that is not set is no error: it falls through to the empty text and prints as
      // "(not set)".
      if (!value && setting->kind != config::SettingKind::kSecret) {
        return base::Error(
            fmt::format("config: {} is not set in {}", *options.name, config::FileOf(*setting)));
      }
    } else if ((value = cfg.ConfigFile()->Find(section, key))) {
      secrets_file = false;
    } else if ((value = cfg.SecretsFile()->Find(section, key))) {
      secrets_file = true;
    } else {
      return unknownKey(*options.name);
    }
    return fs::WriteAll(STDOUT_FILENO,
                        shownValue(secrets_file, section, key, value.value_or("")) + "\n");
  }

  if (setting == nullptr) return unknownKey(*options.name);
  // Checked before the document is touched, so a refused value changes nothing. What gets stored
  // is the text CheckSetting returns, not the word as typed.
  auto [stored, err] = config::CheckSetting(*setting, *options.value);
  if (err) return err;
  const bool secrets_file = setting->secrets_file;
  const auto& doc = secrets_file ? cfg.SecretsFile() : cfg.ConfigFile();
  const std::string& path = secrets_file ? cfg.SecretsPath() : cfg.ConfigPath();
  if (base::Error set_err = doc->Set(section, key, stored)) {
    return base::Error(fmt::format("{}, section [{}], key {}: {}", config::FileOf(*setting),
                                   section, key, set_err.Text()));
  }
  // `path` and `doc` were chosen by the same flag, so the document goes back to its own file.
  return doc->Save(path);
}

}  // namespace zorvo::cmd
