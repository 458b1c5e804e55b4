// The ticket record shared by the whole program: a key (a Jira issue key, or
// an entry name in the ticket file) and a title. Both empty means "no ticket".
// A plain value; nothing ties a copy to its source.
#ifndef ZORVO_TICKET_TICKET_H_
#define ZORVO_TICKET_TICKET_H_

#include <string>

namespace zorvo::ticket {

struct Ticket {
  std::string Key;
  std::string Title;

  bool Empty() const { return Key.empty() && Title.empty(); }
  friend bool operator==(const Ticket&, const Ticket&) = default;
};

}  // namespace zorvo::ticket

#endif  // ZORVO_TICKET_TICKET_H_
