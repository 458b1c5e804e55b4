#include "cmd/status.h"

namespace zorvo::cmd {

base::Error Status::Run(const Context&) {
  return base::Error("the status command is not built yet");
}

}  // namespace zorvo::cmd
