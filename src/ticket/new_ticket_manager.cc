// Kept apart from the Jira source so that linking the source alone does not
// pull in the configuration.
#include "ticket/file_manager.h"
#include "ticket/jira.h"

namespace zorvo::ticket {

std::shared_ptr<Manager> NewTicketManager(const config::Config& cfg) {
  if (cfg.GetTicketManagerValue() == "jira") {
    return std::make_shared<Jira>(cfg.GetJiraCredentials());
  }
  return NewFileManager(cfg.ConfigFile(), cfg.ConfigPath());
}

}  // namespace zorvo::ticket
