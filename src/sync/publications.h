// The file of a device's publications in the sync folder,
// "zorvo-<device>.publications": its journal's settled records (published or
// failed), each written again when it changes (the row that took a booked
// day's time off its timer noted later), so that every device's journal
// knows what every device booked. Plain UTF-8 text, fields separated by
// tabs, the first line "zorvo-publications", the version and the device:
//
//   <record> <timer> <revision> <stretch> <kept row> <at> <outcome> <origin>
//   <unanswered> <resends> <seconds> <worked> <ticket key> <ticket title>
//   <started> <comment> <error> <worklog> <site> <day> <mark error> <check>
//
// - record: the record's number in its device's journal.
// - timer: as in the changes file; revision, stretch and kept row: the
//   changes they name, "<device>/<seq>", or "-".
// - at: microseconds since the Unix epoch; outcome, origin: 0, 1, 2 as the
//   journal numbers them; unanswered: 0 or 1; resends: "<device>/<record>"
//   or "-".
// - the texts escaped as in the changes file; the check as there.
#ifndef ZORVO_SYNC_PUBLICATIONS_H_
#define ZORVO_SYNC_PUBLICATIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/uuid.h"
#include "journal/journal.h"
#include "sync/changes.h"

namespace zorvo::sync {

inline constexpr int kPublicationsVersion = 1;

// A journal record as the folder holds it: the rows and records it names
// are changes and records of devices, not numbers of one database.
struct SharedRecord {
  std::int64_t id = 0;
  base::Uuid timer{};
  std::optional<Ref> revision, stretch, kept, resends;
  journal::Record record;  // its other fields; Id, Timer, the rows and Resends unused
};

std::string PublicationsFileName(const base::Uuid& device);
std::optional<base::Uuid> DeviceOfPublicationsFileName(std::string_view name);
std::string PublicationsHeaderLine(const base::Uuid& device);
std::pair<std::pair<base::Uuid, int>, base::Error> ReadPublicationsHeader(std::string_view line);

std::string EncodePublication(const SharedRecord& r);
std::pair<SharedRecord, base::Error> DecodePublication(std::string_view line);

}  // namespace zorvo::sync

#endif  // ZORVO_SYNC_PUBLICATIONS_H_
