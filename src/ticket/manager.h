// The operation sets of a ticket source. Callers hold a Manager and ask at run
// time for the adding abilities, AppendManager first.
#ifndef ZORVO_TICKET_MANAGER_H_
#define ZORVO_TICKET_MANAGER_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ticket/ticket.h"

namespace zorvo::ticket {

// Returned (this very value) by a source that does not know a key.
inline const base::Error NotFound{"Ticket not found"};

class AppendManager;
class CreateManager;

// Thread-safe: Search and Add are called from background jobs while the
// interface thread uses the same source.
class Manager {
 public:
  virtual ~Manager() = default;
  // The ticket with that key, or an empty ticket and NotFound.
  virtual std::pair<Ticket, base::Error> Get(std::string_view key) = 0;
  // The tickets matching the query, in the source's own sense.
  virtual std::pair<std::vector<Ticket>, base::Error> Search(std::string_view query) = 0;

  // Optional abilities; null when absent.
  virtual AppendManager* AsAppend() { return nullptr; }
  virtual CreateManager* AsCreate() { return nullptr; }
};

// A source that makes the key itself from a title.
class AppendManager : public virtual Manager {
 public:
  virtual std::pair<Ticket, base::Error> Add(std::string_view title) = 0;
  AppendManager* AsAppend() override { return this; }
};

// A source that stores a whole ticket as given.
class CreateManager : public virtual Manager {
 public:
  virtual std::pair<Ticket, base::Error> Add(const Ticket& ticket) = 0;
  CreateManager* AsCreate() override { return this; }
};

}  // namespace zorvo::ticket

#endif  // ZORVO_TICKET_MANAGER_H_
