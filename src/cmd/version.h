// The version report behind --version.
#ifndef ZORVO_CMD_VERSION_H_
#define ZORVO_CMD_VERSION_H_

#include <string>

#include "base/error.h"

namespace zorvo::cmd {

struct BuildInfo {
  std::string version;     // empty: metadata version, else "(devel)"
  std::string commit;      // empty: metadata commit, if any
  std::string commitDate;  // empty: metadata commit date, if any
  std::string buildDate;
  std::string metaVersion;
  std::string metaCommit;
  std::string metaCommitDate;
};

// The values this binary was built with.
BuildInfo CurrentBuildInfo();

// The whole report for the given build values.
std::string VersionReport(const BuildInfo& info);

struct Version {
  // Writes the report to standard output; returns the write's error.
  base::Error Run();
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_VERSION_H_
