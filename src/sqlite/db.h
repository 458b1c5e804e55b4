// A thin RAII layer over SQLite's C API, shared by the timer store and the
// journal: a connection and its prepared statements, with every failure as
// a base::Error carrying SQLite's message, and the values of a row typed as
// SQLite holds them, so that no user needs SQLite's own header. Nothing
// throws.
//
// A Connection and its Statements are used from one thread at a time.
#ifndef ZORVO_SQLITE_DB_H_
#define ZORVO_SQLITE_DB_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zorvo::sqlite {

// SQLite's storage classes (with SQLite's own numbers).
enum class Type { kInteger = 1, kReal = 2, kText = 3, kBlob = 4, kNull = 5 };

// One value of a row, as stored. `text` holds a text's bytes, a blob's bytes
// and, for a real, SQLite's own text of it (what CAST(x AS TEXT) gives); it
// is empty for NULL and for an integer, whose text is its decimal digits.
// The bytes belong to the statement: valid until its next Step or Reset.
struct Value {
  Type type = Type::kNull;
  std::int64_t integer = 0;  // kInteger
  double real = 0;           // kReal
  std::string_view text;     // kText, kBlob, kReal
};

// What a statement cost so far (sqlite3_stmt_status), to check what the
// queries do: a full scan of a table shows in fullscan_steps.
struct StatementCounters {
  std::string_view name;  // the statement's, as its owner calls it
  int fullscan_steps = 0;
  int vm_steps = 0;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // True once prepared.
  explicit operator bool() const { return stmt_ != nullptr; }

  // Parameters are numbered from 1. A text is always bound as TEXT, the empty
  // text included (never as NULL).
  base::Error Bind(int index, std::int64_t value);
  base::Error Bind(int index, std::string_view text);
  base::Error BindNull(int index);

  // Runs to the next row: {true, ok} when a row is ready to read, {false, ok}
  // when the statement is done, {false, error} on failure.
  std::pair<bool, base::Error> Step();
  // Steps until done, ignoring rows.
  base::Error Run();
  // Makes the statement ready to run again and clears its bindings. A
  // statement that stopped before its end keeps its read lock until reset.
  void Reset();

  // Column values of the current row, numbered from 0. ColumnType is the
  // type as stored until the column is read as another type (a blob read as
  // text then reads as a text).
  int ColumnCount() const;
  Type ColumnType(int col) const;
  std::int64_t ColumnInt64(int col) const;
  double ColumnDouble(int col) const;
  // The value as text (SQLite's conversion of a number; a blob's bytes).
  // Valid until the next Step, Reset or conversion of the same column.
  std::string_view ColumnText(int col) const;
  // The value as stored, read without converting it (a real gets its text
  // beside it); see Value.
  Value Column(int col) const;
  // The values of `count` columns from `first` on into out[0] to
  // out[count - 1], each as Column reads it: one call for a row's values.
  void Columns(int first, int count, Value* out) const;

  // The statement's counters since it was prepared, under `name`.
  StatementCounters Counters(std::string_view name) const;
  std::string_view Sql() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  base::Error error(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when the operation using it ends, so that it holds no
// lock and is ready for its next use. A null statement is left alone.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement* stmt) : stmt_(stmt) {}
  ~ResetOnExit() {
    if (stmt_ != nullptr) stmt_->Reset();
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement* stmt_;
};

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the file read-write, creating it when missing, with a busy timeout
  // of 5000 ms, locking mode NORMAL and synchronous NORMAL. A file that is
  // not a database fails here ("file is not a database") and is left as it is.
  static std::pair<Connection, base::Error> Open(const std::string& path);

  explicit operator bool() const { return db_ != nullptr; }

  // Runs one or more statements that return no rows of interest.
  base::Error Exec(std::string_view sql);
  // Prepares one statement (anything after it is ignored).
  std::pair<Statement, base::Error> Prepare(std::string_view sql);

  // The row id of the last row this connection inserted (0 when none).
  std::int64_t LastInsertRowId() const;
  // The number of rows the last INSERT, UPDATE or DELETE changed.
  std::int64_t Changes() const;

  // The first 100 bytes of the main database file, its header, read through
  // the connection's own open file and so under the lock the connection
  // holds (inside a transaction no other connection can change it). Nullopt
  // when it cannot be read.
  std::optional<std::array<unsigned char, 100>> FileHeader() const;

  // How long a statement waits for a lock that another connection holds
  // before it fails (5000 ms unless set).
  void SetBusyTimeout(std::chrono::milliseconds limit);
  std::chrono::milliseconds BusyTimeout() const;
  // How many waits for a lock began on this connection so far.
  int BusyWaits() const;
  // Whether the last failure on the connection was a lock that another
  // connection held past the busy timeout.
  bool LastFailureWasBusy() const;

  // When the current wait for a lock began.
  struct BusyWait;

 private:
  explicit Connection(sqlite3* db);

  sqlite3* db_ = nullptr;
  std::unique_ptr<BusyWait> busy_;
};

}  // namespace zorvo::sqlite

#endif  // ZORVO_SQLITE_DB_H_
