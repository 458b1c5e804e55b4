// `zorvo config` run as a process over real files in a temp configuration
// area: the listing, one value, a saved value (the file's other keys kept,
// auth.cfg private), a refused value (nothing written), and the token never
// shown.
#include "cmd/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/testing.h"

namespace zorvo::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr char kToken[] = "Tok3nN3verSh0wn";

// Both files in the writer's form, so that loading them rewrites nothing.
const std::string kSettings =
    "[settings]\n"
    "tickets = file\n"
    "\n"
    "[tickets]\n"
    "ABC-1 = Fix the login\n"
    "\n"
    "[extra]\n"
    "theirs = kept\n";
const std::string kSecrets = std::string(
                                 "[jira]\n"
                                 "domain     = acme.atlassian.net\n"
                                 "user       = me@acme.example\n"
                                 "token      = ") +
                             kToken +
                             "\n"
                             "deployment = cloud\n"
                             "note       = NoteN3verSh0wn\n";

class ConfigCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first run makes the configuration area and both files.
    ASSERT_EQ(Zorvo({"config"}).exit_status, 0);
    WriteFile(SettingsPath(), kSettings);
    WriteFile(SecretsPath(), kSecrets);
  }

  std::string Dir() const { return home_.Sub("config/zulvizorvo"); }
  std::string SettingsPath() const { return Dir() + "/zorvo.cfg"; }
  std::string SecretsPath() const { return Dir() + "/auth.cfg"; }

  testing::ProcessResult Zorvo(const std::vector<std::string>& args) const {
    auto r = testing::Run(testing::ZorvoBinary(), args,
                          {{"HOME", home_.path()},
                           {"XDG_CONFIG_HOME", home_.Sub("config")},
                           {"XDG_STATE_HOME", home_.Sub("state")}});
    EXPECT_THAT(r.out, Not(HasSubstr(kToken)));
    EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
    EXPECT_THAT(r.out, Not(HasSubstr("NoteN3verSh0wn")));
    return r;
  }

  TempDir home_;
};

TEST_F(ConfigCommandTest, ListsBothFilesWithoutTheirSecrets) {
  auto r = Zorvo({"config"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "zorvo.cfg settings.tickets = file\n"
            "zorvo.cfg tickets.ABC-1 = Fix the login\n"
            "zorvo.cfg extra.theirs = kept\n"
            "auth.cfg jira.domain = acme.atlassian.net\n"
            "auth.cfg jira.user = me@acme.example\n"
            "auth.cfg jira.token = (set)\n"
            "auth.cfg jira.deployment = cloud\n"
            "auth.cfg jira.note = (set)\n");
  EXPECT_EQ(r.err, "");

  WriteFile(SecretsPath(), "[jira]\ndomain = d.example\ntoken  = \n");
  r = Zorvo({"config"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("auth.cfg jira.token = (not set)\n"));
  EXPECT_EQ(ReadFile(SecretsPath()), "[jira]\ndomain = d.example\ntoken  = \n")
      << "listing writes nothing";
}

TEST_F(ConfigCommandTest, OneValue) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a part of standard error; empty: none
  } cases[] = {
      {{"config", "settings.tickets"}, 0, "file\n", ""},
      {{"config", "jira.domain"}, 0, "acme.atlassian.net\n", ""},
      {{"config", "jira.deployment"}, 0, "cloud\n", ""},
      {{"config", "jira.token"}, 0, "(set)\n", ""},
      // Keys the program does not set here are shown when a file holds them;
      // auth.cfg keeps their values to itself.
      {{"config", "tickets.ABC-1"}, 0, "Fix the login\n", ""},
      {{"config", "jira.note"}, 0, "(set)\n", ""},
      {{"config", "publish.round"},
       1,
       "",
       "zorvo: error: config: publish.round is not set in "
       "zorvo.cfg\n"},
      {{"config", "jira.colour"},
       1,
       "",
       "zorvo: error: config: unknown key \"jira.colour\" (the "
       "keys are settings.tickets, publish.split, "},
      {{"config", "domain"}, 80, "", "zorvo: error: config: \"domain\" is not SECTION.KEY"},
      {{"config", "jira.user", "me", "you"}, 80, "", "zorvo: error: unexpected argument you\n"},
      {{"config", "--help"}, 0, "Usage: zorvo config [SECTION.KEY [VALUE]] [flags]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = Zorvo(c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    if (c.args.back() == "--help") {
      EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
  }
  EXPECT_EQ(ReadFile(SettingsPath()), kSettings);
  EXPECT_EQ(ReadFile(SecretsPath()), kSecrets);
}

// Each value is saved through the INI writer: the file's other keys stay
// where they were, a new key joins its section (a new section the end), and
// auth.cfg stays 0600. Nothing is printed, the token least of all.
TEST_F(ConfigCommandTest, SavedValues) {
  const struct {
    std::string name, value;
    bool secrets_file;
    std::string want;  // the whole file afterwards
  } cases[] = {
      {"settings.tickets", "jira", false,
       "[settings]\ntickets = jira\n\n[tickets]\nABC-1 = Fix the login\n\n"
       "[extra]\ntheirs = kept\n"},
      {"publish.round", "90", false,
       "[settings]\ntickets = file\n\n[tickets]\nABC-1 = Fix the login\n\n"
       "[extra]\ntheirs = kept\n\n[publish]\nround = 1h30m0s\n"},
      {"publish.split", "whole", false,
       "[settings]\ntickets = file\n\n[tickets]\nABC-1 = Fix the login\n\n"
       "[extra]\ntheirs = kept\n\n[publish]\nsplit = whole\n"},
      {"publish.round_mode", "down", false,
       "[settings]\ntickets = file\n\n[tickets]\nABC-1 = Fix the login\n\n"
       "[extra]\ntheirs = kept\n\n[publish]\nround_mode = down\n"},
      {"publish.minimum", "1m", false,
       "[settings]\ntickets = file\n\n[tickets]\nABC-1 = Fix the login\n\n"
       "[extra]\ntheirs = kept\n\n[publish]\nminimum = 1m0s\n"},
      {"jira.token", "N3wT0kenN3verSh0wn", true,
       "[jira]\ndomain     = acme.atlassian.net\nuser       = me@acme.example\n"
       "token      = N3wT0kenN3verSh0wn\ndeployment = cloud\nnote       = NoteN3verSh0wn\n"},
      {"jira.deployment", "datacenter", true,
       std::string("[jira]\ndomain     = acme.atlassian.net\nuser       = me@acme.example\n"
                   "token      = ") +
           kToken + "\ndeployment = datacenter\nnote       = NoteN3verSh0wn\n"},
      // An address is stored as its host and port.
      {"jira.domain", "https://jira.example:8443/secure/", true,
       std::string("[jira]\ndomain     = jira.example:8443\nuser       = me@acme.example\n"
                   "token      = ") +
           kToken + "\ndeployment = cloud\nnote       = NoteN3verSh0wn\n"},
      {"jira.user", "you@acme.example", true,
       std::string("[jira]\ndomain     = acme.atlassian.net\nuser       = you@acme.example\n"
                   "token      = ") +
           kToken + "\ndeployment = cloud\nnote       = NoteN3verSh0wn\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.value);
    WriteFile(SettingsPath(), kSettings);
    WriteFile(SecretsPath(), kSecrets);
    ASSERT_EQ(testing::Mode(SecretsPath()), 0600);
    auto r = Zorvo({"config", c.name, c.value});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(c.value)));
    EXPECT_EQ(ReadFile(c.secrets_file ? SecretsPath() : SettingsPath()), c.want);
    EXPECT_EQ(ReadFile(c.secrets_file ? SettingsPath() : SecretsPath()),
              c.secrets_file ? kSettings : kSecrets);
    EXPECT_EQ(testing::Mode(SecretsPath()), 0600);
  }

  // What was saved is what is read back.
  ASSERT_EQ(Zorvo({"config", "jira.domain", "https://acme.atlassian.net/"}).exit_status, 0);
  auto r = Zorvo({"config", "jira.domain"});
  EXPECT_EQ(r.out, "acme.atlassian.net\n");
  ASSERT_EQ(Zorvo({"config", "jira.token", "N3wT0kenN3verSh0wn"}).exit_status, 0);
  r = Zorvo({"config", "jira.token"});
  EXPECT_EQ(r.out, "(set)\n");
}

// A refused value is an error naming the file, the section and the key, and
// neither file changes.
TEST_F(ConfigCommandTest, RefusedValuesWriteNothing) {
  const struct {
    std::string name, value;
    std::string err;  // a part of standard error
  } cases[] = {
      {"settings.tickets", "github",
       "zorvo: error: zorvo.cfg, section [settings], key tickets: unknown value \"github\" "
       "(jira or file)\n"},
      {"jira.deployment", "server", "auth.cfg, section [jira], key deployment: unknown value"},
      {"publish.split", "week", "zorvo.cfg, section [publish], key split: unknown value"},
      {"publish.round_mode", "ceiling", "zorvo.cfg, section [publish], key round_mode:"},
      {"publish.round", "0", "zorvo.cfg, section [publish], key round: \"0\" is not a positive"},
      {"publish.minimum", "soon", "zorvo.cfg, section [publish], key minimum: time: invalid"},
      {"jira.domain", "ftp://acme.example/", "auth.cfg, section [jira], key domain:"},
      {"jira.domain", "https://me:Tok3nN3verSh0wn@acme.example/",
       "auth.cfg, section [jira], key domain: user information in front of the host"},
      {"jira.token", "two\nlines", "auth.cfg, section [jira], key token: the value holds a line"},
      {"tickets.ABC-1", "Another title", "zorvo: error: config: unknown key \"tickets.ABC-1\""},
      {"jira.colour", "red", "zorvo: error: config: unknown key \"jira.colour\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.value);
    auto r = Zorvo({"config", c.name, c.value});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_EQ(ReadFile(SettingsPath()), kSettings);
    EXPECT_EQ(ReadFile(SecretsPath()), kSecrets);
  }
}

}  // namespace
}  // namespace zorvo::cmd
