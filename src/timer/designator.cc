#include "timer/designator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>

#include "base/printable.h"
#include "base/uuid.h"

namespace zorvo::timer {
namespace {

// An error lists at most this many candidates; a long list would bury the
// message.
constexpr std::size_t kMaxListed = 20;
constexpr std::size_t kMinPrefixDigits = 4;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// The position a word of decimal digits names, or 0.
std::size_t Position(std::string_view word, std::size_t count) {
  if (word.empty() || word.front() == '0') return 0;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size()) return 0;
  return n <= count ? n : 0;
}

// Whether `word` is a prefix of the identifier's canonical form, or of that
// form without its dashes, with at least four hex digits. Dashes elsewhere
// do not make an identifier, so a key such as "ABC-1" is never read as one.
bool IsIdPrefix(std::string_view word, const std::string& canonical) {
  std::size_t digits = 0;
  for (char c : word) digits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
  if (digits < kMinPrefixDigits) return false;
  std::string plain;
  for (char c : canonical) {
    if (c != '-') plain += c;
  }
  const auto starts = [&](const std::string& form) {
    return word.size() <= form.size() &&
           EqualNoCase(word, std::string_view(form).substr(0, word.size()));
  };
  return starts(canonical) || starts(plain);
}

// Whether `word` names the timer by a prefix of its identifier or by its key.
bool Names(std::string_view word, const Id& id, Repository& repo) {
  return IsIdPrefix(word, base::FormatUuid(id)) ||
         (!word.empty() && EqualNoCase(repo.GetAssigned(id).Key, word));
}

struct Candidate {
  std::size_t position;  // from 1
  Id id;
};

std::string Listing(const std::vector<Candidate>& candidates, Repository& repo) {
  std::string out;
  for (std::size_t i = 0; i < candidates.size() && i < kMaxListed; ++i) {
    const std::string key = repo.GetAssigned(candidates[i].id).Key;
    out += fmt::format("\n{:>4}  {}  {}", candidates[i].position, ShortId(candidates[i].id),
                       key.empty() ? "-" : base::Printable(key));
  }
  if (candidates.size() > kMaxListed) {
    out += fmt::format("\n      and {} more", candidates.size() - kMaxListed);
  }
  return out;
}

}  // namespace

std::string ShortId(const Id& id) { return base::FormatUuid(id).substr(0, 8); }

std::pair<Id, base::Error> ResolveTimer(std::string_view word, const std::vector<Id>& listed,
                                        Repository& repo) {
  const std::string shown = base::Printable(word);
  if (listed.empty())
    return {base::kNilUuid,
            base::Error(fmt::format("no timer \"{}\": there are no timers", shown))};
  if (const std::size_t at = Position(word, listed.size()); at != 0) {
    return {listed[at - 1], base::Error()};
  }

  // A prefix of one timer's identifier and the key of another are both
  // candidates: picking either would act on a timer the user may not mean.
  std::vector<Candidate> matches;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (Names(word, listed[i], repo)) matches.push_back({i + 1, listed[i]});
  }
  if (matches.size() == 1) return {matches.front().id, base::Error()};
  if (matches.empty()) {
    std::vector<Candidate> all;
    for (std::size_t i = 0; i < listed.size(); ++i) all.push_back({i + 1, listed[i]});
    return {base::kNilUuid, base::Error(fmt::format("no timer \"{}\"; the timers are:{}", shown,
                                                    Listing(all, repo)))};
  }
  return {base::kNilUuid, base::Error(fmt::format("\"{}\" names more than one timer:{}", shown,
                                                  Listing(matches, repo)))};
}

std::vector<Id> TimersNamed(std::string_view word, const std::vector<Id>& ids, Repository& repo) {
  std::vector<Id> named;
  for (const Id& id : ids) {
    if (Names(word, id, repo)) named.push_back(id);
  }
  return named;
}

}  // namespace zorvo::timer
