#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "support/testing.h"

namespace zorvo::config {
namespace {

using testing::Exists;
using ::testing::HasSubstr;
using testing::Mode;
using testing::ReadFile;
using testing::WriteFile;

// A configuration area of its own: $XDG_CONFIG_HOME in a temp dir.
class ConfigTest : public ::testing::Test {
 protected:
  std::string Area() const { return tmp_.Sub("config"); }
  std::string Dir() const { return tmp_.Sub("config/zulvizorvo"); }
  std::string SettingsPath() const { return Dir() + "/zorvo.cfg"; }
  std::string SecretsPath() const { return Dir() + "/auth.cfg"; }
  void WriteSettings(const std::string& text) {
    ::mkdir(Area().c_str(), 0700);
    ::mkdir(Dir().c_str(), 0700);
    WriteFile(SettingsPath(), text);
  }
  Config LoadOk() {
    auto [config, err] = TryLoadConfig();
    EXPECT_FALSE(err) << err.Text();
    return config;
  }

  testing::TempDir tmp_;
  testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", tmp_.Sub("config")};
  testing::ScopedEnv home_{"HOME", tmp_.Sub("home")};
};

TEST_F(ConfigTest, FirstStartCreatesPrivateDirectoryAndEmptyFiles) {
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    testing::TempDir tmp;
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.Sub("area"));
    testing::ScopedUmask umask(mask);
    Config config = LoadOk();
    const std::string dir = tmp.Sub("area/zulvizorvo");
    EXPECT_EQ(config.ConfigPath(), dir + "/zorvo.cfg");
    EXPECT_EQ(config.SecretsPath(), dir + "/auth.cfg");
    EXPECT_EQ(Mode(tmp.Sub("area")), 0700) << "missing parents are created too";
    EXPECT_EQ(Mode(dir), 0700);
    EXPECT_EQ(Mode(config.ConfigPath()), 0600);
    EXPECT_EQ(Mode(config.SecretsPath()), 0600);

    // The ticket file is selected; the lookup adds the setting in memory only.
    EXPECT_EQ(config.GetTicketManagerValue(), "");
    EXPECT_EQ(ReadFile(config.ConfigPath()), "");
    EXPECT_EQ(ReadFile(config.SecretsPath()), "");
    // The next save of the settings document (a new ticket) writes it.
    ASSERT_FALSE(config.ConfigFile()->Set("tickets", "T-1", "first"));
    ASSERT_FALSE(config.ConfigFile()->Save(config.ConfigPath()));
    EXPECT_EQ(ReadFile(config.ConfigPath()), "[settings]\ntickets = \n\n[tickets]\nT-1 = first\n");

    ASSERT_FALSE(config.SetJiraCredentials({"https", "me", "secret", true, "x.example", "/"}));
    EXPECT_EQ(Mode(config.SecretsPath()), 0600) << "credentials stay private";
  }
}

TEST_F(ConfigTest, ConfigurationArea) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want_dir, want_err;
  };
  const std::vector<Case> cases = {
      {tmp_.Sub("x"), tmp_.Sub("h"), tmp_.Sub("x/zulvizorvo"), ""},
      {tmp_.Sub("x//y/"), std::nullopt, tmp_.Sub("x/y/zulvizorvo"), ""},
      {"", tmp_.Sub("h"), tmp_.Sub("h/.config/zulvizorvo"), ""},
      {std::nullopt, tmp_.Sub("h"), tmp_.Sub("h/.config/zulvizorvo"), ""},
      {"relative/dir", tmp_.Sub("h"), "", "path in $XDG_CONFIG_HOME is relative"},
      {std::nullopt, std::nullopt, "", "neither $XDG_CONFIG_HOME nor $HOME are defined"},
      {"", "", "", "neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("<unset>") + " " + c.home.value_or("<unset>"));
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    testing::ScopedEnv home("HOME", c.home);
    auto [config, err] = TryLoadConfig();
    EXPECT_EQ(err.Text(), c.want_err);
    if (c.want_err.empty()) {
      EXPECT_EQ(config.ConfigPath(), c.want_dir + "/zorvo.cfg");
      EXPECT_TRUE(Exists(c.want_dir + "/auth.cfg"));
    }
  }
}

TEST_F(ConfigTest, LegacyDirectoryMovedOnce) {
  const std::string legacy = Area() + "/zorvo";
  ASSERT_EQ(::mkdir(Area().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(legacy.c_str(), 0700), 0);
  WriteFile(legacy + "/zorvo.cfg", "[settings]\ntickets = jira\n");
  Config config = LoadOk();
  EXPECT_FALSE(Exists(legacy));
  EXPECT_EQ(config.GetTicketManagerValue(), "jira") << "the moved files are used";

  // With both present the legacy directory is left alone.
  ASSERT_EQ(::mkdir(legacy.c_str(), 0700), 0);
  WriteFile(legacy + "/zorvo.cfg", "[settings]\ntickets = old\n");
  EXPECT_EQ(LoadOk().GetTicketManagerValue(), "jira");
  EXPECT_EQ(ReadFile(legacy + "/zorvo.cfg"), "[settings]\ntickets = old\n");
}

TEST_F(ConfigTest, LegacyPathThatIsNoDirectoryIsNotMoved) {
  ASSERT_EQ(::mkdir(Area().c_str(), 0700), 0);
  WriteFile(Area() + "/zorvo", "a file");
  LoadOk();
  EXPECT_EQ(ReadFile(Area() + "/zorvo"), "a file");
  EXPECT_EQ(Mode(Dir()), 0700);
}

TEST_F(ConfigTest, SettingsRewrittenOnLoadSecretsNot) {
  const std::vector<std::array<std::string, 3>> cases = {
      // file, value read, file after load
      {"[settings]\ntickets=jira\n", "jira", "[settings]\ntickets = jira\n"},
      {"[settings]\ntickets = Jira\n", "Jira", "[settings]\ntickets = Jira\n"},
      {"[settings]\n  tickets : \" jira\" ; kept\n", " jira",
       "[settings]\n; kept\ntickets = \" jira\"\n"},
      {"# mine\n[tickets]\nA-1=a\n[settings]\ntickets=file\n", "file",
       "# mine\n[tickets]\nA-1 = a\n\n[settings]\ntickets = file\n"},
  };
  for (const auto& [file, value, after] : cases) {
    SCOPED_TRACE(file);
    WriteSettings(file);
    WriteFile(SecretsPath(), "[jira]\nuser=me\n");
    Config config = LoadOk();
    EXPECT_EQ(ReadFile(SettingsPath()), after);
    EXPECT_EQ(config.GetTicketManagerValue(), value);
    EXPECT_EQ(ReadFile(SecretsPath()), "[jira]\nuser=me\n");
  }
}

TEST_F(ConfigTest, SettingsFileKeptAsSymbolicLink) {
  ASSERT_EQ(::mkdir(Area().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Dir().c_str(), 0700), 0);
  WriteFile(tmp_.Sub("dotfile.cfg"), "[settings]\ntickets=jira\n");
  ASSERT_EQ(::symlink("../../dotfile.cfg", SettingsPath().c_str()), 0);
  Config config = LoadOk();
  ASSERT_FALSE(config.SetTicketManagerValue("file"));
  struct stat st {};
  ASSERT_EQ(::lstat(SettingsPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(tmp_.Sub("dotfile.cfg")), "[settings]\ntickets = file\n");
}

TEST_F(ConfigTest, JiraCredentials) {
  WriteSettings("");
  WriteFile(SecretsPath(),
            "[jira]\ndomain = acme.example:8443\nuser = me@acme.example\ntoken = t0k\n");
  Url url = LoadOk().GetJiraCredentials();
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "me@acme.example");
  EXPECT_EQ(url.password, "t0k");
  EXPECT_TRUE(url.has_user);
  EXPECT_EQ(url.host, "acme.example:8443");
  EXPECT_EQ(url.path, "/");

  // The keys enter the document in the order they were first touched.
  struct Case {
    bool read_first;
    Url url;
    std::string want;
  };
  const std::vector<Case> cases = {
      {true,
       {"https", "u@x", "tok", true, "x.example", "/"},
       "[jira]\nuser   = u@x\ntoken  = tok\ndomain = x.example\n"},
      {false,
       {"https", "u@x", "tok", true, "x.example", "/"},
       "[jira]\ndomain = x.example\nuser   = u@x\ntoken  = tok\n"},
      {false,
       {"https", "ignored", "ignored", false, "x.example:99", "/"},
       "[jira]\ndomain = x.example:99\nuser   = \ntoken  = \n"},
  };
  for (const auto& c : cases) {
    WriteFile(SecretsPath(), "");
    Config config = LoadOk();
    if (c.read_first) {
      Url empty = config.GetJiraCredentials();
      EXPECT_EQ(empty.username + empty.password + empty.host, "");
      EXPECT_TRUE(empty.has_user) << "the password counts as given even when empty";
    }
    ASSERT_FALSE(config.SetJiraCredentials(c.url));
    EXPECT_EQ(ReadFile(SecretsPath()), c.want);
    EXPECT_EQ(LoadOk().GetJiraCredentials().host, c.url.host);
  }
}

// A domain saved as an address (the setup wizard takes one) is used as its
// host and port, and is kept in the file as it was written.
TEST_F(ConfigTest, ADomainSavedAsAnAddressIsReadAsItsHost) {
  WriteSettings("");
  const std::string text = "[jira]\ndomain = https://acme.atlassian.net:8443/\n";
  WriteFile(SecretsPath(), text);
  Config config = LoadOk();
  EXPECT_EQ(config.GetJiraCredentials().host, "acme.atlassian.net:8443");
  EXPECT_EQ(config.GetJiraDomainAsWritten(), "https://acme.atlassian.net:8443/");
  EXPECT_EQ(ReadFile(SecretsPath()), text);
}

// `deployment` of `jira` is read only when the file has it: reading a file
// without it adds nothing, and saving the credentials keeps it as written.
TEST_F(ConfigTest, JiraDeployment) {
  WriteSettings("");
  const struct {
    const char* secrets;
    const char* deployment;  // as the Url holds it
    Deployment want;
    bool unknown;
  } cases[] = {
      {"[jira]\ndomain = x.example\n", "", Deployment::kCloud, false},
      {"[jira]\ndeployment = cloud\n", "cloud", Deployment::kCloud, false},
      {"[jira]\ndeployment = datacenter\n", "datacenter", Deployment::kDataCenter, false},
      {"[jira]\ndeployment = DataCenter\n", "DataCenter", Deployment::kCloud, true},
      {"[jira]\ndeployment = server\n", "server", Deployment::kCloud, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secrets);
    WriteFile(SecretsPath(), c.secrets);
    Config config = LoadOk();
    const Url url = config.GetJiraCredentials();
    EXPECT_EQ(url.deployment, c.deployment);
    auto [deployment, err] = JiraDeployment(url);
    EXPECT_EQ(deployment, c.want);
    if (c.unknown) {
      EXPECT_EQ(err.Text(),
                std::string("auth.cfg, section [jira], key deployment: unknown value \"") +
                    c.deployment + "\" (cloud or datacenter)");
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    // A save of other keys (what the setup wizard does) keeps the file's
    // own lines and adds no deployment.
    Url changed = url;
    changed.host = "y.example";
    ASSERT_FALSE(config.SetJiraCredentials(changed));
    const std::string saved = ReadFile(SecretsPath());
    EXPECT_EQ(saved.find("deployment") != std::string::npos, *c.deployment != '\0') << saved;
    EXPECT_EQ(LoadOk().GetJiraCredentials().deployment, c.deployment);
  }
}

// Both files are saved on top of what other processes saved meanwhile.
TEST_F(ConfigTest, SavesKeepWhatOtherProcessesSaved) {
  WriteSettings("[settings]\ntickets = file\n");
  WriteFile(SecretsPath(), "[jira]\ndomain = old.example\n");
  Config config = LoadOk();
  EXPECT_EQ(config.GetJiraCredentials().host, "old.example");
  // Another process adds a ticket and keeps a note beside the credentials.
  WriteFile(SettingsPath(), "[settings]\ntickets = file\n\n[tickets]\nT-1 = theirs\n");
  WriteFile(SecretsPath(), "[jira]\ndomain = old.example\nnote = theirs\n");

  ASSERT_FALSE(config.SetTicketManagerValue("jira"));
  EXPECT_EQ(ReadFile(SettingsPath()), "[settings]\ntickets = jira\n\n[tickets]\nT-1 = theirs\n");
  ASSERT_FALSE(config.SetJiraCredentials({"https", "me", "t0k", true, "new.example", "/"}));
  EXPECT_EQ(ReadFile(SecretsPath()),
            "[jira]\ndomain = new.example\nnote   = theirs\nuser   = me\ntoken  = t0k\n");
}

TEST_F(ConfigTest, FailedSavesAreReturnedAndTheDocumentKeepsTheChange) {
  Config loaded = LoadOk();
  Config config(loaded.ConfigFile(), tmp_.Sub("gone/zorvo.cfg"), loaded.SecretsFile(),
                tmp_.Sub("gone/auth.cfg"));
  EXPECT_TRUE(config.SetTicketManagerValue("jira"));
  EXPECT_EQ(config.GetTicketManagerValue(), "jira");
  EXPECT_EQ(loaded.GetTicketManagerValue(), "jira") << "copies share the documents";
  EXPECT_TRUE(config.SetJiraCredentials({"https", "u", "t", true, "h", "/"}));
  EXPECT_EQ(config.GetJiraCredentials().password, "t");

  // A value the file format cannot keep is refused and not saved.
  auto err = config.SetTicketManagerValue("x\"\"\"`\ny`\nz");
  EXPECT_TRUE(err);
  EXPECT_EQ(config.GetTicketManagerValue(), "jira");
}

TEST_F(ConfigTest, UnreadableSettingsAreNeverRewritten) {
  const std::string broken = "[settings\ntickets=jira\n";
  WriteSettings(broken);
  auto [config, err] = TryLoadConfig();
  EXPECT_EQ(err.Text(), "unclosed section: [settings");
  EXPECT_EQ(ReadFile(SettingsPath()), broken);

  // Same for the secrets file.
  WriteSettings("");
  WriteFile(SecretsPath(), "user\n");
  auto [config2, err2] = TryLoadConfig();
  // The faulty line is not quoted: it may hold the token.
  EXPECT_EQ(err2.Text(), "key-value delimiter not found in auth.cfg");
  EXPECT_EQ(ReadFile(SecretsPath()), "user\n");
}

TEST_F(ConfigTest, LoadConfigEndsTheProcessOnFailure) {
  const std::string broken = "[settings\ntickets=jira\n";
  WriteSettings(broken);
  EXPECT_EXIT(LoadConfig(), ::testing::ExitedWithCode(1),
              HasSubstr(" ERROR failed loading config error=\"unclosed section: [settings\"\n"));
  EXPECT_EQ(ReadFile(SettingsPath()), broken);

  testing::ScopedEnv xdg("XDG_CONFIG_HOME", "relative");
  EXPECT_EXIT(LoadConfig(), ::testing::ExitedWithCode(1),
              HasSubstr("failed loading config error=\"path in $XDG_CONFIG_HOME is relative\""));
}

// Several processes load the configuration (rewriting it when it is not in
// the writer's form) while others edit and save it. Every load must see the
// whole file, and no entry may ever be lost.
TEST_F(ConfigTest, ConcurrentLoadersAndSaversKeepEveryEntry) {
  constexpr int kTickets = 30, kLoaders = 4, kWriters = 2, kRounds = 120;
  std::string handwritten = "[settings]\ntickets=jira\n[tickets]\n";
  for (int i = 0; i < kTickets; ++i) {
    handwritten += "T-" + std::to_string(i) + "=Title " + std::to_string(i) + "\n";
  }
  WriteSettings(handwritten);
  auto intact = [&](ini::Document& doc) {
    if (doc.Value("settings", "tickets") != "jira") return false;
    auto entries = doc.Entries("tickets");
    if (entries.size() != kTickets) return false;
    for (int i = 0; i < kTickets; ++i) {
      if (entries[i].first != "T-" + std::to_string(i) ||
          entries[i].second != "Title " + std::to_string(i)) {
        return false;
      }
    }
    return true;
  };

  std::vector<pid_t> children;
  for (int p = 0; p < kLoaders + kWriters; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid > 0) {
      children.push_back(pid);
      continue;
    }
    int status = 0;
    for (int r = 0; r < kRounds && status == 0; ++r) {
      if (p < kLoaders) {
        auto [config, err] = TryLoadConfig();
        if (err)
          status = 2;
        else if (!intact(*config.ConfigFile()))
          status = 3;
      } else if (r % 2 == 0) {
        // A hand edit, put in place whole as an editor does.
        const std::string tmp = SettingsPath() + ".edit" + std::to_string(p);
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (f == nullptr) {
          status = 4;
          break;
        }
        std::fputs(handwritten.c_str(), f);
        std::fclose(f);
        if (std::rename(tmp.c_str(), SettingsPath().c_str()) != 0) status = 5;
      } else {
        auto [doc, err] = ini::Document::Load(SettingsPath());
        if (err || !intact(*doc)) {
          status = 6;
          break;
        }
        if (doc->Set("stress", "writer" + std::to_string(p), std::to_string(r))) status = 7;
        if (doc->Save(SettingsPath())) status = 8;
      }
    }
    ::_exit(status);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 load failed, 3/6 entries lost, others: file errors";
  }
  auto [doc, err] = ini::Document::Load(SettingsPath());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(intact(*doc)) << ReadFile(SettingsPath());
}

}  // namespace
}  // namespace zorvo::config
