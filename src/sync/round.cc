#include "sync/round.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "fs/file.h"
#include "fs/write_all.h"
#include "journal/journal.h"
#include "sync/changes.h"
#include "sync/git.h"
#include "sync/publications.h"
#include "timer/archive.h"
#include "timer/log_row.h"
#include "timer/state_dir.h"
#include "timer/undo.h"

namespace zorvo::sync {
namespace {

using timer::SqliteRepository;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS sync.device (id TEXT NOT NULL);"
    // How far each other device's file was read: its last change added (or
    // skipped) and the byte after that change's line.
    "CREATE TABLE IF NOT EXISTS sync.peers (device TEXT PRIMARY KEY, seq INTEGER NOT NULL,"
    " offset INTEGER NOT NULL);"
    // The rows that are no change of this device's own: each the change of
    // another device (or, in a copy, the change it stands for).
    "CREATE TABLE IF NOT EXISTS sync.made (row INTEGER PRIMARY KEY, device TEXT NOT NULL,"
    " seq INTEGER NOT NULL);"
    // A change has more than one row once its branch moved to a copy: the
    // newest is the one that stands for it.
    "CREATE INDEX IF NOT EXISTS sync.made_ref ON made (device, seq);"
    // Timers that are copies: what their branch's rows held more than the copy.
    "CREATE TABLE IF NOT EXISTS sync.copies (timer TEXT PRIMARY KEY, offset INTEGER NOT NULL);"
    // Every row up to `row` was looked at, and this device's own changes among
    // them were written to its file, the last one being `seq`.
    "CREATE TABLE IF NOT EXISTS sync.exported (row INTEGER NOT NULL, seq INTEGER NOT NULL);"
    // This device's journal records written to its publications file, and
    // whether with the row that took their day off the timer.
    "CREATE TABLE IF NOT EXISTS sync.pubs_out (id INTEGER PRIMARY KEY, kept INTEGER NOT NULL);"
    // Other devices' records added to this journal, as its records.
    "CREATE TABLE IF NOT EXISTS sync.pubs_in (device TEXT NOT NULL, id INTEGER NOT NULL,"
    " local INTEGER NOT NULL, kept INTEGER NOT NULL, PRIMARY KEY (device, id));"
    "CREATE TABLE IF NOT EXISTS sync.pub_peers (device TEXT PRIMARY KEY, offset INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync.meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    // Changes of other devices that added no row here: another row stands
    // for them.
    "CREATE TABLE IF NOT EXISTS sync.aliases (device TEXT NOT NULL, seq INTEGER NOT NULL,"
    " row INTEGER NOT NULL, PRIMARY KEY (device, seq));"
    // The archive: as this device's file was at the end of the last round,
    // the latest line of any device for each timer, and how far each other
    // device's archive file was read.
    "CREATE TABLE IF NOT EXISTS sync.archive_known (timer TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS sync.archive_latest (timer TEXT PRIMARY KEY, at INTEGER NOT NULL,"
    " device TEXT NOT NULL, archived INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync.archive_peers (device TEXT PRIMARY KEY,"
    " offset INTEGER NOT NULL);";

// What this device's changes may fill in memory before they are written.
constexpr std::size_t kWriteChunk = std::size_t{4} << 20;

// A device's archive file: its name's end, first word and version.
constexpr std::string_view kArchiveSuffix = ".archive";
constexpr std::string_view kArchiveMagic = "zorvo-archive";
constexpr int kArchiveVersion = 1;
std::string archiveFileName(const base::Uuid& device) {
  return "zorvo-" + base::FormatUuid(device) + std::string(kArchiveSuffix);
}
std::optional<base::Uuid> deviceOfArchiveFileName(std::string_view name) {
  return text::DeviceOfName(name, kArchiveSuffix);
}

// The largest remainder of another device's file read in one round.
constexpr off_t kMaxRead = off_t{1} << 30;

std::string errnoText() { return std::strerror(errno); }

std::uint64_t fnv64(std::string_view bytes, std::uint64_t h) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The identifier of the copy that holds the branch beginning with `first`.
base::Uuid copyId(const base::Uuid& timer, const Ref& first) {
  const std::string text =
      fmt::format("{}:{}/{}", base::FormatUuid(timer), base::FormatUuid(first.device), first.seq);
  const std::uint64_t a = fnv64(text, 14695981039346656037ull);
  const std::uint64_t b = fnv64(text, a ^ 0x9e3779b97f4a7c15ull);
  base::Uuid id{};
  for (int i = 0; i < 8; ++i) {
    id[i] = static_cast<unsigned char>(a >> (8 * i));
    id[8 + i] = static_cast<unsigned char>(b >> (8 * i));
  }
  id[6] = static_cast<unsigned char>(0x80 | (id[6] & 0x0f));
  id[8] = static_cast<unsigned char>(0x80 | (id[8] & 0x3f));
  return id;
}

class Round {
 public:
  Round(SqliteRepository& repo, std::string folder) : repo_(repo), folder_(std::move(folder)) {}

  std::pair<RoundResult, base::Error> Run() {
    if (base::Error err = checkFolder()) return {result_, err};
    const std::string state = SyncStatePath(repo_.Path());
    auto [lock, lock_err] = fs::LockBeside(state, std::chrono::seconds(30));
    if (lock_err) return {result_, lock_err};
    if (base::Error err = repo_.AttachSync(state)) {
      return {result_, base::Error(fmt::format("{}: {}", state, err.Text()))};
    }
    if (base::Error err = prepareState()) {
      return {result_, base::Error(fmt::format("{}: {}", state, err.Text()))};
    }
    result_.device = self_;
    if (base::Error err = exportOwn()) return {result_, err};
    if (base::Error err = exportPublications()) return {result_, err};
    // Carried by git: this device's file committed and the others' merged
    // in before they are read, the result pushed after. When git fails (no
    // network, a refused push), what the folder holds is still read, and
    // the next round catches up.
    base::Error git_err;
    result_.git = GitCarries(folder_);
    if (result_.git) {
      git_err = GitBefore(folder_, ownFiles(), base::FormatUuid(self_));
    }
    base::Error err = importPeers();
    // The records name rows: they are read after the rows they name.
    if (base::Error perr = importPublications(); perr && !err) err = perr;
    if (base::Error aerr = syncArchive(); aerr && !err) err = aerr;
    if (result_.git && !git_err) git_err = GitAfter(folder_, ownFiles(), base::FormatUuid(self_));
    if (err) return {result_, err};
    if (git_err) return {result_, base::Error(fmt::format("{}: {}", folder_, git_err.Text()))};
    return {result_, base::Error()};
  }

 private:
  // This device's files in the folder.
  std::vector<std::string> ownFiles() const {
    return {folder_ + "/" + ChangesFileName(self_), folder_ + "/" + PublicationsFileName(self_),
            folder_ + "/" + archiveFileName(self_)};
  }

  base::Error checkFolder() {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) {
      return base::Error(fmt::format("sync folder {}: {}", folder_, errnoText()));
    }
    if (!S_ISDIR(st.st_mode)) {
      return base::Error(fmt::format("sync folder {}: not a directory", folder_));
    }
    if (::access(folder_.c_str(), W_OK | X_OK) != 0) {
      return base::Error(
          fmt::format("sync folder {}: cannot be written: {}", folder_, errnoText()));
    }
    return base::Error();
  }

  sqlite::Statement* stmt(std::string_view sql, base::Error& err) {
    auto it = stmts_.find(std::string(sql));
    if (it == stmts_.end()) {
      auto [s, perr] = repo_.Sql().Prepare(sql);
      if (perr) {
        err = perr;
        return nullptr;
      }
      it = stmts_.emplace(std::string(sql), std::move(s)).first;
    }
    it->second.Reset();
    return &it->second;
  }

  base::Error prepareState() {
    // This device's identifier, when it was made already.
    const auto known = [&]() -> std::pair<bool, base::Error> {
      base::Error err;
      sqlite::Statement* get = stmt("SELECT id FROM sync.device", err);
      if (!get) return {false, err};
      auto [row, serr] = get->Step();
      if (serr || !row) {
        get->Reset();
        return {false, serr};
      }
      auto [id, perr] = base::ParseUuid(get->ColumnText(0));
      get->Reset();
      if (perr) return {false, base::Error("this device's identifier cannot be read")};
      self_ = id;
      return {true, base::Error()};
    };
    // After the first round there is nothing to write, and nothing is
    // written: a write transaction over the two files costs SQLite a
    // super-journal (made, synced with its directory, deleted: three waits
    // for the disk) even when it changes nothing. The schema's statements
    // write only what is missing.
    if (base::Error err = repo_.Sql().Exec(kSchema)) return err;
    if (auto [found, err] = known(); found || err) return err;
    return repo_.InOneWrite([&]() -> base::Error {
      if (base::Error err = repo_.Sql().Exec(kSchema)) return err;
      if (auto [found, err] = known(); found || err) return err;
      base::Error err;
      self_ = base::NewRandomUuid();
      sqlite::Statement* put = stmt("INSERT INTO sync.device (id) VALUES (?)", err);
      if (!put) return err;
      if (base::Error berr = put->Bind(1, base::FormatUuid(self_))) return berr;
      return put->Run();
    });
  }

  // The change a local row stands for.
  std::pair<Ref, base::Error> refOfRow(std::int64_t row) {
    base::Error err;
    sqlite::Statement* s = stmt("SELECT device, seq FROM sync.made WHERE row = ?", err);
    if (!s) return {{}, err};
    if (base::Error b = s->Bind(1, row)) return {{}, b};
    auto [has, serr] = s->Step();
    if (serr) return {{}, serr};
    Ref ref{self_, row};
    if (has) {
      auto [device, perr] = base::ParseUuid(s->ColumnText(0));
      if (perr) return {{}, perr};
      ref = Ref{device, s->ColumnInt64(1)};
    }
    s->Reset();
    return {ref, base::Error()};
  }

  // The local row that stands for a change, when this database holds it:
  // the newest row made for it (a copy's, when its branch moved), else for a
  // change of this device its own row.
  std::pair<std::optional<std::int64_t>, base::Error> rowOfRef(const Ref& ref) {
    base::Error err;
    sqlite::Statement* s = stmt("SELECT max(row) FROM sync.made WHERE device = ? AND seq = ?", err);
    if (!s) return {std::nullopt, err};
    if (base::Error b = s->Bind(1, base::FormatUuid(ref.device))) return {std::nullopt, b};
    if (base::Error b = s->Bind(2, ref.seq)) return {std::nullopt, b};
    auto [has, serr] = s->Step();
    std::optional<std::int64_t> row;
    if (has && s->ColumnType(0) != sqlite::Type::kNull) row = s->ColumnInt64(0);
    s->Reset();
    if (serr) return {std::nullopt, serr};
    if (!row) {
      // A change that stands for another's row (the same reset on two
      // devices).
      sqlite::Statement* a = stmt("SELECT row FROM sync.aliases WHERE device = ? AND seq = ?", err);
      if (!a) return {std::nullopt, err};
      if (base::Error b = a->Bind(1, base::FormatUuid(ref.device))) return {std::nullopt, b};
      if (base::Error b = a->Bind(2, ref.seq)) return {std::nullopt, b};
      auto [has_alias, aerr] = a->Step();
      if (has_alias) row = a->ColumnInt64(0);
      a->Reset();
      if (aerr) return {std::nullopt, aerr};
    }
    if (row || ref.device != self_) return {row, base::Error()};
    s = stmt(
        "SELECT 1 FROM main.timers WHERE id = ?1 AND NOT EXISTS"
        " (SELECT 1 FROM sync.made WHERE row = ?1)",
        err);
    if (!s) return {std::nullopt, err};
    if (base::Error b = s->Bind(1, ref.seq)) return {std::nullopt, b};
    auto [own, oerr] = s->Step();
    s->Reset();
    if (oerr) return {std::nullopt, oerr};
    return {own ? std::optional<std::int64_t>(ref.seq) : std::nullopt, base::Error()};
  }

  struct RowOf {
    std::int64_t id = 0;
    std::string uuid;
    timer::Event event;
  };
  // The row `id`, or the newest row of the timer `uuid` (below `below`).
  // The first row of `sql` (id, uuid and the event's columns), with ?1 bound
  // to `a` and, when given, ?2 to `uuid` (or ?1 alone to `uuid` when `a` is 0).
  std::pair<std::optional<RowOf>, base::Error> readRow(std::string_view sql, std::int64_t a,
                                                       std::string_view uuid = {}) {
    base::Error err;
    sqlite::Statement* s = stmt(sql, err);
    if (!s) return {std::nullopt, err};
    if (a == 0) {
      if (base::Error b = s->Bind(1, uuid)) return {std::nullopt, b};
    } else {
      if (base::Error b = s->Bind(1, a)) return {std::nullopt, b};
      if (!uuid.empty()) {
        if (base::Error b = s->Bind(2, uuid)) return {std::nullopt, b};
      }
    }
    auto [has, serr] = s->Step();
    if (serr) return {std::nullopt, serr};
    if (!has) return {std::nullopt, base::Error()};
    RowOf r;
    r.id = s->ColumnInt64(0);
    r.uuid = std::string(s->ColumnText(1));
    base::Error rerr = timer::ReadEvent(*s, 2, r.event);
    s->Reset();
    if (rerr) return {std::nullopt, rerr};
    return {std::move(r), base::Error()};
  }
  std::pair<std::optional<RowOf>, base::Error> row(std::int64_t id) {
    return readRow(
        "SELECT id, uuid, " ZORVO_TIMER_EVENT_COLUMNS("") " FROM main.timers WHERE id = ?", id);
  }
  std::pair<std::optional<RowOf>, base::Error> newest(std::string_view uuid) {
    return readRow("SELECT id, uuid, " ZORVO_TIMER_EVENT_COLUMNS(
                       "") " FROM main.timers WHERE uuid = ? ORDER BY id DESC LIMIT 1",
                   0, uuid);
  }

  // The identifier a timer has in the folder, and back.
  base::Uuid shared(const base::Uuid& local) const {
    return local == base::kNilUuid ? DeviceZeroTimer(self_) : local;
  }
  base::Uuid local(const base::Uuid& shared_id) const {
    return shared_id == DeviceZeroTimer(self_) ? base::kNilUuid : shared_id;
  }

  // ---- This device's own changes into its file. ----

  base::Error exportOwn() {
    const std::string path = folder_ + "/" + ChangesFileName(self_);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::Error(fmt::format("{}: {}", path, errnoText()));
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return base::Error(fmt::format("{}: {}", path, errnoText()));
    if (!S_ISREG(st.st_mode)) return base::Error(fmt::format("{}: not a regular file", path));

    // The file's last whole change; a torn last line (a round that ended
    // while writing) is cut off.
    auto [tail, tail_err] = readTail(fd, st.st_size, path);
    if (tail_err) return tail_err;
    if (tail.end < st.st_size && ::ftruncate(fd, tail.end) != 0) {
      return base::Error(fmt::format("{}: {}", path, errnoText()));
    }
    std::string out;
    if (tail.end == 0) out = HeaderLine(self_);

    base::Error err;
    std::int64_t done_row = 0;
    std::int64_t done_seq = 0;
    {
      sqlite::Statement* s = stmt("SELECT row, seq FROM sync.exported", err);
      if (!s) return err;
      auto [has, serr] = s->Step();
      if (serr) return serr;
      if (has) {
        done_row = s->ColumnInt64(0);
        done_seq = s->ColumnInt64(1);
      }
      s->Reset();
    }
    // Bookkeeping newer than the database (zorvo.db alone put back): its
    // rows are not the ones it names, and nothing may be written from it.
    auto [newest_row, newest_err] = newestRow();
    if (newest_err) return newest_err;
    bool tail_here = true;
    if (tail.change && tail.seq <= done_seq) {
      auto [r, rerr] = row(tail.seq);
      if (rerr) return rerr;
      auto [ref, ref_err] = refOfRow(tail.seq);
      if (ref_err) return ref_err;
      tail_here = r && ref.device == self_ && sameChange(*tail.change, *r);
    }
    if (done_row > newest_row || !tail_here) return aloneError(path);
    std::int64_t from = done_row + 1;
    std::int64_t written_to = tail.seq;  // own rows up to here are in the file
    if (tail.seq < done_seq) {
      // The file lost changes (put back from an older copy): they are
      // written again; the others skip what they already have.
      from = tail.seq + 1;
    } else if (tail.seq > done_seq) {
      // Written by a round that ended before it noted so, or the database is
      // older than the file: the file's last change must be this row.
      auto [r, rerr] = row(tail.seq);
      if (rerr) return rerr;
      auto [ref, ref_err] = refOfRow(tail.seq);
      if (ref_err) return ref_err;
      if (!r || ref.device != self_ || !tail.change || !sameChange(*tail.change, *r)) {
        // The database and its bookkeeping were put back from an older
        // copy, and this device wrote on since: the file holds changes the
        // database lacks, under numbers its new rows take again.
        ::close(fd);
        closer.fd = -1;
        if (base::Error rerr2 = continueUnderNewIdentity(path, done_row)) return rerr2;
        return exportOwn();
      }
    }

    auto [marks, marks_err] = repo_.UndoMarks();
    if (marks_err) return marks_err;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> undoes;
    for (const timer::UndoMark& m : marks) undoes[m.undo_row].push_back(m.undone_row);

    std::unordered_set<std::int64_t> made;
    {
      sqlite::Statement* s = stmt("SELECT row FROM sync.made WHERE row >= ?", err);
      if (!s) return err;
      if (base::Error b = s->Bind(1, from)) return b;
      for (;;) {
        auto [has, serr] = s->Step();
        if (serr) return serr;
        if (!has) break;
        made.insert(s->ColumnInt64(0));
      }
      s->Reset();
    }

    std::int64_t last_row = done_row;
    std::int64_t last_seq = std::max(done_seq, written_to);
    std::unordered_map<std::string, std::int64_t> last_of;  // a timer's newest row read
    base::Error visit_err;
    {
      SqliteRepository::ReadScope read = repo_.Read();
      err = repo_.EachRowFrom(from, [&](const timer::LogRow& r) {
        last_row = std::max(last_row, r.id);
        const std::string uuid(r.uuid);
        std::optional<std::int64_t> before;
        if (auto it = last_of.find(uuid); it != last_of.end()) before = it->second;
        last_of[uuid] = r.id;
        if (made.contains(r.id) || r.id <= written_to) return true;
        if (r.err) {
          result_.warnings.push_back(
              fmt::format("row {} cannot be read and is not shared: {}", r.id, r.err.Text()));
          return true;
        }
        Change c;
        c.seq = r.id;
        c.timer = shared(r.timer);
        c.event = r.event;
        if (!before) {
          auto [prev, prev_err] = previousRow(uuid, r.id);
          if (prev_err) {
            visit_err = prev_err;
            return false;
          }
          before = prev;
        }
        if (before) {
          auto [ref, ref_err] = refOfRow(*before);
          if (ref_err) {
            visit_err = ref_err;
            return false;
          }
          c.parent = ref;
        }
        if (auto it = undoes.find(r.id); it != undoes.end()) {
          for (std::int64_t undone : it->second) {
            auto [ref, ref_err] = refOfRow(undone);
            if (ref_err) {
              visit_err = ref_err;
              return false;
            }
            c.undoes.push_back(ref);
          }
        }
        out += EncodeChange(c);
        last_seq = r.id;
        ++result_.sent;
        // Written as it grows, so that a first round of a long log holds
        // little in memory. Whole lines only: a round that ends here left
        // changes that the next one finds in the file (they match its rows).
        if (out.size() >= kWriteChunk) {
          if (base::Error werr = appendOut(fd, path, out)) {
            visit_err = werr;
            return false;
          }
        }
        return true;
      });
    }
    if (err) return err;
    if (visit_err) return visit_err;
    if (wrote_ || !out.empty()) {
      if (base::Error werr = appendOut(fd, path, out)) return werr;
      if (::fdatasync(fd) != 0) return base::Error(fmt::format("{}: {}", path, errnoText()));
    }
    if (last_row == done_row && last_seq == done_seq) return base::Error();
    return repo_.InOneWrite([&]() -> base::Error {
      base::Error e;
      sqlite::Statement* del = stmt("DELETE FROM sync.exported", e);
      if (!del) return e;
      if (base::Error r = del->Run()) return r;
      sqlite::Statement* put = stmt("INSERT INTO sync.exported (row, seq) VALUES (?, ?)", e);
      if (!put) return e;
      if (base::Error b = put->Bind(1, last_row)) return b;
      if (base::Error b = put->Bind(2, last_seq)) return b;
      return put->Run();
    });
  }

  std::pair<std::int64_t, base::Error> newestRow() {
    base::Error err;
    sqlite::Statement* s = stmt("SELECT coalesce(max(id), 0) FROM main.timers", err);
    if (!s) return {0, err};
    auto [has, e] = s->Step();
    const std::int64_t v = has ? s->ColumnInt64(0) : 0;
    s->Reset();
    return {v, e};
  }

  static base::Error aloneError(const std::string& path) {
    return base::Error(fmt::format(
        "{}: does not match this database, whose bookkeeping (sync.db) is newer than it (was "
        "zorvo.db alone put back from an older copy?): put back sync.db from the same copy; "
        "nothing was written",
        path));
  }

  // This device's file goes on as another device's, read like theirs from
  // the last change the database still holds as it is; this device goes
  // on under a new identifier, its rows up to there counted as that old
  // device's changes. So the changes the older copy lacks come back from
  // the folder, and nothing is written over them.
  base::Error continueUnderNewIdentity(const std::string& path, std::int64_t done_row) {
    auto [newest_row, nerr] = newestRow();
    if (nerr) return nerr;
    if (done_row > newest_row) return aloneError(path);
    Peer old{self_, path};
    std::int64_t offset = 0;
    auto [bytes, rerr] = readFrom(old, offset);
    if (rerr) return rerr;
    std::int64_t kept = 0;      // the last change the database holds as it is
    std::int64_t kept_end = 0;  // the byte after its line
    std::size_t pos = 0;
    bool header = true;
    while (pos < bytes.size()) {
      const std::size_t nl = bytes.find('\n', pos);
      if (nl == std::string::npos) break;
      const std::string_view line(bytes.data() + pos, nl - pos);
      if (header) {
        header = false;
        kept_end = static_cast<std::int64_t>(nl) + 1;
        pos = nl + 1;
        continue;
      }
      auto [c, cerr] = DecodeChange(line);
      if (cerr) break;
      auto [r, e] = row(c.seq);
      if (e) return e;
      auto [ref, ref_err] = refOfRow(c.seq);
      if (ref_err) return ref_err;
      if (!r || ref.device != self_ || !sameChange(c, *r)) break;
      kept = c.seq;
      kept_end = static_cast<std::int64_t>(nl) + 1;
      pos = nl + 1;
    }
    const base::Uuid was = self_;
    const base::Uuid now = base::NewRandomUuid();
    base::Error err = repo_.InOneWrite([&]() -> base::Error {
      base::Error e;
      sqlite::Statement* dev = stmt("UPDATE sync.device SET id = ?", e);
      if (!dev) return e;
      if (base::Error b = dev->Bind(1, base::FormatUuid(now))) return b;
      if (base::Error r = dev->Run()) return r;
      sqlite::Statement* mine = stmt(
          "INSERT INTO sync.made (row, device, seq) SELECT id, ?1, id FROM main.timers"
          " WHERE id <= ?2 AND id NOT IN (SELECT row FROM sync.made)",
          e);
      if (!mine) return e;
      if (base::Error b = mine->Bind(1, base::FormatUuid(was))) return b;
      if (base::Error b = mine->Bind(2, kept)) return b;
      if (base::Error r = mine->Run()) return r;
      sqlite::Statement* peer =
          stmt("INSERT OR REPLACE INTO sync.peers (device, seq, offset) VALUES (?, ?, ?)", e);
      if (!peer) return e;
      if (base::Error b = peer->Bind(1, base::FormatUuid(was))) return b;
      if (base::Error b = peer->Bind(2, kept)) return b;
      if (base::Error b = peer->Bind(3, kept_end)) return b;
      if (base::Error r = peer->Run()) return r;
      if (base::Error r = repo_.Sql().Exec("DELETE FROM sync.exported")) return r;
      sqlite::Statement* done = stmt("INSERT INTO sync.exported (row, seq) VALUES (?, 0)", e);
      if (!done) return e;
      if (base::Error b = done->Bind(1, kept)) return b;
      return done->Run();
    });
    if (err) return err;
    self_ = now;
    result_.device = now;
    result_.warnings.push_back(fmt::format(
        "zorvo.db was put back from an older copy: this device goes on as {}, and the changes "
        "the copy lacks come back from {}",
        base::FormatUuid(now), path.substr(path.rfind('/') + 1)));
    return base::Error();
  }

  // Appends `out` to this device's file and empties it.
  base::Error appendOut(int fd, const std::string& path, std::string& out) {
    if (out.empty()) return base::Error();
    if (::lseek(fd, 0, SEEK_END) < 0) return base::Error(fmt::format("{}: {}", path, errnoText()));
    if (base::Error werr = fs::WriteAll(fd, out)) {
      return base::Error(fmt::format("{}: {}", path, werr.Text()));
    }
    out.clear();
    wrote_ = true;
    return base::Error();
  }

  std::pair<std::optional<std::int64_t>, base::Error> previousRow(const std::string& uuid,
                                                                  std::int64_t below) {
    base::Error err;
    sqlite::Statement* s =
        stmt("SELECT id FROM main.timers WHERE uuid = ? AND id < ? ORDER BY id DESC LIMIT 1", err);
    if (!s) return {std::nullopt, err};
    if (base::Error b = s->Bind(1, uuid)) return {std::nullopt, b};
    if (base::Error b = s->Bind(2, below)) return {std::nullopt, b};
    auto [has, serr] = s->Step();
    std::optional<std::int64_t> id;
    if (has) id = s->ColumnInt64(0);
    s->Reset();
    if (serr) return {std::nullopt, serr};
    return {id, base::Error()};
  }

  // Whether the file's change is the row, as this device would write it.
  bool sameChange(const Change& c, const RowOf& r) const {
    auto [id, err] = base::ParseUuid(r.uuid);
    if (err) return false;
    Change mine = c;
    mine.timer = shared(id);
    mine.event = r.event;
    return c.seq == r.id && EncodeChange(mine) == EncodeChange(c);
  }

  struct Tail {
    off_t end = 0;  // the byte after the last whole line
    std::int64_t seq = 0;
    std::optional<Change> change;
  };
  std::pair<Tail, base::Error> readTail(int fd, off_t size, const std::string& path) {
    Tail tail;
    if (size == 0) return {tail, base::Error()};
    // Reads backwards until two newlines (or the start) hold the last line.
    std::string buf;
    off_t pos = size;
    constexpr off_t kChunk = 64 * 1024;
    for (;;) {
      const off_t at = std::max<off_t>(0, pos - kChunk);
      std::string chunk(static_cast<std::size_t>(pos - at), '\0');
      if (::pread(fd, chunk.data(), chunk.size(), at) != static_cast<ssize_t>(chunk.size())) {
        return {tail, base::Error(fmt::format("{}: cannot be read: {}", path, errnoText()))};
      }
      buf = chunk + buf;
      pos = at;
      const std::size_t last_nl = buf.rfind('\n');
      if (last_nl != std::string::npos) {
        const std::size_t prev_nl = last_nl == 0 ? std::string::npos : buf.rfind('\n', last_nl - 1);
        if (prev_nl != std::string::npos || pos == 0) {
          tail.end = pos + static_cast<off_t>(last_nl) + 1;
          const std::size_t start = prev_nl == std::string::npos ? 0 : prev_nl + 1;
          const std::string_view line(buf.data() + start, last_nl - start);
          if (pos == 0 && start == 0) {
            auto [header, herr] = ReadHeader(line);
            if (herr || header.first != self_) {
              return {tail, base::Error(fmt::format(
                                "{}: {}", path,
                                herr ? herr.Text() : std::string("another device's file")))};
            }
            return {tail, base::Error()};
          }
          auto [c, cerr] = DecodeChange(line);
          if (cerr) {
            return {tail, base::Error(fmt::format("{}: its last line is damaged ({}); it is this "
                                                  "device's file, which only zorvo writes",
                                                  path, cerr.Text()))};
          }
          tail.seq = c.seq;
          tail.change = std::move(c);
          return {tail, base::Error()};
        }
      }
      if (pos == 0) {
        // No whole line at all: a header torn while it was written.
        return {tail, base::Error()};
      }
    }
  }

  // ---- The other devices' changes into this database. ----

  struct Peer {
    base::Uuid device{};
    std::string path;
    std::int64_t seq = 0;
    std::int64_t offset = 0;
    bool known = false;
    bool done = false;  // refused this round
  };

  base::Error importPeers() {
    auto [files, ferr] = othersFiles(DeviceOfFileName);
    if (ferr) return ferr;
    std::vector<Peer> peers;
    for (const auto& [device, path] : files) peers.push_back(Peer{device, path});
    for (Peer& p : peers) {
      base::Error err;
      sqlite::Statement* s = stmt("SELECT seq, offset FROM sync.peers WHERE device = ?", err);
      if (!s) return err;
      if (base::Error b = s->Bind(1, base::FormatUuid(p.device))) return b;
      auto [has, serr] = s->Step();
      if (serr) return serr;
      if (has) {
        p.seq = s->ColumnInt64(0);
        p.offset = s->ColumnInt64(1);
        p.known = true;
      }
      s->Reset();
      progress_[p.device] = p.seq;
    }
    base::Error first_err;
    // Passes until none adds anything: a change may wait for one of
    // another file that a later pass adds.
    for (bool progress = true; progress;) {
      progress = false;
      for (Peer& p : peers) {
        if (p.done) continue;
        auto [added, err] = importPeer(p);
        if (err) {
          p.done = true;
          if (!first_err) first_err = err;
          continue;
        }
        if (added > 0) progress = true;
      }
    }
    for (const Peer& p : peers) result_.waiting += waiting_[p.device];
    return first_err;
  }

  std::pair<std::string, base::Error> readFrom(const Peer& p, std::int64_t& offset) {
    const int fd = ::open(p.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {"", base::Error(fmt::format("{}: {}", p.path, errnoText()))};
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {"", base::Error(fmt::format("{}: {}", p.path, errnoText()))};
    if (!S_ISREG(st.st_mode))
      return {"", base::Error(fmt::format("{}: not a regular file", p.path))};
    // A file shorter than what was read of it, or whose byte before the
    // offset is no line's end, was replaced: it is read from its start, its
    // changes already added skipped by their numbers.
    if (offset > st.st_size) offset = 0;
    if (offset > 0) {
      char before = 0;
      if (::pread(fd, &before, 1, offset - 1) != 1 || before != '\n') offset = 0;
    }
    if (st.st_size - offset > kMaxRead) {
      return {"", base::Error(fmt::format("{}: too large to read", p.path))};
    }
    std::string bytes(static_cast<std::size_t>(st.st_size - offset), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n =
          ::pread(fd, bytes.data() + got, bytes.size() - got, offset + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return {"", base::Error(fmt::format("{}: cannot be read: {}", p.path, errnoText()))};
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return {std::move(bytes), base::Error()};
  }

  // Adds what can be added of one device's file; how many changes.
  std::pair<std::int64_t, base::Error> importPeer(Peer& p) {
    std::int64_t offset = p.offset;
    auto [bytes, rerr] = readFrom(p, offset);
    if (rerr) return {0, rerr};
    if (p.known && offset == p.offset && bytes.find('\n') == std::string::npos) {
      // Not one whole line more than last time: nothing to add or note, and
      // no write (see prepareState).
      waiting_[p.device] = 0;
      return {0, base::Error()};
    }
    const std::string name = p.path.substr(p.path.rfind('/') + 1);
    std::int64_t added = 0;
    std::vector<timer::UndoMark> marks;
    std::int64_t seq = p.seq;
    std::int64_t at = offset;
    std::int64_t waiting = 0;
    std::int64_t line_no = 0;
    base::Error err = repo_.InOneWrite([&]() -> base::Error {
      std::size_t pos = 0;
      while (pos < bytes.size()) {
        const std::size_t nl = bytes.find('\n', pos);
        if (nl == std::string::npos) break;  // still being written
        const std::string_view line(bytes.data() + pos, nl - pos);
        const std::int64_t line_end = offset + static_cast<std::int64_t>(nl) + 1;
        ++line_no;
        if (offset == 0 && pos == 0) {
          auto [header, herr] = ReadHeader(line);
          if (herr) return base::Error(fmt::format("{}: {}", p.path, herr.Text()));
          if (header.first != p.device) {
            return base::Error(fmt::format("{}: its first line names another device", p.path));
          }
          pos = nl + 1;
          at = line_end;
          continue;
        }
        auto [c, cerr] = DecodeChange(line);
        if (cerr) {
          if (warned_.insert(fmt::format("{}:{}", p.path, line_end)).second) {
            result_.warnings.push_back(
                fmt::format("{}: a line after change {} is skipped: {}", name, seq, cerr.Text()));
          }
          pos = nl + 1;
          at = line_end;
          continue;
        }
        if (c.seq <= seq) {
          pos = nl + 1;
          at = line_end;
          continue;
        }
        auto [took, terr] = take(p.device, c, marks);
        if (terr) return base::Error(fmt::format("{}: change {}: {}", p.path, c.seq, terr.Text()));
        if (!took) {
          // Waits for its parent, and the rest of the file with it.
          waiting = 1;
          for (std::size_t q = nl + 1; q < bytes.size(); ++q) waiting += bytes[q] == '\n';
          break;
        }
        ++added;
        seq = c.seq;
        progress_[p.device] = seq;
        pos = nl + 1;
        at = line_end;
      }
      if (at == p.offset && seq == p.seq && p.known) return base::Error();
      base::Error e;
      sqlite::Statement* put = stmt(
          "INSERT INTO sync.peers (device, seq, offset) VALUES (?1, ?2, ?3)"
          " ON CONFLICT (device) DO UPDATE SET seq = ?2, offset = ?3",
          e);
      if (!put) return e;
      if (base::Error b = put->Bind(1, base::FormatUuid(p.device))) return b;
      if (base::Error b = put->Bind(2, seq)) return b;
      if (base::Error b = put->Bind(3, at)) return b;
      if (base::Error r = put->Run()) return r;
      if (!marks.empty()) {
        // Flushed before the rows commit: every undo row added has its mark.
        if (base::Error m = timer::AppendUndoMarks(timer::UndonePath(repo_.Path()), marks)) {
          return m;
        }
      }
      return base::Error();
    });
    if (err) {
      progress_[p.device] = p.seq;
      return {0, err};
    }
    p.seq = seq;
    p.offset = at;
    p.known = true;
    waiting_[p.device] = waiting;
    result_.received += added;
    return {added, base::Error()};
  }

  // Adds one change of `device`; false when its parent has not arrived.
  std::pair<bool, base::Error> take(const base::Uuid& device, const Change& c,
                                    std::vector<timer::UndoMark>& marks) {
    base::Uuid target = local(c.timer);
    std::optional<RowOf> parent_row;
    if (c.parent) {
      auto [prow, perr] = rowOfRef(*c.parent);
      if (perr) return {false, perr};
      if (!prow) {
        const auto it = progress_.find(c.parent->device);
        const bool passed =
            c.parent->device == self_ || (it != progress_.end() && it->second >= c.parent->seq);
        // Not yet here: wait. Passed over (a damaged line): the change
        // follows the timer's newest row.
        if (!passed) return {false, base::Error()};
      } else {
        auto [r, rerr] = row(*prow);
        if (rerr) return {false, rerr};
        parent_row = std::move(r);
        if (parent_row) {
          auto [id, ierr] = base::ParseUuid(parent_row->uuid);
          if (ierr) return {false, ierr};
          target = id;
        }
      }
    }
    std::string target_text = base::FormatUuid(target);
    auto [head, herr] = newest(target_text);
    if (herr) return {false, herr};
    const bool follows =
        !head || (parent_row && head->id == parent_row->id) || (c.parent && !parent_row);
    timer::Event event = c.event;
    if (!follows && parent_row && head && c.undoes.empty() && c.event.EventType == timer::kReset &&
        head->event.EventType == timer::kReset && head->event.Timer == c.event.Timer) {
      // Both devices reset the timer after the same change (each published
      // it, the second finding the first's worklog): one reset stands for
      // both, and no copy of nothing is made.
      auto [first, ferr] =
          readRow("SELECT id, uuid, " ZORVO_TIMER_EVENT_COLUMNS(
                      "") " FROM main.timers WHERE uuid = ?2 AND id > ?1 ORDER BY id LIMIT 1",
                  parent_row->id, target_text);
      if (ferr) return {false, ferr};
      if (first && first->id == head->id) {
        base::Error e;
        sqlite::Statement* put =
            stmt("INSERT OR REPLACE INTO sync.aliases (device, seq, row) VALUES (?, ?, ?)", e);
        if (!put) return {false, e};
        if (base::Error b = put->Bind(1, base::FormatUuid(device))) return {false, b};
        if (base::Error b = put->Bind(2, c.seq)) return {false, b};
        if (base::Error b = put->Bind(3, head->id)) return {false, b};
        if (base::Error r = put->Run()) return {false, r};
        return {true, base::Error()};
      }
    }
    if (!follows) {
      // The timer changed here since the parent: two branches. The later
      // one (by the moment of its first change, then its device and number,
      // the same on every device) goes to a copy holding what it added.
      bool arriving_later = true;
      std::optional<RowOf> first_here;
      Ref first_ref;
      if (parent_row) {
        auto [f, ferr] =
            readRow("SELECT id, uuid, " ZORVO_TIMER_EVENT_COLUMNS(
                        "") " FROM main.timers WHERE uuid = ?2 AND id > ?1 ORDER BY id LIMIT 1",
                    parent_row->id, target_text);
        if (ferr) return {false, ferr};
        first_here = std::move(f);
      }
      if (first_here) {
        auto [r, rerr] = refOfRow(first_here->id);
        if (rerr) return {false, rerr};
        first_ref = r;
        const auto key = [](std::int64_t at, const Ref& ref) {
          return std::tuple(at, ref.device, ref.seq);
        };
        arriving_later = key(base::UnixSeconds(c.event.Time), Ref{device, c.seq}) >
                         key(base::UnixSeconds(first_here->event.Time), first_ref);
      }
      if (arriving_later) {
        target = copyId(c.timer, Ref{device, c.seq});
        target_text = base::FormatUuid(target);
        const base::Duration offset =
            parent_row ? parent_row->event.Timer.Duration : base::Duration(0);
        if (base::Error e = setCopyOffset(target_text, offset, true)) return {false, e};
      } else {
        if (base::Error e = moveBranch(c.timer, target, target_text, *parent_row, *first_here,
                                       first_ref, marks)) {
          return {false, e};
        }
      }
      ++result_.copies;
    }
    // A change of the timer that lands in a copy holds what the copy's
    // branch holds more; one made on the copy itself holds the copy's time.
    auto [offset, oerr] = copyOffset(target_text);
    if (oerr) return {false, oerr};
    if (shared(target) != c.timer && offset.count() != 0) {
      if (event.EventType == timer::kReset) {
        if (base::Error e = setCopyOffset(target_text, base::Duration(0))) return {false, e};
      } else {
        event.Timer.Duration = std::max(base::Duration(0), event.Timer.Duration - offset);
      }
    }
    auto [row_id, aerr] = repo_.AppendMade(target, event);
    if (aerr) return {false, aerr};
    if (base::Error e = madeFor(row_id, Ref{device, c.seq})) return {false, e};
    for (const Ref& u : c.undoes) {
      auto [undone, uerr] = rowOfRef(u);
      if (uerr) return {false, uerr};
      if (!undone) continue;
      auto [ur, urerr] = row(*undone);
      if (urerr) return {false, urerr};
      if (!ur || ur->uuid != target_text) continue;
      auto [mark, merr] = markOf(row_id, *undone, target_text);
      if (merr) return {false, merr};
      marks.push_back(std::move(mark));
    }
    return {true, base::Error()};
  }

  // ---- Publications: this device's journal records into its file, and
  // the other devices' into this journal. ----

  std::string journalPath() const {
    const std::string& db = repo_.Path();
    const std::size_t slash = db.rfind('/');
    return (slash == std::string::npos ? std::string(".") : db.substr(0, slash)) + "/journal.db";
  }

  std::pair<std::optional<std::string>, base::Error> meta(std::string_view key) {
    base::Error err;
    sqlite::Statement* s = stmt("SELECT value FROM sync.meta WHERE key = ?", err);
    if (!s) return {std::nullopt, err};
    if (base::Error b = s->Bind(1, key)) return {std::nullopt, b};
    auto [has, serr] = s->Step();
    std::optional<std::string> v;
    if (has) v = std::string(s->ColumnText(0));
    s->Reset();
    return {v, serr};
  }
  base::Error setMeta(std::string_view key, std::string_view value) {
    base::Error err;
    sqlite::Statement* s = stmt("INSERT OR REPLACE INTO sync.meta (key, value) VALUES (?, ?)", err);
    if (!s) return err;
    if (base::Error b = s->Bind(1, key)) return b;
    if (base::Error b = s->Bind(2, value)) return b;
    return s->Run();
  }

  // The journal, opened once; null without one when `make` is false.
  std::pair<journal::Journal*, base::Error> journalOf(bool make) {
    if (journal_) return {journal_.get(), base::Error()};
    struct stat st {};
    if (!make && ::lstat(journalPath().c_str(), &st) != 0) return {nullptr, base::Error()};
    auto [j, err] = journal::OpenJournal(journalPath());
    if (err) return {nullptr, base::Error(fmt::format("{}: {}", journalPath(), err.Text()))};
    journal_ = std::move(j);
    return {journal_.get(), base::Error()};
  }

  // The journal file's identity, size and time of change, or "" without one.
  std::string journalStamp() const {
    struct stat st {};
    if (::stat(journalPath().c_str(), &st) != 0) return "";
    return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                       st.st_mtim.tv_nsec);
  }

  // Opens this device's file at `path` for appending: a regular file, never
  // through a link; a torn last line cut off; the header written when new.
  std::pair<int, base::Error> openOwn(const std::string& path, const std::string& header) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {-1, base::Error(fmt::format("{}: {}", path, errnoText()))};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return {-1, base::Error(fmt::format("{}: not a regular file", path))};
    }
    off_t end = st.st_size;
    while (end > 0) {
      char c = 0;
      if (::pread(fd, &c, 1, end - 1) != 1) break;
      if (c == '\n') break;
      --end;
    }
    if (end < st.st_size && ::ftruncate(fd, end) != 0) {
      ::close(fd);
      return {-1, base::Error(fmt::format("{}: {}", path, errnoText()))};
    }
    if (end == 0) {
      if (base::Error w = fs::WriteAll(fd, header)) {
        ::close(fd);
        return {-1, base::Error(fmt::format("{}: {}", path, w.Text()))};
      }
    }
    if (::lseek(fd, 0, SEEK_END) < 0) {
      ::close(fd);
      return {-1, base::Error(fmt::format("{}: {}", path, errnoText()))};
    }
    return {fd, base::Error()};
  }

  // A row's change, or none for row 0.
  std::pair<std::optional<Ref>, base::Error> refOfOptionalRow(std::int64_t row) {
    if (row <= 0) return {std::nullopt, base::Error()};
    auto [r, err] = refOfRow(row);
    if (err) return {std::nullopt, err};
    return {r, base::Error()};
  }

  base::Error exportPublications() {
    const std::string stamp = journalStamp();
    if (stamp.empty()) return base::Error();
    auto [seen, serr] = meta("journal");
    if (serr) return serr;
    if (seen && *seen == stamp) return base::Error();
    auto [j, jerr] = journalOf(false);
    if (jerr) return jerr;
    if (j == nullptr) return base::Error();
    auto [records, rerr] = j->Between(base::kZeroTime, base::Time::max());
    if (rerr) return base::Error(fmt::format("{}: {}", journalPath(), rerr.Text()));
    std::sort(records.begin(), records.end(),
              [](const journal::Record& a, const journal::Record& b) { return a.Id < b.Id; });
    base::Error err;
    std::map<std::int64_t, std::pair<Ref, bool>> imported;  // local id -> record, kept
    {
      sqlite::Statement* s = stmt("SELECT local, device, id, kept FROM sync.pubs_in", err);
      if (!s) return err;
      for (;;) {
        auto [has, e] = s->Step();
        if (e) return e;
        if (!has) break;
        auto [device, perr] = base::ParseUuid(s->ColumnText(1));
        if (perr) return perr;
        imported[s->ColumnInt64(0)] = {Ref{device, s->ColumnInt64(2)}, s->ColumnInt64(3) != 0};
      }
      s->Reset();
    }
    std::map<std::int64_t, bool> exported;  // id -> kept
    {
      sqlite::Statement* s = stmt("SELECT id, kept FROM sync.pubs_out", err);
      if (!s) return err;
      for (;;) {
        auto [has, e] = s->Step();
        if (e) return e;
        if (!has) break;
        exported[s->ColumnInt64(0)] = s->ColumnInt64(1) != 0;
      }
      s->Reset();
    }
    std::string out;
    std::vector<std::pair<std::int64_t, bool>> noted;
    for (const journal::Record& r : records) {
      // An attempt still waiting for its answer goes when it has one.
      if (r.Outcome == journal::Outcome::kUnknown || imported.contains(r.Id)) continue;
      const bool kept = r.KeptRow.has_value();
      if (auto it = exported.find(r.Id); it != exported.end() && it->second == kept) continue;
      SharedRecord s;
      s.id = r.Id;
      s.timer = shared(r.Timer);
      s.record = r;
      base::Error e;
      std::tie(s.revision, e) = refOfOptionalRow(r.TimerRow);
      if (e) return e;
      std::tie(s.stretch, e) = refOfOptionalRow(r.Stretch);
      if (e) return e;
      std::tie(s.kept, e) = refOfOptionalRow(r.KeptRow.value_or(0));
      if (e) return e;
      if (r.Resends) {
        auto it = imported.find(*r.Resends);
        s.resends = it != imported.end() ? it->second.first : Ref{self_, *r.Resends};
      }
      out += EncodePublication(s);
      noted.emplace_back(r.Id, kept);
      ++result_.sent;
    }
    if (!out.empty()) {
      const std::string path = folder_ + "/" + PublicationsFileName(self_);
      auto [fd, oerr] = openOwn(path, PublicationsHeaderLine(self_));
      if (oerr) return oerr;
      base::Error werr = fs::WriteAll(fd, out);
      if (!werr && ::fdatasync(fd) != 0) werr = base::Error(errnoText());
      ::close(fd);
      if (werr) return base::Error(fmt::format("{}: {}", path, werr.Text()));
    }
    return repo_.InOneWrite([&]() -> base::Error {
      base::Error e;
      sqlite::Statement* put =
          stmt("INSERT OR REPLACE INTO sync.pubs_out (id, kept) VALUES (?, ?)", e);
      if (!put) return e;
      for (const auto& [id, kept] : noted) {
        put->Reset();
        if (base::Error b = put->Bind(1, id)) return b;
        if (base::Error b = put->Bind(2, kept ? 1 : 0)) return b;
        if (base::Error r = put->Run()) return r;
      }
      return setMeta("journal", stamp);
    });
  }

  // The local row of a change a record names: none for none; `wait` when
  // its change has not arrived yet.
  std::pair<std::int64_t, base::Error> rowFor(const std::optional<Ref>& ref, bool& wait) {
    if (!ref) return {0, base::Error()};
    auto [row, err] = rowOfRef(*ref);
    if (err) return {0, err};
    if (row) return {*row, base::Error()};
    const auto it = progress_.find(ref->device);
    if (ref->device != self_ && (it == progress_.end() || it->second < ref->seq)) wait = true;
    return {0, base::Error()};
  }

  // The other devices' files in the folder whose names `device_of` takes
  // for a device's file of its kind, by device.
  std::pair<std::vector<std::pair<base::Uuid, std::string>>, base::Error> othersFiles(
      std::optional<base::Uuid> (*device_of)(std::string_view)) {
    std::vector<std::pair<base::Uuid, std::string>> files;
    // The folder is listed once a round, after git brought in what it had.
    if (!listed_) {
      DIR* dir = ::opendir(folder_.c_str());
      if (dir == nullptr) {
        return {files, base::Error(fmt::format("sync folder {}: {}", folder_, errnoText()))};
      }
      while (dirent* e = ::readdir(dir)) names_.emplace_back(e->d_name);
      ::closedir(dir);
      listed_ = true;
    }
    for (const std::string& name : names_) {
      std::optional<base::Uuid> device = device_of(name);
      if (device && *device != self_) files.emplace_back(*device, folder_ + "/" + name);
    }
    std::sort(files.begin(), files.end());
    return {files, base::Error()};
  }

  // How far another device's file was read, as the table (sync.pub_peers,
  // sync.archive_peers: one of this file's) keeps it; 0 when never.
  std::pair<std::int64_t, base::Error> readOffset(std::string_view table,
                                                  const base::Uuid& device) {
    base::Error err;
    sqlite::Statement* s = stmt(fmt::format("SELECT offset FROM {} WHERE device = ?", table), err);
    if (!s) return {0, err};
    if (base::Error b = s->Bind(1, base::FormatUuid(device))) return {0, b};
    auto [has, e] = s->Step();
    const std::int64_t offset = has ? s->ColumnInt64(0) : 0;
    s->Reset();
    return {offset, e};
  }
  base::Error writeOffset(std::string_view table, const base::Uuid& device, std::int64_t offset) {
    base::Error err;
    sqlite::Statement* s =
        stmt(fmt::format("INSERT OR REPLACE INTO {} (device, offset) VALUES (?, ?)", table), err);
    if (!s) return err;
    if (base::Error b = s->Bind(1, base::FormatUuid(device))) return b;
    if (base::Error b = s->Bind(2, offset)) return b;
    return s->Run();
  }

  base::Error importPublications() {
    auto [files, ferr] = othersFiles(DeviceOfPublicationsFileName);
    if (ferr) return ferr;
    base::Error first_err;
    for (const auto& [device, path] : files) {
      if (base::Error err = importPublicationsOf(device, path); err && !first_err) first_err = err;
    }
    return first_err;
  }

  base::Error importPublicationsOf(const base::Uuid& device, const std::string& path) {
    auto [offset, oerr] = readOffset("sync.pub_peers", device);
    if (oerr) return oerr;
    const std::int64_t started_at = offset;
    Peer p{device, path};
    auto [bytes, rerr] = readFrom(p, offset);
    if (rerr) return rerr;
    const std::string name = path.substr(path.rfind('/') + 1);
    std::int64_t at = offset;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      const std::size_t nl = bytes.find('\n', pos);
      if (nl == std::string::npos) break;
      const std::string_view line(bytes.data() + pos, nl - pos);
      const std::int64_t line_end = offset + static_cast<std::int64_t>(nl) + 1;
      if (offset == 0 && pos == 0) {
        auto [header, herr] = ReadPublicationsHeader(line);
        if (herr) return base::Error(fmt::format("{}: {}", path, herr.Text()));
        if (header.first != device) {
          return base::Error(fmt::format("{}: its first line names another device", path));
        }
      } else {
        auto [s, derr] = DecodePublication(line);
        if (derr) {
          if (warned_.insert(fmt::format("{}:{}", path, line_end)).second) {
            result_.warnings.push_back(fmt::format("{}: a line is skipped: {}", name, derr.Text()));
          }
        } else {
          auto [took, terr] = takePublication(device, s);
          if (terr) return base::Error(fmt::format("{}: record {}: {}", path, s.id, terr.Text()));
          if (!took) {
            ++result_.waiting;
            break;
          }
        }
      }
      pos = nl + 1;
      at = line_end;
    }
    if (at == started_at) return base::Error();
    return repo_.InOneWrite([&] { return writeOffset("sync.pub_peers", device, at); });
  }

  // Adds one record of another device to this journal, or notes the row
  // that later took its day off the timer; false when a change it names has
  // not arrived yet.
  std::pair<bool, base::Error> takePublication(const base::Uuid& device, const SharedRecord& s) {
    base::Error err;
    std::optional<std::int64_t> here;
    bool kept_here = false;
    {
      sqlite::Statement* q =
          stmt("SELECT local, kept FROM sync.pubs_in WHERE device = ? AND id = ?", err);
      if (!q) return {false, err};
      if (base::Error b = q->Bind(1, base::FormatUuid(device))) return {false, b};
      if (base::Error b = q->Bind(2, s.id)) return {false, b};
      auto [has, e] = q->Step();
      if (e) return {false, e};
      if (has) {
        here = q->ColumnInt64(0);
        kept_here = q->ColumnInt64(1) != 0;
      }
      q->Reset();
    }
    if (here && (kept_here || !s.kept)) return {true, base::Error()};
    ++result_.received;
    bool wait = false;
    auto [revision, e1] = rowFor(s.revision, wait);
    auto [stretch, e2] = rowFor(s.stretch, wait);
    auto [kept, e3] = rowFor(s.kept, wait);
    for (const base::Error* e : {&e1, &e2, &e3}) {
      if (*e) return {false, *e};
    }
    if (wait) return {false, base::Error()};
    auto [j, jerr] = journalOf(true);
    if (jerr) return {false, jerr};
    if (!here) {
      journal::Record r = s.record;
      r.Id = 0;
      r.Timer = local(s.timer);
      r.TimerRow = revision;
      r.Stretch = stretch;
      r.KeptRow.reset();
      if (s.resends) {
        sqlite::Statement* q =
            stmt("SELECT local FROM sync.pubs_in WHERE device = ? AND id = ?", err);
        if (!q) return {false, err};
        const bool mine = s.resends->device == self_;
        if (!mine) {
          if (base::Error b = q->Bind(1, base::FormatUuid(s.resends->device))) return {false, b};
          if (base::Error b = q->Bind(2, s.resends->seq)) return {false, b};
          auto [has, e] = q->Step();
          if (e) return {false, e};
          if (has) r.Resends = q->ColumnInt64(0);
          q->Reset();
        } else {
          auto [own, oerr] = j->Get(s.resends->seq);
          if (oerr) return {false, oerr};
          if (own) r.Resends = s.resends->seq;
        }
      }
      // The same record added by a round that ended before noting it.
      auto [same, serr] = j->Between(r.At, r.At + std::chrono::microseconds(1));
      if (serr) return {false, serr};
      for (const journal::Record& o : same) {
        if (o.Timer == r.Timer && o.Started == r.Started && o.Seconds == r.Seconds &&
            o.Outcome == r.Outcome && o.WorklogId == r.WorklogId && o.TicketKey == r.TicketKey) {
          here = o.Id;
          kept_here = o.KeptRow.has_value();
        }
      }
      if (!here) {
        auto [id, aerr] = j->Append(r);
        if (aerr) return {false, aerr};
        here = id;
      }
    }
    if (s.kept && !kept_here && kept > 0) {
      if (base::Error k = j->Keep({*here}, kept)) return {false, k};
      kept_here = true;
    }
    base::Error done = repo_.InOneWrite([&]() -> base::Error {
      base::Error e;
      sqlite::Statement* put = stmt(
          "INSERT OR REPLACE INTO sync.pubs_in (device, id, local, kept) VALUES (?, ?, ?, ?)", e);
      if (!put) return e;
      if (base::Error b = put->Bind(1, base::FormatUuid(device))) return b;
      if (base::Error b = put->Bind(2, s.id)) return b;
      if (base::Error b = put->Bind(3, *here)) return b;
      if (base::Error b = put->Bind(4, kept_here ? 1 : 0)) return b;
      return put->Run();
    });
    return {!done, done};
  }

  // ---- The archive: which timers are set aside, the same on every device.
  // Each device appends to "zorvo-<device>.archive" a line for every timer
  // it archived or brought back since its last round ("<microseconds since
  // the epoch>\t<archive|unarchive>\t<timer>\t<check>", after a first line
  // "zorvo-archive\t1\t<device>"); of all devices' lines the latest for a
  // timer (by its moment, then its device) decides. ----

  struct ArchiveEvent {
    std::int64_t at = 0;
    base::Uuid device{};
    bool archived = false;
  };

  static std::string archiveLine(std::int64_t at, bool archived, const base::Uuid& timer) {
    return text::WithCheck(
        fmt::format("{}\t{}\t{}", at, archived ? "archive" : "unarchive", base::FormatUuid(timer)));
  }

  // Notes the event when it is later than the one known for the timer.
  base::Error noteArchiveEvent(const std::string& timer, const ArchiveEvent& e) {
    base::Error err;
    sqlite::Statement* get =
        stmt("SELECT at, device FROM sync.archive_latest WHERE timer = ?", err);
    if (!get) return err;
    if (base::Error b = get->Bind(1, timer)) return b;
    auto [has, serr] = get->Step();
    if (serr) return serr;
    if (has) {
      auto [device, perr] = base::ParseUuid(get->ColumnText(1));
      const auto known = std::tuple(get->ColumnInt64(0), perr ? base::Uuid{} : device);
      get->Reset();
      if (std::tuple(e.at, e.device) <= known) return base::Error();
    }
    get->Reset();
    sqlite::Statement* put = stmt(
        "INSERT OR REPLACE INTO sync.archive_latest (timer, at, device, archived)"
        " VALUES (?, ?, ?, ?)",
        err);
    if (!put) return err;
    if (base::Error b = put->Bind(1, timer)) return b;
    if (base::Error b = put->Bind(2, e.at)) return b;
    if (base::Error b = put->Bind(3, base::FormatUuid(e.device))) return b;
    if (base::Error b = put->Bind(4, e.archived ? 1 : 0)) return b;
    return put->Run();
  }

  std::pair<std::set<std::string>, base::Error> textSet(std::string_view sql) {
    std::set<std::string> out;
    base::Error err;
    sqlite::Statement* s = stmt(sql, err);
    if (!s) return {out, err};
    for (;;) {
      auto [has, e] = s->Step();
      if (e) return {out, e};
      if (!has) break;
      out.insert(std::string(s->ColumnText(0)));
    }
    s->Reset();
    return {out, base::Error()};
  }

  base::Error syncArchive() {
    const std::string path = timer::ArchivePath(repo_.Path());
    auto [archive, aerr] = timer::ReadArchive(path);
    if (aerr) return aerr;
    std::set<std::string> now_set;  // shared identifiers
    for (const base::Uuid& id : archive.Ids()) now_set.insert(base::FormatUuid(shared(id)));
    auto [known, kerr] = textSet("SELECT timer FROM sync.archive_known");
    if (kerr) return kerr;
    // Microseconds: a timer archived on one device and brought back on
    // another within a second keeps the later change.
    const std::int64_t at =
        std::chrono::duration_cast<std::chrono::microseconds>(base::Now().time_since_epoch())
            .count();
    std::string out;
    std::vector<std::pair<std::string, bool>> mine;
    for (const std::string& t : now_set) {
      if (!known.contains(t)) mine.emplace_back(t, true);
    }
    for (const std::string& t : known) {
      if (!now_set.contains(t)) mine.emplace_back(t, false);
    }
    for (const auto& [t, archived] : mine) {
      out += archiveLine(at, archived, base::ParseUuid(t).first);
    }
    // The other devices' lines since the last round.
    std::vector<std::pair<std::string, ArchiveEvent>> theirs;
    std::vector<std::pair<base::Uuid, std::int64_t>> offsets;
    auto [files, ferr] = othersFiles(deviceOfArchiveFileName);
    if (ferr) return ferr;
    for (const auto& [device, file] : files) {
      auto [offset, oerr] = readOffset("sync.archive_peers", device);
      if (oerr) return oerr;
      const std::int64_t was = offset;
      Peer p{device, file};
      auto [bytes, rerr] = readFrom(p, offset);
      if (rerr) return rerr;
      std::int64_t end = offset;
      std::size_t pos = 0;
      while (pos < bytes.size()) {
        const std::size_t nl = bytes.find('\n', pos);
        if (nl == std::string::npos) break;
        const std::string_view line(bytes.data() + pos, nl - pos);
        end = offset + static_cast<std::int64_t>(nl) + 1;
        pos = nl + 1;
        if (offset == 0 && line.data() == bytes.data()) {
          auto [header, herr] = text::ReadHeader(line, kArchiveMagic, kArchiveVersion);
          if (herr) return base::Error(fmt::format("{}: {}", file, herr.Text()));
          continue;
        }
        auto [body, cerr] = text::Checked(line);
        const std::vector<std::string_view> f = text::Fields(body);
        std::optional<std::int64_t> when = f.size() == 3 ? text::Natural(f[0]) : std::nullopt;
        auto [timer, terr] =
            f.size() == 3 ? base::ParseUuid(f[2]) : std::pair{base::Uuid{}, base::Error("")};
        if (cerr || !when || terr || (f[1] != "archive" && f[1] != "unarchive")) {
          if (warned_.insert(fmt::format("{}:{}", file, end)).second) {
            result_.warnings.push_back(
                fmt::format("{}: a line is skipped: {}", file.substr(file.rfind('/') + 1),
                            cerr ? cerr.Text() : std::string("not an archive line")));
          }
          continue;
        }
        theirs.emplace_back(base::FormatUuid(timer),
                            ArchiveEvent{*when, device, f[1] == "archive"});
      }
      if (end != was) offsets.emplace_back(device, end);
    }
    if (mine.empty() && theirs.empty() && offsets.empty()) return base::Error();
    result_.sent += static_cast<std::int64_t>(mine.size());
    result_.received += static_cast<std::int64_t>(theirs.size());
    if (!out.empty()) {
      const std::string own = folder_ + "/" + archiveFileName(self_);
      auto [fd, oerr] = openOwn(own, fmt::format("{}\t{}\t{}\n", kArchiveMagic, kArchiveVersion,
                                                 base::FormatUuid(self_)));
      if (oerr) return oerr;
      base::Error werr = fs::WriteAll(fd, out);
      if (!werr && ::fdatasync(fd) != 0) werr = base::Error(errnoText());
      ::close(fd);
      if (werr) return base::Error(fmt::format("{}: {}", own, werr.Text()));
    }
    std::set<std::string> wanted;
    base::Error err = repo_.InOneWrite([&]() -> base::Error {
      for (const auto& [t, archived] : mine) {
        if (base::Error e = noteArchiveEvent(t, ArchiveEvent{at, self_, archived})) return e;
      }
      for (const auto& [t, e] : theirs) {
        if (base::Error n = noteArchiveEvent(t, e)) return n;
      }
      for (const auto& [device, end] : offsets) {
        if (base::Error w = writeOffset("sync.archive_peers", device, end)) return w;
      }
      base::Error e;
      auto [w, werr] = textSet("SELECT timer FROM sync.archive_latest WHERE archived = 1");
      if (werr) return werr;
      wanted = std::move(w);
      if (base::Error r = repo_.Sql().Exec("DELETE FROM sync.archive_known")) return r;
      sqlite::Statement* k = stmt("INSERT INTO sync.archive_known (timer) VALUES (?)", e);
      if (!k) return e;
      for (const std::string& t : wanted) {
        k->Reset();
        if (base::Error b = k->Bind(1, t)) return b;
        if (base::Error r = k->Run()) return r;
      }
      return base::Error();
    });
    if (err) return err;
    // This device's archive as all lines together say.
    for (const std::string& t : wanted) {
      if (!now_set.contains(t)) {
        base::Error e = timer::SetArchived(path, local(base::ParseUuid(t).first), true);
        if (e && e.Text() != timer::AlreadyArchived.Text()) return e;
      }
    }
    for (const std::string& t : now_set) {
      if (!wanted.contains(t)) {
        base::Error e = timer::SetArchived(path, local(base::ParseUuid(t).first), false);
        if (e && e.Text() != timer::NotArchived.Text()) return e;
      }
    }
    return base::Error();
  }

  std::pair<base::Duration, base::Error> copyOffset(const std::string& timer) {
    base::Error err;
    sqlite::Statement* s = stmt("SELECT offset FROM sync.copies WHERE timer = ?", err);
    if (!s) return {base::Duration(0), err};
    if (base::Error b = s->Bind(1, timer)) return {base::Duration(0), b};
    auto [has, serr] = s->Step();
    base::Duration d(0);
    if (has) d = base::Duration(s->ColumnInt64(0));
    s->Reset();
    return {d, serr};
  }
  // Sets the copy's offset; `insert` makes the timer a copy.
  base::Error setCopyOffset(const std::string& timer, base::Duration d, bool insert = false) {
    base::Error err;
    sqlite::Statement* s =
        insert ? stmt("INSERT OR REPLACE INTO sync.copies (offset, timer) VALUES (?, ?)", err)
               : stmt("UPDATE sync.copies SET offset = ? WHERE timer = ?", err);
    if (!s) return err;
    if (base::Error b = s->Bind(1, d.count())) return b;
    if (base::Error b = s->Bind(2, timer)) return b;
    return s->Run();
  }

  // Records that local row `row` stands for the change `ref`.
  base::Error madeFor(std::int64_t row, const Ref& ref) {
    base::Error e;
    sqlite::Statement* put = stmt("INSERT INTO sync.made (row, device, seq) VALUES (?, ?, ?)", e);
    if (!put) return e;
    if (base::Error b = put->Bind(1, row)) return b;
    if (base::Error b = put->Bind(2, base::FormatUuid(ref.device))) return b;
    if (base::Error b = put->Bind(3, ref.seq)) return b;
    return put->Run();
  }

  // The mark that row `undo_row` (just written) takes back `undone_row`.
  std::pair<timer::UndoMark, base::Error> markOf(std::int64_t undo_row, std::int64_t undone_row,
                                                 const std::string& timer_text) {
    auto [written, werr] = row(undo_row);
    if (werr || !written) {
      return {{}, werr ? werr : base::Error("the row cannot be read back")};
    }
    return {
        timer::UndoMark{undo_row, undone_row, timer_text, base::UnixSeconds(written->event.Time),
                        written->event.EventType, timer::SnapshotHash(written->event.Timer)},
        base::Error()};
  }

  // This device's branch of the timer after `parent` (beginning with
  // `first`) is the later one: its rows are written again to the copy named
  // after its first change, and taken back here by one row holding the
  // parent's state, so that the report counts them in the copy only.
  base::Error moveBranch(const base::Uuid& shared_timer, const base::Uuid& target,
                         const std::string& target_text, const RowOf& parent, const RowOf& first,
                         const Ref& first_ref, std::vector<timer::UndoMark>& marks) {
    const base::Uuid copy = copyId(shared_timer, first_ref);
    const std::string copy_text = base::FormatUuid(copy);
    base::Duration offset = parent.event.Timer.Duration;
    if (base::Error e = setCopyOffset(copy_text, offset, true)) return e;
    std::vector<RowOf> rows;
    {
      base::Error err;
      sqlite::Statement* s =
          stmt("SELECT id, uuid, " ZORVO_TIMER_EVENT_COLUMNS(
                   "") " FROM main.timers WHERE uuid = ? AND id >= ? ORDER BY id",
               err);
      if (!s) return err;
      if (base::Error b = s->Bind(1, target_text)) return b;
      if (base::Error b = s->Bind(2, first.id)) return b;
      for (;;) {
        auto [has, serr] = s->Step();
        if (serr) return serr;
        if (!has) break;
        RowOf r;
        r.id = s->ColumnInt64(0);
        r.uuid = std::string(s->ColumnText(1));
        if (base::Error rerr = timer::ReadEvent(*s, 2, r.event)) return rerr;
        rows.push_back(std::move(r));
      }
      s->Reset();
    }
    auto [all_marks, merr] = repo_.UndoMarks();
    if (merr) return merr;
    std::map<std::int64_t, std::int64_t> moved;  // row here -> its row in the copy
    for (const RowOf& r : rows) {
      timer::Event ev = r.event;
      if (ev.EventType == timer::kReset) {
        offset = base::Duration(0);
      } else if (offset.count() != 0) {
        ev.Timer.Duration = std::max(base::Duration(0), ev.Timer.Duration - offset);
      }
      auto [copy_row, aerr] = repo_.AppendMade(copy, ev);
      if (aerr) return aerr;
      auto [ref, rerr] = refOfRow(r.id);
      if (rerr) return rerr;
      if (base::Error e = madeFor(copy_row, ref)) return e;
      moved[r.id] = copy_row;
    }
    if (base::Error e = setCopyOffset(copy_text, offset)) return e;
    for (const timer::UndoMark& m : all_marks) {
      auto u = moved.find(m.undo_row);
      auto d = moved.find(m.undone_row);
      if (u == moved.end() || d == moved.end()) continue;
      auto [mark, err] = markOf(u->second, d->second, copy_text);
      if (err) return err;
      marks.push_back(std::move(mark));
    }
    // Here the timer goes back to the parent's state.
    timer::Event back;
    back.Time = base::FromUnixSeconds(base::UnixSeconds(base::Now()));
    back.EventType = timer::UndoKind(rows.back().event.Timer, parent.event.Timer);
    back.Timer = parent.event.Timer;
    auto [undo_row, uerr] = repo_.AppendMade(target, back);
    if (uerr) return uerr;
    auto [parent_ref, perr] = refOfRow(parent.id);
    if (perr) return perr;
    if (base::Error e = madeFor(undo_row, parent_ref)) return e;
    auto [mark, err] = markOf(undo_row, first.id, target_text);
    if (err) return err;
    marks.push_back(std::move(mark));
    return base::Error();
  }

  SqliteRepository& repo_;
  std::string folder_;
  base::Uuid self_{};
  RoundResult result_;
  std::map<std::string, sqlite::Statement> stmts_;
  std::map<base::Uuid, std::int64_t> progress_;
  std::map<base::Uuid, std::int64_t> waiting_;
  std::unordered_set<std::string> warned_;
  std::unique_ptr<journal::Journal> journal_;
  bool wrote_ = false;  // this device's changes went partly to its file already
  // The folder's names, listed once (othersFiles).
  std::vector<std::string> names_;
  bool listed_ = false;
};

}  // namespace

std::string SyncStatePath(const std::string& database_path) {
  const std::size_t slash = database_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : database_path.substr(0, slash);
  return dir + "/sync.db";
}

std::pair<RoundResult, base::Error> RunRound(timer::SqliteRepository& repo,
                                             const std::string& folder) {
  return Round(repo, folder).Run();
}

}  // namespace zorvo::sync
