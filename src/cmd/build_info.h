// What the build recorded about itself (see CMakeLists.txt). Each text is
// empty when the build did not set it.
#ifndef ZORVO_CMD_BUILD_INFO_H_
#define ZORVO_CMD_BUILD_INFO_H_

namespace zorvo::cmd::build {

// Set by the build (-DZORVO_VERSION=..., the configure time).
extern const char kVersion[];
extern const char kBuildDate[];
// Metadata of the git checkout the program was built from.
extern const char kMetaVersion[];  // `git describe` of a v* tag, else the project version
extern const char kMetaCommit[];
extern const char kMetaCommitDate[];

}  // namespace zorvo::cmd::build

#endif  // ZORVO_CMD_BUILD_INFO_H_
