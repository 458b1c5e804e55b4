/*
 * Writes and reads the lines of a device's publications file. EncodePublication joins a record's
 * numbers, references and escaped texts with tabs and adds the check; DecodePublication goes the
 * other way, testing the check first, then the count of fields, then each field. The two share no
 * table of fields, so their order has to be changed in both together. File names, header, escaping
 * and check come from the text helpers, called here with this file's own suffix and first word.
 */
#include "sync/publications.h"

#include <fmt/format.h>

#include <vector>

namespace zorvo::sync {
namespace {

constexpr std::string_view kSuffix = ".publications";
constexpr std::string_view kMagic = "zorvo-publications";
// Twelve numbers, flags and references and nine texts; a new field changes this count and the
// indexes in DecodePublication.
constexpr std::size_t kFields = 21;  // before the check

std::string ref(const std::optional<Ref>& r) { return r ? text::FormatRef(*r) : "-"; }

}  // namespace

std::string PublicationsFileName(const base::Uuid& device) {
  return "zorvo-" + base::FormatUuid(device) + std::string(kSuffix);
}

std::optional<base::Uuid> DeviceOfPublicationsFileName(std::string_view name) {
  return text::DeviceOfName(name, kSuffix);
}

std::string PublicationsHeaderLine(const base::Uuid& device) {
  return fmt::format("{}\t{}\t{}\n", kMagic, kPublicationsVersion, base::FormatUuid(device));
}

std::pair<std::pair<base::Uuid, int>, base::Error> ReadPublicationsHeader(std::string_view line) {
  return text::ReadHeader(line, kMagic, kPublicationsVersion);
}

std::string EncodePublication(const SharedRecord& s) {
  const journal::Record& r = s.record;
  const auto at = std::chrono::duration_cast<std::chrono::microseconds>(r.At.time_since_epoch());
  // The order is the one DecodePublication reads as f[0] to f[11].
  std::string line = fmt::format(
      "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", s.id, base::FormatUuid(s.timer),
      ref(s.revision), ref(s.stretch), ref(s.kept), at.count(), static_cast<int>(r.Outcome),
      static_cast<int>(r.Origin), r.Unanswered ? 1 : 0, ref(s.resends), r.Seconds, r.Worked);
  // The same order as `texts` in DecodePublication. Escaping keeps a tab or line break in a
  // comment from splitting the line.
  for (const std::string* t : {&r.TicketKey, &r.TicketTitle, &r.Started, &r.Comment, &r.Error,
                               &r.WorklogId, &r.Site, &r.Day, &r.MarkError}) {
    line += '\t';
    line += text::Escape(*t);
  }
  return text::WithCheck(std::move(line));
}

std::pair<SharedRecord, base::Error> DecodePublication(std::string_view line) {
  SharedRecord s;
  auto [body, cerr] = text::Checked(line);
  if (cerr) return {s, cerr};
  const std::vector<std::string_view> f = text::Fields(body);
  if (f.size() != kFields) {
    // One more on both sides, for the check that Checked has already taken off.
    return {s, base::Error(fmt::format("{} fields where {} belong", f.size() + 1, kFields + 1))};
  }
  // The record goes back as far as it was filled, so a caller must look at the error before using
  // it.
  auto bad = [&](std::string_view what) {
    return std::pair<SharedRecord, base::Error>{s, base::Error(fmt::format("bad {}", what))};
  };
  std::optional<std::int64_t> id = text::Natural(f[0]);
  if (!id || *id <= 0) return bad("record number");
  s.id = *id;
  auto [timer, terr] = base::ParseUuid(f[1]);
  if (terr) return bad("timer");
  s.timer = timer;
  // Fields 2 to 4; "-" leaves the reference empty, while any other text that does not parse
  // refuses the line.
  std::optional<Ref>* refs[] = {&s.revision, &s.stretch, &s.kept};
  for (int i = 0; i < 3; ++i) {
    if (f[2 + i] == "-") continue;
    *refs[i] = text::ParseRef(f[2 + i]);
    if (!*refs[i]) return bad("change named");
  }
  journal::Record& r = s.record;
  // The sign is taken off before Natural and put back after: "-5" becomes 5 and then 5
  // microseconds before the epoch.
  const bool negative = f[5].starts_with('-');
  std::optional<std::int64_t> at = text::Natural(negative ? f[5].substr(1) : f[5]);
  if (!at) return bad("moment");
  r.At = base::Time(std::chrono::microseconds(negative ? -*at : *at));
  std::optional<std::int64_t> outcome = text::Natural(f[6]);
  std::optional<std::int64_t> origin = text::Natural(f[7]);
  // The range is tested before the casts, so no number outside 0 to 2 becomes an Outcome or
  // Origin.
  if (!outcome || *outcome > 2 || !origin || *origin > 2) return bad("outcome or origin");
  r.Outcome = static_cast<journal::Outcome>(*outcome);
  r.Origin = static_cast<journal::Origin>(*origin);
  if (f[8] != "0" && f[8] != "1") return bad("unanswered");
  r.Unanswered = f[8] == "1";
  if (f[9] != "-") {
    s.resends = text::ParseRef(f[9]);
    if (!s.resends) return bad("record re-sent");
  }
  std::optional<std::int64_t> seconds = text::Natural(f[10]);
  std::optional<std::int64_t> worked = text::Natural(f[11]);
  if (!seconds || !worked) return bad("seconds");
  r.Seconds = *seconds;
  r.Worked = *worked;
  std::string* texts[] = {&r.TicketKey, &r.TicketTitle, &r.Started, &r.Comment,  &r.Error,
                          &r.WorklogId, &r.Site,        &r.Day,     &r.MarkError};
  // Texts lie in f[12] to f[20], the last of the 21 fields.
  for (int i = 0; i < 9; ++i) {
    std::optional<std::string> t = text::Unescape(f[12 + i]);
    if (!t) return bad("escape in a text");
    *texts[i] = std::move(*t);
  }
  return {std::move(s), base::Error()};
}

}  // namespace zorvo::sync
