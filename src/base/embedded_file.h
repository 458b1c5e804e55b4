// A file compiled into the program (see zorvo_embed in CMakeLists.txt).
#ifndef ZORVO_BASE_EMBEDDED_FILE_H_
#define ZORVO_BASE_EMBEDDED_FILE_H_

#include <string_view>
#include <vector>

namespace zorvo::base {

struct EmbeddedFile {
  std::string_view name;      // file name without directory
  std::string_view contents;  // exact bytes
};

}  // namespace zorvo::base

#endif  // ZORVO_BASE_EMBEDDED_FILE_H_
