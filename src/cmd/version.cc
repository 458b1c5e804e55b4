/*
 * Collects the build constants into a BuildInfo and turns that into a two-part report. The report
 * is composed as label, tab and value lines, then AlignColumns sets the spacing. Version::Run
 * writes the finished text to standard output in one call.
 */
#include "cmd/version.h"

#include <unistd.h>

#include "cmd/build_info.h"
#include "cmd/output.h"
#include "fs/write_all.h"

namespace zorvo::cmd {
namespace {

std::string compilerName() {
#if defined(__clang__)
  return "clang++";
#elif defined(__GNUC__)
  return "g++";
#else
  return "unknown";
#endif
}

std::string toolchainVersion() {
#if defined(__VERSION__)
  std::string v = __VERSION__;
#else
  std::string v = "unknown";
#endif
  // __cplusplus holds year and month, so 202002 / 100 is 2020, and 2020 % 100 gives "C++20".
  return v + ", C++" + std::to_string(__cplusplus / 100 % 100);
}

std::string platform() {
#if defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  std::string arch = "amd64";
#elif defined(__aarch64__)
  std::string arch = "arm64";
#elif defined(__i386__)
  std::string arch = "386";
#elif defined(__arm__)
  std::string arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  std::string arch = "riscv64";
#else
  std::string arch = "unknown";
#endif
  return os + "/" + arch;
}

}  // namespace

// Leaves commit and commitDate empty, so VersionReport takes both from the metadata fields.
BuildInfo CurrentBuildInfo() {
  BuildInfo info;
  info.version = build::kVersion;
  info.buildDate = build::kBuildDate;
  info.metaVersion = build::kMetaVersion;
  info.metaCommit = build::kMetaCommit;
  info.metaCommitDate = build::kMetaCommitDate;
  return info;
}

std::string VersionReport(const BuildInfo& in) {
  std::string version = in.version;
  // An explicit version wins over the metadata version; "(devel)" appears only when both are
  // empty.
  if (version.empty()) version = in.metaVersion.empty() ? "(devel)" : in.metaVersion;
  const std::string commit = in.commit.empty() ? in.metaCommit : in.commit;
  const std::string commit_date = in.commitDate.empty() ? in.metaCommitDate : in.commitDate;

  std::string text = "Version:\t" + version + "\n";
  // At most ten characters are kept; a shorter commit such as "abc" stays whole.
  if (!commit.empty()) text += "Commit:\t" + commit.substr(0, 10) + "\n";
  if (!commit_date.empty()) text += "Commit Date:\t" + commit_date + "\n";
  if (!in.buildDate.empty()) text += "Build Date:\t" + in.buildDate + "\n";
  // The blank line splits the report into two groups, each aligned to its own widest label.
  text += "\n";
  text += "Compiler:\t" + compilerName() + "\n";
  text += "Toolchain Version:\t" + toolchainVersion() + "\n";
  text += "Platform:\t" + platform() + "\n";
  return AlignColumns(text);
}

base::Error Version::Run() {
  return base::Wrap("write version report: ",
                    fs::WriteAll(STDOUT_FILENO, VersionReport(CurrentBuildInfo())));
}

}  // namespace zorvo::cmd
