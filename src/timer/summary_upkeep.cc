#include "timer/summary_upkeep.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/uuid.h"
#include "timer/log_row.h"
#include "timer/queries.h"

namespace zorvo::timer {
namespace {

// The columns of kSummarySql: the first row's id and created_at, then the
// newest row's.
constexpr int kNewestRow = 2;

// The statement of `sql` in `slot`, prepared on first use.
std::pair<sqlite::Statement*, base::Error> prepared(sqlite::Connection& db, sqlite::Statement& slot,
                                                    const char* sql) {
  if (!slot) {
    auto [stmt, err] = db.Prepare(sql);
    if (err) return {nullptr, err};
    slot = std::move(stmt);
  }
  return {&slot, base::Error()};
}

}  // namespace

void SummaryUpkeep::Enable(bool enabled) {
  enabled_ = enabled;
  if (!enabled) summary_.reset();
}

std::optional<DatabaseStamp> SummaryUpkeep::stampNow(NewestRow* newest) {
  auto [stmt, err] = prepared(db_, newest_row_query_, kNewestRowSql);
  if (err) return std::nullopt;
  sqlite::ResetOnExit reset(stmt);
  auto [row, step_err] = stmt->Step();
  if (step_err) return std::nullopt;
  DatabaseStamp stamp;
  if (row) {
    RawRow raw;
    stmt->Columns(0, kLogColumnCount, raw.columns.data());
    stamp.max_row = stmt->ColumnInt64(kIdColumn);
    stamp.newest_hash = RowHash(raw);
    if (newest != nullptr && raw[kUuidColumn].type == sqlite::Type::kText) {
      newest->uuid = std::string(raw[kUuidColumn].text);
      newest->ok = !ReadEvent(*stmt, kEventTypeColumn, newest->event);
    }
  }
  // The header of the file, read under the lock that this transaction
  // holds: no other connection can commit until it ends.
  const auto header = db_.FileHeader();
  if (!header) return std::nullopt;
  const unsigned char* h = header->data();
  auto be32 = [&](int at) {
    return std::uint32_t{h[at]} << 24 | std::uint32_t{h[at + 1]} << 16 |
           std::uint32_t{h[at + 2]} << 8 | std::uint32_t{h[at + 3]};
  };
  // In WAL mode (versions 2) the change counter does not follow the commits.
  if (h[18] != 1 || h[19] != 1) return std::nullopt;
  stamp.change_counter = be32(24);
  // The page count in the header is valid when written with the counter.
  if (be32(92) != stamp.change_counter) return std::nullopt;
  stamp.pages = be32(28);
  struct stat st;
  if (::stat(db_path_.c_str(), &st) != 0) return std::nullopt;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modified_sec = st.st_mtim.tv_sec;
  stamp.modified_nsec = st.st_mtim.tv_nsec;
  return stamp;
}

std::optional<Summary> SummaryUpkeep::build(const DatabaseStamp& stamp) {
  auto [stmt, err] = prepared(db_, summary_query_, kSummarySql);
  if (err) return std::nullopt;
  sqlite::ResetOnExit reset(stmt);
  Summary summary;
  summary.stamp = stamp;
  const base::Uuid random = base::NewRandomUuid();
  std::memcpy(&summary.lineage, random.data(), sizeof summary.lineage);
  for (;;) {
    auto [row, step_err] = stmt->Step();
    if (step_err) return std::nullopt;
    if (!row) break;
    // Only what the summary can place exactly as the queries do: a first
    // row with a whole number created_at, a canonical identifier, a newest
    // row that reads without error.
    if (stmt->ColumnType(1) != sqlite::Type::kInteger ||
        stmt->ColumnType(kNewestRow + kUuidColumn) != sqlite::Type::kText) {
      return std::nullopt;
    }
    SummaryEntry e;
    e.first_row = stmt->ColumnInt64(0);
    e.first_created = stmt->ColumnInt64(1);
    e.newest_row = stmt->ColumnInt64(kNewestRow + kIdColumn);
    e.uuid = std::string(stmt->ColumnText(kNewestRow + kUuidColumn));
    auto [id, id_err] = base::ParseUuid(e.uuid);
    if (id_err || base::FormatUuid(id) != e.uuid) return std::nullopt;
    e.id = id;
    if (ReadEvent(*stmt, kNewestRow + kEventTypeColumn, e.newest)) return std::nullopt;
    summary.entries.push_back(std::move(e));
  }
  summary.Sort();
  return summary;
}

const Summary* SummaryUpkeep::Obtain(std::int64_t version, bool may_build, TimerMemory& memory,
                                     bool confirm) {
  if (!enabled_) return nullptr;
  if (summary_ && (!confirm || Confirm(memory))) return &*summary_;
  if (missing_version_ == version) return nullptr;
  std::optional<Summary> got;
  if (auto stamp = stampNow()) {
    auto [loaded, err] = LoadSummary(SummaryPath());
    if (!err && loaded.stamp == *stamp) {
      got = std::move(loaded);
    } else if (!may_build) {
      return nullptr;
    } else if ((got = build(*stamp))) {
      // A summary that cannot be saved (a read-only directory) still serves
      // this process.
      if (base::Error serr = SaveSummary(SummaryPath(), *got)) {
        base::log::Debug("timer: summary not saved", {base::log::Err("error", serr)});
      }
    }
  }
  if (!got) {
    missing_version_ = version;
    return nullptr;
  }
  summary_ = std::move(got);
  // Taken in this transaction: as good as confirmed.
  confirmed_ = confirm;
  for (const SummaryEntry& e : summary_->entries) memory.insert_or_assign(e.uuid, e.newest.Timer);
  return &*summary_;
}

bool SummaryUpkeep::Current() {
  if (!summary_) return false;
  const std::optional<DatabaseStamp> now = stampNow();
  return now && *now == summary_->stamp;
}

bool SummaryUpkeep::Confirm(TimerMemory& memory) {
  if (!summary_) return false;
  const std::optional<DatabaseStamp> now = stampNow();
  if (now && *now == summary_->stamp) {
    confirmed_ = true;
    return true;
  }
  // The file is not in the state the summary names, and the snapshots it
  // put into the memory may be as wrong.
  summary_.reset();
  memory.clear();
  return false;
}

void SummaryUpkeep::Written(std::int64_t row, std::string_view uuid, const Id& id,
                            std::int64_t created, const Event& event) {
  if (!summary_) return;
  std::optional<Event> stored = AsStored(event, created);
  // A summary not compared with the file before this write may name another
  // state than the one the row was added to.
  if (!stored || !confirmed_) {
    summary_.reset();
    return;
  }
  pending_.push_back({row, std::string(uuid), id, created, std::move(*stored)});
}

void SummaryUpkeep::Committed(TimerMemory& memory) {
  std::vector<PendingRow> rows = std::move(pending_);
  pending_.clear();
  confirmed_ = false;
  if (!summary_ || rows.empty()) return;
  // The file must have changed by exactly this commit since the summary was
  // confirmed (each commit is followed by this call, whether it wrote one row
  // or, as a reset of a running timer or an added stretch, two), and the
  // newest row must be the last one written, holding what was written.
  std::optional<DatabaseStamp> now;
  NewestRow newest;
  if (!db_.Exec("BEGIN")) {
    now = stampNow(&newest);
    (void)db_.Exec("COMMIT");
  }
  Summary& summary = *summary_;
  const std::uint32_t expected = summary.stamp.change_counter + 1;
  const PendingRow& last = rows.back();
  if (!now || now->device != summary.stamp.device || now->inode != summary.stamp.inode ||
      now->change_counter != expected || now->max_row != last.row || !newest.ok ||
      newest.uuid != last.uuid || newest.event.Time != last.event.Time ||
      newest.event.EventType != last.event.EventType || newest.event.Timer != last.event.Timer) {
    summary_.reset();
    return;
  }
  for (const PendingRow& r : rows) {
    summary.Append(r.row, r.uuid, r.id, r.created, r.event);
    memory.insert_or_assign(r.uuid, r.event.Timer);
  }
  summary.stamp = *now;
  if (base::Error serr = SaveSummary(SummaryPath(), summary)) {
    base::log::Debug("timer: summary not saved", {base::log::Err("error", serr)});
  }
}

void SummaryUpkeep::RolledBack() {
  // A row written but not committed leaves the summary in doubt.
  if (!pending_.empty()) summary_.reset();
  pending_.clear();
  confirmed_ = false;
}

void SummaryUpkeep::AddCounters(std::vector<sqlite::StatementCounters>& out) const {
  if (summary_query_) out.push_back(summary_query_.Counters("Summary"));
  if (newest_row_query_) out.push_back(newest_row_query_.Counters("NewestRow"));
}

}  // namespace zorvo::timer
