#include "sqlite/db.h"

#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <string>

namespace zorvo::sqlite {

namespace {
constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

static_assert(static_cast<int>(Type::kInteger) == SQLITE_INTEGER);
static_assert(static_cast<int>(Type::kReal) == SQLITE_FLOAT);
static_assert(static_cast<int>(Type::kText) == SQLITE_TEXT);
static_assert(static_cast<int>(Type::kBlob) == SQLITE_BLOB);
static_assert(static_cast<int>(Type::kNull) == SQLITE_NULL);
}  // namespace

struct Connection::BusyWait {
  std::chrono::steady_clock::time_point since;
  std::chrono::milliseconds limit = kBusyTimeout;
  int waits = 0;
};

namespace {

std::once_flag configured;
constexpr char kConnectionSettings[] =
    "PRAGMA locking_mode = NORMAL; PRAGMA synchronous = NORMAL;"
    " PRAGMA journal_size_limit = 1048576;";

// A commit is durable only once its rollback journal is invalid on disk. The
// default journal mode deletes the journal and never syncs the directory
// after it (only synchronous = EXTRA does), so after a power cut the journal
// can come back and roll a reported commit back. A persistent journal is
// made invalid by zeroing its header, which synchronous = NORMAL syncs; and
// as its blocks stay allocated, each sync writes data without metadata. It
// stays a rollback journal: the file, its header and its change counter are
// as before, and any other program reads and writes the database at any
// moment (a zeroed header is no hot journal). The journal is at most 1 MiB
// between commits (journal_size_limit; cutting it needs no sync).
//
// Not for a database that another program put in WAL mode (its header's
// file format numbers are 2): there the pragma would take it out of WAL
// mode. A connection that finds the database in WAL mode later follows the
// file as SQLite does. The header is read without a lock: only a switch to
// WAL mode between this read and the pragma, by a program that also closed
// the database in that moment, could be missed (an open WAL connection holds
// the lock the pragma would need to leave WAL mode).
base::Error persistTheJournal(Connection& conn) {
  const auto header = conn.FileHeader();
  if (header && ((*header)[18] == 2 || (*header)[19] == 2)) return {};
  return conn.Exec("PRAGMA journal_mode = PERSIST");
}

// SQLite's own message for the last failure on the connection, which names
// the table or column involved, falling back to the generic text of the code.
base::Error errorOf(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  if (msg == nullptr || *msg == '\0' || sqlite3_errcode(db) != rc) msg = sqlite3_errstr(rc);
  return base::Error(msg);
}

// Waits for a lock held by another connection for up to the busy timeout.
// SQLite's own busy timeout backs off to sleeps of 100 ms, and a process that
// writes without pause then keeps the lock nearly all the time: the waiting
// one gives up although the lock was free again and again. Trying every
// millisecond or so finds those moments.
int waitForLock(void* arg, int count) {
  auto* wait = static_cast<Connection::BusyWait*>(arg);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    wait->since = now;
    ++wait->waits;
  }
  if (now - wait->since >= wait->limit) return 0;
  const long delay_us = count < 10 ? 100 : 1000;
  const struct timespec delay { 0, delay_us * 1000 };
  ::nanosleep(&delay, nullptr);
  return 1;
}

}  // namespace

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

base::Error Statement::error(int rc) const { return errorOf(db_, rc); }

base::Error Statement::Bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  return rc == SQLITE_OK ? base::Error() : error(rc);
}

base::Error Statement::Bind(int index, std::string_view text) {
  // A null data pointer would bind NULL; the empty text must stay a text.
  const char* data = text.data() != nullptr ? text.data() : "";
  const int rc =
      sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return rc == SQLITE_OK ? base::Error() : error(rc);
}

base::Error Statement::BindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  return rc == SQLITE_OK ? base::Error() : error(rc);
}

std::pair<bool, base::Error> Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return {true, base::Error()};
  if (rc == SQLITE_DONE) return {false, base::Error()};
  return {false, error(rc)};
}

base::Error Statement::Run() {
  for (;;) {
    auto [row, err] = Step();
    if (err || !row) return err;
  }
}

void Statement::Reset() {
  // The error of the last step, repeated by reset, was reported by Step.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

Type Statement::ColumnType(int col) const {
  return static_cast<Type>(sqlite3_column_type(stmt_, col));
}

std::int64_t Statement::ColumnInt64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::ColumnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

std::string_view Statement::ColumnText(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

Value Statement::Column(int col) const {
  Value v;
  Columns(col, 1, &v);
  return v;
}

void Statement::Columns(int first, int count, Value* out) const {
  // Each value read through the column's own sqlite3_value: one look-up of
  // the column, not one per question (its type, its bytes, its length), each
  // of which takes the connection's error state. The value is the
  // statement's and this connection is used from one thread at a time, as
  // such a value needs.
  for (int i = 0; i < count; ++i) {
    Value& v = out[i] = Value{};
    sqlite3_value* value = sqlite3_column_value(stmt_, first + i);
    v.type = static_cast<Type>(sqlite3_value_type(value));
    switch (v.type) {
      case Type::kInteger:
        v.integer = sqlite3_value_int64(value);
        break;
      case Type::kReal:
        v.real = sqlite3_value_double(value);
        [[fallthrough]];  // keeps the real as it is, adds its text
      case Type::kText:
        if (const unsigned char* text = sqlite3_value_text(value)) {
          v.text = {reinterpret_cast<const char*>(text),
                    static_cast<size_t>(sqlite3_value_bytes(value))};
        }
        break;
      case Type::kBlob:
        // Not through the text, which would make the value a text.
        if (const void* blob = sqlite3_value_blob(value)) {
          v.text = {static_cast<const char*>(blob),
                    static_cast<size_t>(sqlite3_value_bytes(value))};
        }
        break;
      case Type::kNull:
        break;
    }
  }
}

StatementCounters Statement::Counters(std::string_view name) const {
  return {name, sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0),
          sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_VM_STEP, 0)};
}

std::string_view Statement::Sql() const {
  const char* sql = sqlite3_sql(stmt_);
  return sql != nullptr ? std::string_view(sql) : std::string_view();
}

Connection::Connection(sqlite3* db) : db_(db), busy_(std::make_unique<BusyWait>()) {
  sqlite3_busy_handler(db_, waitForLock, busy_.get());
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::SetBusyTimeout(std::chrono::milliseconds limit) {
  if (busy_) busy_->limit = limit;
}

std::chrono::milliseconds Connection::BusyTimeout() const {
  return busy_ ? busy_->limit : kBusyTimeout;
}

int Connection::BusyWaits() const { return busy_ ? busy_->waits : 0; }

std::int64_t Connection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::Changes() const { return sqlite3_changes64(db_); }

std::optional<std::array<unsigned char, 100>> Connection::FileHeader() const {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return std::nullopt;
  }
  std::array<unsigned char, 100> header;
  if (file->pMethods->xRead(file, header.data(), header.size(), 0) != SQLITE_OK) {
    return std::nullopt;
  }
  return header;
}

bool Connection::LastFailureWasBusy() const {
  return db_ != nullptr && (sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), busy_(std::move(other.busy_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    busy_ = std::move(other.busy_);
  }
  return *this;
}

std::pair<Connection, base::Error> Connection::Open(const std::string& path) {
  std::call_once(configured, [] {
    // Without this SQLite gives each page cache (one per database, one per
    // temporary table) 20 pages at once and writes to all of them; pages
    // taken one by one as needed spare a short-lived process ~30 page faults.
    // Only possible before SQLite's first use in the process.
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    // Memory statistics cost a global lock on every allocation.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = errorOf(db, rc);
    sqlite3_close_v2(db);
    return {Connection(), err};
  }
  Connection conn(db);
  if (base::Error err = conn.Exec(kConnectionSettings)) return {Connection(), err};
  if (base::Error err = persistTheJournal(conn)) return {Connection(), err};
  return {std::move(conn), base::Error()};
}

base::Error Connection::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminated text.
  const std::string text(sql);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return base::Error();
  base::Error err(msg != nullptr ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return err;
}

std::pair<Statement, base::Error> Connection::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return {Statement(), errorOf(db_, rc)};
  }
  if (stmt == nullptr) return {Statement(), base::Error("empty statement")};
  return {Statement(db_, stmt), base::Error()};
}

}  // namespace zorvo::sqlite
