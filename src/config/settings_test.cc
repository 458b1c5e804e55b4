#include "config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zorvo::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(SettingsTest, EveryKeyIsFoundInItsFile) {
  struct Case {
    std::string section, key, file;
  };
  const Case cases[] = {
      {"settings", "tickets", "zorvo.cfg"}, {"publish", "split", "zorvo.cfg"},
      {"publish", "round", "zorvo.cfg"},    {"publish", "round_mode", "zorvo.cfg"},
      {"publish", "minimum", "zorvo.cfg"},  {"sync", "folder", "zorvo.cfg"},
      {"sync", "after_write", "zorvo.cfg"}, {"jira", "domain", "auth.cfg"},
      {"jira", "user", "auth.cfg"},         {"jira", "token", "auth.cfg"},
      {"jira", "deployment", "auth.cfg"},
  };
  EXPECT_EQ(Settings().size(), std::size(cases));
  for (const Case& c : cases) {
    const Setting* s = FindSetting(c.section, c.key);
    ASSERT_NE(s, nullptr) << c.section << "." << c.key;
    EXPECT_EQ(FileOf(*s), c.file) << c.section << "." << c.key;
  }
  for (auto [section, key] : {std::pair{"jira", "tickets"},
                              {"settings", "domain"},
                              {"publish", "Round"},
                              {"tickets", "ABC-1"},
                              {"", "token"}}) {
    EXPECT_EQ(FindSetting(section, key), nullptr) << section << "." << key;
  }
}

TEST(SettingsTest, CheckedValues) {
  struct Case {
    std::string section, key, value;
    std::string stored;  // empty: refused
    std::string error;   // a part of the refusal
  };
  const Case cases[] = {
      {"settings", "tickets", "jira", "jira", ""},
      {"settings", "tickets", "file", "file", ""},
      {"settings", "tickets", "Jira", "",
       "zorvo.cfg, section [settings], key tickets: unknown "
       "value \"Jira\" (jira or file)"},
      {"settings", "tickets", "", "", "unknown value \"\""},
      {"jira", "deployment", "datacenter", "datacenter", ""},
      {"jira", "deployment", "server", "",
       "auth.cfg, section [jira], key deployment: unknown "
       "value \"server\" (cloud or datacenter)"},
      {"publish", "split", "day", "day", ""},
      {"publish", "split", "whole", "whole", ""},
      {"publish", "split", "week", "", "(day or whole)"},
      {"publish", "round_mode", "nearest", "nearest", ""},
      {"publish", "round_mode", "ceil", "", "(up, nearest or down)"},
      // Durations as `zorvo set` reads them, stored in their shown form.
      {"publish", "round", "15m", "15m0s", ""},
      {"publish", "round", "90", "1h30m0s", ""},
      {"publish", "round", "1h 30m", "1h30m0s", ""},
      {"publish", "minimum", "1s", "1s", ""},
      {"publish", "minimum", "0", "",
       "zorvo.cfg, section [publish], key minimum: \"0\" is not "
       "a positive duration"},
      {"publish", "round", "-5m", "", "not a positive duration"},
      {"publish", "round", "", "", "not a positive duration"},
      {"publish", "round", "1.5s", "", "not a whole number of seconds"},
      {"publish", "round", "5x", "",
       "zorvo.cfg, section [publish], key round: time: unknown "
       "unit \"x\" in duration \"5x\""},
      // The domain: host[:port], an address reduced to it.
      {"jira", "domain", "acme.atlassian.net", "acme.atlassian.net", ""},
      {"jira", "domain", "https://acme.atlassian.net/", "acme.atlassian.net", ""},
      {"jira", "domain", " http://jira.example:8443/secure/Dashboard.jspa?x=1 ",
       "jira.example:8443", ""},
      {"jira", "domain", "acme.atlassian.net/", "acme.atlassian.net", ""},
      {"jira", "domain", "[::1]:8080", "[::1]:8080", ""},
      {"jira", "domain", "", "", "auth.cfg, section [jira], key domain: \"\": no host name given"},
      {"jira", "domain", "https:///x", "", "no host name given"},
      {"jira", "domain", "ftp://acme.example", "", "is not a site address"},
      {"jira", "domain", "acme.example:0", "", "bad port"},
      {"jira", "domain", "acme.example:http", "", "bad port"},
      {"jira", "domain", "acme example", "", "not a host name"},
      {"jira", "domain", "https://me:s3cr3t@acme.example/", "",
       "user information in front of the host"},
      {"jira", "user", "me@acme.example", "me@acme.example", ""},
      {"jira", "user", "", "", ""},
      {"jira", "user", "a\nb", "", "line break"},
      {"jira", "token", "s3cr3t", "s3cr3t", ""},
      {"jira", "token", "s3cr3t\n", "",
       "auth.cfg, section [jira], key token: the value holds a "
       "line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "." + c.key + " = " + c.value);
    const Setting* s = FindSetting(c.section, c.key);
    ASSERT_NE(s, nullptr);
    auto [stored, err] = CheckSetting(*s, c.value);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(stored, c.stored);
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Text(), HasSubstr(c.error));
      if (c.key == "token" || c.key == "domain") {
        EXPECT_THAT(err.Text(), Not(HasSubstr("s3cr3t"))) << "a secret is never repeated";
      }
    }
  }
}

TEST(SettingsTest, SiteHost) {
  const std::pair<std::string, std::string> cases[] = {
      {"acme.atlassian.net", "acme.atlassian.net"},
      {"https://acme.atlassian.net/", "acme.atlassian.net"},
      {"HTTPS://acme.atlassian.net", "acme.atlassian.net"},
      {"https://jira.example:8443/jira/", "jira.example:8443"},
      {"acme.atlassian.net/", "acme.atlassian.net"},
      {" acme.atlassian.net\t", "acme.atlassian.net"},
      {"jira.example:8443", "jira.example:8443"},
      {"[::1]:8443", "[::1]:8443"},
      {"", ""},
      // Left for the site's own checks to refuse with their messages.
      {"user:tok@acme.example", "user:tok@acme.example"},
      {"acme example", "acme example"},
  };
  for (const auto& [domain, host] : cases) EXPECT_EQ(SiteHost(domain), host) << domain;
}

}  // namespace
}  // namespace zorvo::config
