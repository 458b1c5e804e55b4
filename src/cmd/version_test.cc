/*
 * Checks VersionReport by cutting its text at the first blank line. The build-value group is
 * compared exactly for several BuildInfo inputs, while the compiler-dependent group is checked
 * only for its shape.
 */
#include "cmd/version.h"

#include <gtest/gtest.h>

namespace zorvo::cmd {
namespace {

// The second group depends on the compiler; the first is what the build gave.
std::string firstGroup(const std::string& report) {
  // The + 1 keeps the last line's own newline and drops the blank line's. Without a blank line,
  // npos + 1 wraps to 0 and the result is empty.
  return report.substr(0, report.find("\n\n") + 1);
}
std::string secondGroup(const std::string& report) {
  return report.substr(report.find("\n\n") + 2);
}

TEST(VersionReportTest, FirstGroup) {
  struct Case {
    const char* name;
    BuildInfo info;
    const char* want;
  } cases[] = {
      {"bare build", {}, "Version: (devel)\n"},
      {"all set, widest label aligns the block",
       {.version = "1.2.0",
        .buildDate = "2025-05-01T09:30:00Z",
        .metaCommit = "0123456789abcdef0123456789abcdef01234567",
        .metaCommitDate = "2025-04-30T18:00:00+02:00"},
       "Version:     1.2.0\n"
       "Commit:      0123456789\n"
       "Commit Date: 2025-04-30T18:00:00+02:00\n"
       "Build Date:  2025-05-01T09:30:00Z\n"},
      {"metadata version when none was set",
       {.metaVersion = "v0.3.0-4-gabc", .metaCommit = "abc"},
       "Version: v0.3.0-4-gabc\nCommit:  abc\n"},
      {"build values win over metadata",
       {.version = "2.0", .commit = "fedcba9876543210", .metaVersion = "v1", .metaCommit = "aaaa"},
       "Version: 2.0\nCommit:  fedcba9876\n"},
      {"build date alone", {.buildDate = "today"}, "Version:    (devel)\nBuild Date: today\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(firstGroup(VersionReport(c.info)), c.want) << c.name;
}

TEST(VersionReportTest, SecondGroupIsAlignedOnItsOwn) {
  const std::string second = secondGroup(VersionReport({.version = "1"}));
  // Three lines, values starting in one column, the platform as os/arch.
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text ended by a newline counts as a line, so an unterminated tail would be missed.
  for (size_t nl; (nl = second.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(second.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 3u) << second;
  EXPECT_EQ(lines[0].rfind("Compiler:", 0), 0u);
  EXPECT_EQ(lines[2].rfind("Platform:", 0), 0u);
  const size_t col = lines[0].find_first_not_of(' ', lines[0].find(':') + 1);
  for (const auto& l : lines) EXPECT_EQ(l.find_first_not_of(' ', l.find(':') + 1), col) << l;
  // Rules out a leftover tab: the search would stop on the tab itself, and the character before it
  // would be the colon.
  EXPECT_EQ(lines[0][col - 1], ' ');
  EXPECT_NE(lines[2].find("linux/"), std::string::npos);
}

}  // namespace
}  // namespace zorvo::cmd
