// How the command line names a timer (TIMER): its position in the
// interface's list (1 is the first, the order of Repository::ListIds), a
// prefix of its identifier of at least 4 hexadecimal digits (the dashes of
// the canonical form may be left out), or a ticket key (any letter case)
// held by exactly one timer.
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
// key. A word that names no timer, or more than one, is an error whose text
// names the word and, on further lines, the candidates (position, short
// identifier, ticket key): every timer when none matched, the matching ones
// when several did.
std::pair<Id, base::Error> ResolveTimer(std::string_view word, const std::vector<Id>& listed,
                                        Repository& repo);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_DESIGNATOR_H_
