// The timer store: every change of a timer appended as one row of the table
// `timers` in the SQLite file zorvo.db of the state directory (state_dir.h).
// Each row holds the whole snapshot after the change, so a timer's newest row
// is its state. Rows are never updated or deleted.
//
// One connection, opened once per process, with its statements prepared on
// first use and kept. Used from one thread at a time. Other processes may use
// the file at the same moment; SQLite's locks and a busy timeout of five
// seconds arbitrate.
#ifndef ZORVO_TIMER_SQLITE_REPOSITORY_H_
#define ZORVO_TIMER_SQLITE_REPOSITORY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "sqlite/db.h"
#include "timer/backdating.h"
#include "timer/log_row.h"
#include "timer/repository.h"
#include "timer/summary_upkeep.h"
#include "timer/undo.h"

namespace zorvo::timer {

class SqliteRepository final : public EditableRepository, public TraceableRepository {
 public:
  // Opens (creating when missing) the database file at `path`, applies the
  // embedded migrations and makes sure the indexes on (uuid, id) and on
  // created_at exist.
  // Fails with SQLite's or the migration runner's error.
  static std::pair<std::shared_ptr<SqliteRepository>, base::Error> Open(const std::string& path);

  base::Error Assign(const Id& id, const ticket::Ticket& ticket) override;
  base::Error Comment(const Id& id, std::string_view text) override;
  std::pair<timer::Timer, base::Error> Get(const Id& id) override;
  ticket::Ticket GetAssigned(const Id& id) override;
  std::string GetComment(const Id& id) override;
  // Never an error: an unreadable timer counts as the empty one.
  std::pair<base::Duration, base::Error> GetDuration(const Id& id) override;
  std::pair<std::vector<Event>, base::Error> GetEvents(const Id& id) override;
  std::pair<Stretch, base::Error> CurrentStretch(const Id& id) override;
  timer::State GetState(const Id& id) override;
  std::pair<std::vector<Id>, base::Error> ListIds() override;
  base::Error Reset(const Id& id) override;
  base::Error SetDuration(const Id& id, base::Duration d) override;
  base::Error Toggle(const Id& id) override;
  // One index entry: the largest id among the timer's rows.
  std::pair<std::int64_t, base::Error> Revision(const Id& id) override;

  // Start and stop only from the other state, for callers that name the
  // change they want (the command line): a start of a running timer and a
  // stop of a stopped one write nothing and return Unchanged (backdating.h
  // has these rules). With a moment
  // `at` the change is placed there rather than now: a start whose span
  // begins at `at`, or a stop that keeps the running span only up to `at`;
  // the row is still written now (its created_at is the moment of writing),
  // as reports place running time by its start. StartAt with a moment on a
  // running timer moves its span's start there (a start row of the running
  // timer). Such a change is refused with nothing written when `at` lies
  // after now, or would cross the timer's own previous start or stop
  // (StartFloor, or a running span's start for a stop); a change of its
  // comment or ticket written later does not limit it. Without a moment
  // they write what Toggle writes. The read and the write are one write
  // transaction, so that no change of another process slips between them.
  // Not inside a read scope.
  base::Error StartAt(const Id& id, std::optional<base::Time> at);
  base::Error StopAt(const Id& id, std::optional<base::Time> at);
  // What SwitchTo did: whether the target was left as it was (running, no
  // moment: Unchanged), the others it stopped, and on a refusal the timer
  // refused and whether that was the start.
  struct Switched {
    bool unchanged = false;
    std::vector<Id> stopped;
    std::optional<Id> failed;
    bool failed_start = false;
  };
  // StartAt of `target` and StopAt of each of `others` that is running, all
  // at the moment `at` (now without one), in one write transaction: all of
  // it is written or nothing (a refusal of any of them rolls back the rest).
  // An other that is no longer running is left as it is.
  std::pair<Switched, base::Error> SwitchTo(const Id& target, std::optional<base::Time> at,
                                            const std::vector<Id>& others);
  // Adds the finished stretch of work [from, to) to the timer, as if it had
  // been started at `from` and stopped at `to`: a start row and a stop row
  // written now, in one write transaction (a running timer is stopped now
  // before them and goes on running from now after them, its time kept).
  // Refused with nothing written as CheckStretch refuses.
  base::Error AddStretch(const Id& id, base::Time from, base::Time to);

  // The marks of undone changes (undo.h) that hold: those whose undo row
  // and undone row are rows of the marked timer, the undo row with the
  // marked moment and kind. Reads the file beside the database (one failed
  // open when it is missing) and one index entry per mark. Errors: the
  // file's (a link or a FIFO planted at its path is refused), a failed
  // statement.
  std::pair<std::vector<UndoMark>, base::Error> UndoMarks();
  // The marks of the file beside the database as written, none checked
  // (Holds checks one), for a reader that needs only some of them.
  std::pair<std::vector<UndoMark>, base::Error> WrittenUndoMarks();
  // Whether the mark holds, as UndoMarks checks: two index entries.
  std::pair<bool, base::Error> Holds(const UndoMark& mark);

  // A change taken back by Undo: the timer, the rows of the change and
  // their events (newest first: more than one where one command wrote
  // several), and the undo row.
  struct TakenBack {
    Id timer{};
    std::vector<std::int64_t> rows;
    std::vector<Event> changes;
    std::int64_t undo_row = 0;
  };
  // Whether a change (the timer, its row, the row's event, and the stretch
  // of work the row belongs to: the number of the timer's reset before it,
  // 0 when none) may be taken back; the refusal otherwise.
  using UndoCheck = std::function<base::Error(const Id&, std::int64_t, const Event&, std::int64_t)>;
  // Takes back the newest change of `timer`, or with nullopt the newest
  // change of any timer that `counts` accepts, that is neither an undo nor
  // undone already: appends the snapshot the timer had before that change
  // (a row of UndoKind's kind) and marks the pairs in the file beside the
  // database before the row commits, one write transaction in all. A change
  // is the timer's newest row together with the rows just before it that
  // one command wrote with it (within a second, nothing else written
  // between them): a moved end, an added stretch, a reset of a running
  // timer. Refused with nothing written: "nothing to undo" (or "nothing to
  // undo for <short id>"), `check`'s refusal of one of the rows, "row <n>
  // cannot be read: <why>" for a change the store cannot read. Not inside a
  // read scope.
  std::pair<TakenBack, base::Error> Undo(const std::optional<Id>& timer,
                                         const std::function<bool(const Id&)>& counts,
                                         const UndoCheck& check);

  // Reading the log in row order, for reports and exports. These work on row
  // numbers, which only this store has, so they are not part of Repository.
  // A visitor returns false to stop the reading early (not an error).
  using RowVisitor = std::function<bool(const LogRow&)>;

  // A row number from which on every row created at or after `t` lies (as
  // the created_at column reads: whole seconds, milliseconds or text): the
  // smallest id whose created_at is at or after `t`, found through the
  // index on created_at; 0 (every row) for moments before 1938, where
  // milliseconds and text could read as anything; INT64_MAX when no row
  // qualifies. Rows after it may still have been created before `t`.
  std::pair<std::int64_t, base::Error> FirstRowFrom(base::Time t);
  // Every row with an id of at least `row`, in row order, unreadable ones
  // included (with their error). A failed step ends the reading with its error.
  base::Error EachRowFrom(std::int64_t row, const RowVisitor& visit);
  // Every timer's newest row below row number `row`, one per timer in the
  // order of the identifiers' texts; timers without such a row are left out.
  // Reads one index entry and one row per timer, or, with the summary, only
  // the timers written to from `row` on.
  base::Error EachTimerBefore(std::int64_t row, const RowVisitor& visit);
  // The timer's newest row below row number `row`, if any, to `visit`; one
  // index entry.
  base::Error TimerRowBefore(const Id& id, std::int64_t row, const RowVisitor& visit);
  // The timer's newest snapshot below row number `row`; nullopt when it has
  // no row there. Fails like Get on a row that cannot be read.
  std::pair<std::optional<timer::Timer>, base::Error> GetBefore(const Id& id, std::int64_t row);

  // Where the log stands in the open read scope, for a reader that saves
  // what it made of the rows and goes on from there later
  // (report/checkpoint.h): the lineage of the timers' summary (summary.h:
  // the same lineage at a later state says that only this program's own
  // rows were appended since) and the newest row. nullopt outside a read
  // scope, while the database is busy, and without a summary of the file's
  // present state (turned off, a database in WAL mode, a table a summary
  // cannot stand for); the summary is made when missing.
  struct LogPosition {
    std::uint64_t lineage = 0;
    std::int64_t newest_row = 0;    // 0 for an empty table
    std::uint64_t newest_hash = 0;  // RowHash of that row
  };
  std::optional<LogPosition> Position();
  // RowHash (summary.h) of row number `row` as stored; nullopt when the
  // table has no such row. One index entry.
  std::pair<std::optional<std::uint64_t>, base::Error> RowHashAt(std::int64_t row);

  // Holds one read transaction for its scope, so that a series of reads sees
  // one state of the file and takes its lock once. Only reads may run inside.
  class ReadScope {
   public:
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    friend class SqliteRepository;
    explicit ReadScope(SqliteRepository* repo) : repo_(repo) {}
    SqliteRepository* repo_;  // null when the transaction could not start
  };
  // Takes the read lock at once, waiting at most one busy timeout for it.
  // When the database stays busy (another connection holds it), the reads of
  // the scope do not wait again: they answer from the store's memory of the
  // timers (an unknown timer fails with the busy error) until the scope ends,
  // and Busy() says so. While the database is found busy, the next scopes
  // wait only briefly, so that a screen redrawn every second stays usable.
  [[nodiscard]] ReadScope Read();
  std::shared_ptr<void> HoldRead() override;
  // SQLite's data_version of this connection (one pragma, no page read).
  std::int64_t ChangedElsewhere() override;

  // Holds one write transaction for its scope, so that the changes of a
  // command that writes several rows (a stop of every running timer) commit
  // together, with one wait for the disk. Each
  // change inside answers as it would alone; one that fails writes nothing,
  // the others stay. Commit ends the transaction and says whether the
  // changes are in the file; a scope left without it commits, the outcome
  // unknown to the caller. Not inside a read scope. Without the write lock
  // (busy past the timeout) each change commits on its own.
  class WriteScope {
   public:
    ~WriteScope() { (void)Commit(); }
    WriteScope(WriteScope&& other) noexcept : repo_(std::exchange(other.repo_, nullptr)) {}
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    base::Error Commit();

   private:
    friend class SqliteRepository;
    explicit WriteScope(SqliteRepository* repo) : repo_(repo) {}
    SqliteRepository* repo_;  // null when no transaction is held
  };
  [[nodiscard]] WriteScope Write();

  // For a round of sync: attaches the SQLite file at `path` (made when
  // missing, mode 0600; never through a link) to this connection as the
  // schema `sync`, whose tables the statements of Sql() may then read and
  // write. Run outside any read or write.
  base::Error AttachSync(const std::string& path);
  // The connection, for statements on the attached schema; the store's own
  // table is written only through the operations above.
  sqlite::Connection& Sql() { return db_; }
  // Runs `body` in one write transaction: the rows it appends with
  // AppendMade and what it writes to the attached schema commit together or
  // not at all. An error from `body` rolls everything back.
  base::Error InOneWrite(const std::function<base::Error()>& body) {
    return inWriteTransaction(nullptr, body);
  }
  // Inside InOneWrite: appends a row made elsewhere, at its own moment
  // (event.Time); the new row's number.
  std::pair<std::int64_t, base::Error> AppendMade(const Id& id, const Event& event);
  base::Error Busy() override { return busy_; }

  // How long an operation waits for a lock that another connection holds
  // (5000 ms unless set; tests shorten it), and how many such waits began.
  void SetBusyTimeout(std::chrono::milliseconds limit);
  int BusyWaits() const { return db_.BusyWaits(); }

  // Caps SQLite's page cache of this connection at `pages` pages (SQLite's
  // default is about 2 MiB). For a reader that passes over the file once, as
  // `status` does, a small cache keeps memory flat at any size of file and
  // spares the page faults of filling memory that is never read again.
  base::Error SetPageCache(int pages);

  // Counters of the statements prepared so far, to check what the queries
  // cost: a full scan of a table shows in fullscan_steps.
  using StatementCounters = sqlite::StatementCounters;
  std::vector<StatementCounters> Counters() const;

  const std::string& Path() const { return path_; }

  // The timers' summary (summary.h) kept in the file SummaryPath(): ListIds,
  // Get and EachTimerBefore answer from it while the database is in the
  // state it was taken from, and this store's own writes bring it up to
  // date (summary_upkeep.h). On by default; tests of the queries themselves
  // turn it off.
  void UseSummary(bool enabled) { summary_.Enable(enabled); }
  std::string SummaryPath() const { return summary_.SummaryPath(); }

 private:
  SqliteRepository(sqlite::Connection db, std::string path)
      : db_(std::move(db)), path_(std::move(path)), summary_(db_, path_) {}

  // The prepared statements, by the index of their text in kStatements.
  enum StatementId {
    kListIds,
    kGet,
    kGetEvents,
    kInsert,
    kBegin,
    kCommit,
    kDataVersion,
    kFirstRowFrom,
    kRowsFrom,
    kTimersBefore,
    kGetBefore,
    kRevision,
    kBeginImmediate,
    kTimerBefore,
    kStretch,
    kRowMark,
    kTimerRowsDesc,
    kRowsDesc,
    kResetBefore,
    kStatementCount
  };
  std::pair<sqlite::Statement*, base::Error> statement(StatementId which);

  base::Error migrate();
  // Appends the timer's row, written now or, with `created`, at that moment
  // (Unix seconds).
  base::Error store(const Id& id, const Event& event, std::optional<std::int64_t> created = {});
  // The "stop" event of a running timer, its span counted up to `at`.
  base::Error stop(const Id& id, const timer::Timer& running, base::Time at);
  // The "start" event of a stopped timer, its span beginning at `at`.
  base::Error start(const Id& id, const timer::Timer& stopped, base::Time at);
  // StartAt (from kStopped) and StopAt (from kRunning): the write
  // transaction around changeChecked, which reads the newest row and writes
  // the change when the rules of backdating.h allow it.
  base::Error changeFrom(const Id& id, timer::State from, std::optional<base::Time> at);
  // `body` in one write transaction (BEGIN IMMEDIATE), committed when it
  // succeeds and rolled back otherwise, the timer's memory and the summary
  // kept right either way.
  // Right after the write lock is taken: the summary held compared with the
  // file, or one taken from its file when none is held.
  void confirmSummary();
  // Without a timer (`id` null: the body chooses it), a failure forgets
  // every timer's memory.
  base::Error inWriteTransaction(const Id* id, const std::function<base::Error()>& body);
  // The valid marks among `marks` (UndoMarks).
  std::pair<std::vector<UndoMark>, base::Error> validMarks(std::vector<UndoMark> marks);
  // The newest change Undo may take back (no rows: none) and the snapshot
  // before it, among the rows of `timer`, or of every timer `counts` takes.
  struct UndoTarget {
    Id timer{};
    std::vector<std::int64_t> rows;  // newest first; none: nothing to undo
    std::vector<Event> changes;      // the rows' events
    Timer before;
  };
  std::pair<UndoTarget, base::Error> undoTarget(const std::optional<Id>& timer,
                                                const std::function<bool(const Id&)>& counts,
                                                const std::vector<UndoMark>& marks);
  // The timer's rows after its newest reset, whether taken back or not.
  std::pair<Stretch, base::Error> stretchAfterReset(const Id& id);
  // The number of the timer's newest reset below `row`; 0 when none.
  std::pair<std::int64_t, base::Error> stretchOf(const Id& id, std::int64_t row);
  // `write` given the timer's newest snapshot (the empty timer without
  // rows), read and written in one write transaction, so that no change of
  // another process slips between the read and the row: the changes of the
  // operation set (Toggle, Reset, Comment, Assign, SetDuration). Inside a
  // read scope, read through Get and written after it, as the scope allows
  // no write lock.
  base::Error withNewest(const Id& id, const std::function<base::Error(const Timer&)>& write);
  // The timer's newest row, read now (not from the memory of the timers);
  // nullopt when it has none.
  std::pair<std::optional<Event>, base::Error> newestRow(const Id& id);
  // All rows of the timer, oldest first, read now.
  std::pair<std::vector<Event>, base::Error> eventsOf(const Id& id);
  base::Error changeChecked(const Id& id, timer::State from, std::optional<base::Time> at);

  // Makes the cache agree with the file: drops it when another connection
  // has committed since the last look (PRAGMA data_version). False when that
  // cannot be told; the cache is then not used. The cache is kept when the
  // database is busy (see busy_), in a read scope or outside one.
  bool refreshCache();

  // Makes summary_ hold the summary of the file's present state, in a read
  // scope of its own when none is open and once data_version was looked at
  // (SummaryUpkeep::Obtain; with `confirm`, one already held is compared
  // with the file again). False when there is none (also while the
  // database is busy).
  bool haveSummary(bool may_build = true, bool confirm = false);

  sqlite::Connection db_;
  std::string path_;
  sqlite::Statement statements_[kStatementCount];

  // The newest snapshot of each timer read so far. A redraw reads every
  // listed timer at least once a second; while nothing was written, the
  // snapshots come from here. Our own writes drop their timer's entry; other
  // connections' commits change data_version and drop everything. Running
  // times are computed from the snapshot at each use, so a cached snapshot
  // shows exactly what a fresh read would.
  TimerMemory cache_;
  std::int64_t cache_version_ = -1;
  int read_depth_ = 0;            // open read scopes
  bool version_checked_ = false;  // data_version looked at in the open scope
  // Set when the last look (a read scope's, or a read outside one) found the
  // database busy; the open scope then reads only from the cache, and a read
  // outside a scope fails at once with it.
  base::Error busy_;
  std::chrono::milliseconds busy_timeout_{5000};

  // The summary of the timers, valid for the state of the file that
  // cache_version_ stands for plus this connection's commits since.
  SummaryUpkeep summary_;
  bool in_write_transaction_ = false;
  bool in_write_scope_ = false;  // the transaction is a WriteScope's
};

// A page cache for a command that reads what it needs once (see
// SetPageCache): large enough for the inner pages of the table and its
// indexes, small enough to cost nothing to fill.
inline constexpr int kOnePassCachePages = 50;

// Opens the store at its place in the state directory (DatabasePath).
std::pair<std::shared_ptr<SqliteRepository>, base::Error> NewSqliteRepository();

// NewSqliteRepository. Held by callers as a Repository; `status` also uses
// its read scope.
std::pair<std::shared_ptr<SqliteRepository>, base::Error> InitTimerRepository(
    const config::Config& cfg);
// InitTimerRepository, ending the process on failure with an error record
// whose message is the error's text and exit status 1: the one place of the
// store that ends the process; everything else returns its error.
std::shared_ptr<SqliteRepository> InitTimerRepositoryOrQuit(const config::Config& cfg);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_SQLITE_REPOSITORY_H_
