// How the command line names a timer (TIMER), tried in this order: its
// position in the interface's list (a decimal number from 1 to the number of
// timers, in the order of Repository::ListIds without the archived ones,
// archive.h; `unarchive` reads it among every timer), a prefix of its identifier
// of at least 4 hexadecimal digits (of the canonical form, or of that form
// without its dashes; so "ABC-1" is never an identifier), or a ticket key
// (any letter case) held by exactly one timer. A word that is both a prefix
// of one timer's identifier and the key of another names both.
#ifndef ZORVO_TIMER_DESIGNATOR_H_
#define ZORVO_TIMER_DESIGNATOR_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "timer/repository.h"

namespace zorvo::timer {

// The short form of an identifier shown to users: its first 8 hex digits.
std::string ShortId(const Id& id);

// Resolves `word` against `listed` (the timers in the interface's order),
// reading the assigned tickets from `repo` only when the word could be a
// key. A word that names no timer is the error `no timer "WORD"; the timers
// are:` and one line per timer (position, short identifier, ticket key or
// "-"); one that names several, `"WORD" names more than one timer:` and the
// matching ones. At most 20 lines are listed, then "and N more". Outside
// text in the message is made printable.
std::pair<Id, base::Error> ResolveTimer(std::string_view word, const std::vector<Id>& listed,
                                        Repository& repo);

// The timers of `ids` that `word` names by a prefix of the identifier or by a
// ticket key, as ResolveTimer reads them (positions aside), in their order.
std::vector<Id> TimersNamed(std::string_view word, const std::vector<Id>& ids, Repository& repo);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_DESIGNATOR_H_
