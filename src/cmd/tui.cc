#include "cmd/tui.h"

namespace zorvo::cmd {

base::Error Tui::Run(const Context&) {
  return base::Error("the terminal interface is not built yet");
}

}  // namespace zorvo::cmd
