#pragma once
// Thin, safe layer over SQLite with the SQLCipher codec.
//
// - Values are always bound (`Params` below); identifiers that must be spliced
//   into SQL go through quote_identifier.
// - Statements are cached per connection by their SQL text, so a statement run
//   again is not prepared again.
// - Every engine failure becomes an AppError of the database kind carrying
//   SQLite's own message.
// - A Connection is used by one thread at a time (callers hold a lock around
//   it); it is opened without SQLite's own per-connection mutex by default.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantora::db {

using Blob = std::vector<uint8_t>;

struct Null {
  bool operator==(const Null&) const = default;
};

// An owned value as SQLite stores it.
using Value = std::variant<Null, int64_t, double, std::string, Blob>;

enum class ValueType { Null, Integer, Real, Text, Blob };

// ---------------------------------------------------------------------------
// Parameters: a non-owning view of one value to bind. Built implicitly from
// the usual C++ types, so calls read `conn.execute(sql, {id, name, nullptr})`.
// The view only has to live for the call that binds it (values are copied
// into the statement when bound).
class Param {
 public:
  Param(std::nullptr_t) : v_(Null{}) {}
  Param(Null) : v_(Null{}) {}
  Param(bool b) : v_(int64_t{b ? 1 : 0}) {}
  Param(int i) : v_(int64_t{i}) {}
  Param(long i) : v_(int64_t{i}) {}
  Param(long long i) : v_(int64_t{i}) {}
  Param(unsigned i) : v_(int64_t{i}) {}
  // Values above INT64_MAX cannot be stored; binding one fails with an error.
  Param(unsigned long i) : v_(i) {}
  Param(unsigned long long i) : v_(static_cast<uint64_t>(i)) {}
  Param(double d) : v_(d) {}
  Param(float d) : v_(double{d}) {}
  Param(const char* s) : v_(s ? View(std::string_view(s)) : View(Null{})) {}  // a null pointer binds NULL
  Param(std::string_view s) : v_(s) {}
  Param(const std::string& s) : v_(std::string_view(s)) {}
  Param(const Blob& b) : v_(std::span<const uint8_t>(b)) {}
  Param(std::span<const uint8_t> b) : v_(b) {}
  Param(const Value& v);
  template <class T>
  Param(const std::optional<T>& o) : Param(o ? Param(*o) : Param(nullptr)) {}

  using View = std::variant<Null, int64_t, uint64_t, double, std::string_view, std::span<const uint8_t>>;
  const View& view() const { return v_; }

 private:
  View v_;
};

using Params = std::initializer_list<Param>;

// ---------------------------------------------------------------------------
// Reading columns. Reads are strict: an INTEGER column does not read as text,
// NULL does not read as a number (use std::optional<T> for nullable columns).
// A mismatch is a database error naming the column.
class Row;

template <class T, class Enable = void>
struct FromColumn;  // specialise for own types: static Result<T> read(const Row&, int)

class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  std::string column_name(int index) const;
  ValueType type(int index) const;
  bool is_null(int index) const { return type(index) == ValueType::Null; }

  // Index of a result column by name (ASCII case-insensitive, as SQLite
  // compares names); a database error when there is none.
  Result<int> index_of(std::string_view name) const;

  template <class T>
  Result<T> get(int index) const {
    return FromColumn<T>::read(*this, index);
  }
  template <class T>
  Result<T> get(std::string_view name) const {
    auto i = index_of(name);
    if (!i) return std::unexpected(std::move(i).error());
    return FromColumn<T>::read(*this, *i);
  }
  // Any column as an owned value, whatever its type.
  Value value(int index) const;

  // Strict readers that the FromColumn specialisations use.
  Result<int64_t> read_i64(int index) const;
  Result<double> read_f64(int index) const;  // INTEGER columns read as doubles too
  Result<std::string> read_text(int index) const;
  Result<Blob> read_blob(int index) const;
  AppError type_error(int index, const char* wanted) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

template <>
struct FromColumn<int64_t> {
  static Result<int64_t> read(const Row& r, int i) { return r.read_i64(i); }
};
template <class T>
struct FromColumn<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, int64_t> &&
                                      !std::is_same_v<T, bool>>> {
  static Result<T> read(const Row& r, int i) {
    auto v = r.read_i64(i);
    if (!v) return std::unexpected(std::move(v).error());
    if (!std::in_range<T>(*v))
      return std::unexpected(AppError::database("Integer " + std::to_string(*v) + " out of range at index " +
                                                std::to_string(i)));
    return static_cast<T>(*v);
  }
};
template <>
struct FromColumn<bool> {
  static Result<bool> read(const Row& r, int i) {
    auto v = r.read_i64(i);
    if (!v) return std::unexpected(std::move(v).error());
    return *v != 0;
  }
};
template <>
struct FromColumn<double> {
  static Result<double> read(const Row& r, int i) { return r.read_f64(i); }
};
template <>
struct FromColumn<std::string> {
  static Result<std::string> read(const Row& r, int i) { return r.read_text(i); }
};
template <>
struct FromColumn<Blob> {
  static Result<Blob> read(const Row& r, int i) { return r.read_blob(i); }
};
template <>
struct FromColumn<Value> {
  static Result<Value> read(const Row& r, int i) { return r.value(i); }
};
template <class T>
struct FromColumn<std::optional<T>> {
  static Result<std::optional<T>> read(const Row& r, int i) {
    if (r.is_null(i)) return std::optional<T>{};
    auto v = FromColumn<T>::read(r, i);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<T>(std::move(*v));
  }
};

namespace detail {
// Calls f(row) and turns a plain T answer into Result<T>.
template <class F>
auto call_row_fn(F& f, const Row& row) {
  using R = std::invoke_result_t<F&, const Row&>;
  if constexpr (std::is_void_v<R>) {
    f(row);
    return Result<void>{};
  } else if constexpr (requires(R r) {
                         r.has_value();
                         r.error();
                       }) {
    return f(row);
  } else {
    return Result<R>(f(row));
  }
}
template <class F>
using row_fn_value_t = typename decltype(call_row_fn(std::declval<F&>(), std::declval<const Row&>()))::value_type;
}  // namespace detail

class Connection;
struct ConnectionCore;

// ---------------------------------------------------------------------------
// A prepared statement. One from Connection::prepare_cached goes back to the
// connection's cache (reset, bindings cleared) when it is destroyed.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional parameters are 1-based ("?1", "?2", ...).
  Result<void> bind(int index, const Param& value);
  Result<void> bind(std::string_view name, const Param& value);  // ":name", "@name", "$name"
  // Binds all parameters in order; the count must match the statement's.
  Result<void> bind_all(Params params);
  Result<void> bind_all(std::span<const Param> params);
  int parameter_count() const;

  // Advances to the next row: true while there is one, false when done.
  Result<bool> step();
  // The current row; valid until the next step/reset.
  Row row() const { return Row(stmt_); }

  // Back to the start with the same bindings; clear_bindings sets all to NULL.
  Result<void> reset();
  void clear_bindings();

  // Runs to completion and answers the number of rows changed.
  Result<int64_t> execute(Params params = {});
  // Binds params and calls f(row) for every row; f may answer T or Result<T>.
  template <class F>
  auto map(Params params, F&& f) -> Result<std::vector<detail::row_fn_value_t<F>>>;
  template <class F>
  Result<void> for_each(Params params, F&& f);

  int column_count() const;
  std::string column_name(int index) const;
  std::string sql() const;
  bool is_cached() const { return cached_; }
  sqlite3_stmt* raw() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(std::shared_ptr<ConnectionCore> core, sqlite3_stmt* stmt, bool cached, std::string key = {})
      : core_(std::move(core)), stmt_(stmt), cached_(cached), key_(std::move(key)) {}
  void release() noexcept;
  AppError last_error(int rc) const;

  std::shared_ptr<ConnectionCore> core_;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
  std::string key_;  // the SQL text it is cached under
};

// ---------------------------------------------------------------------------
struct OpenOptions {
  bool read_only = false;
  bool create = true;        // ignored when read_only
  bool full_mutex = false;   // SQLite's own serialising mutex (off: one user at a time)
  std::chrono::milliseconds busy_timeout{5000};
  bool no_checkpoint_on_close = false;  // see Connection::set_no_checkpoint_on_close
  size_t statement_cache_capacity = 64;
};

enum class TxMode { Deferred, Immediate, Exclusive };

class Transaction;
class Savepoint;

// A raw SQLCipher key: exactly 32 bytes, handed to the engine as x'<64 hex>'
// with no key derivation.
using RawKey = std::span<const uint8_t>;

// A collation: answers <0, 0 or >0 like strcmp. Exceptions are swallowed (0).
using Collation = std::function<int(std::string_view, std::string_view)>;
// A scalar SQL function over its arguments; an error answer becomes the SQL
// error of the statement that called it.
using ScalarFunction = std::function<Result<Value>(std::span<const Value> args)>;

class Connection {
 public:
  // Opens a database file by path. The path is handed to SQLite as a plain
  // file name (never as a URI), so spaces, '%', '?' and '#' are just bytes.
  static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});
  // Opens by "file:" URI (see file_uri), read-only unless options say otherwise.
  static Result<Connection> open_uri(std::string_view uri, const OpenOptions& options = read_only_options());
  // A private in-memory database.
  static Result<Connection> open_in_memory(const OpenOptions& options = {});

  static OpenOptions read_only_options() {
    OpenOptions o;
    o.read_only = true;
    o.create = false;
    return o;
  }

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Closes now, reporting the engine's answer. A destroyed connection closes
  // itself (errors dropped). Statements still alive keep the engine's handle
  // until they are destroyed.
  Result<void> close();
  bool is_open() const;

  // Runs one or more statements without parameters and without caching
  // (schema scripts, PRAGMA batches, BEGIN/COMMIT).
  Result<void> execute_batch(std::string_view sql);
  // Runs one statement (cached) to completion; answers the rows changed.
  Result<int64_t> execute(std::string_view sql, Params params = {});

  // Prepared statements: cached by SQL text, or a fresh one.
  Result<Statement> prepare_cached(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  void set_statement_cache_capacity(size_t capacity);
  void flush_statement_cache();
  size_t cached_statement_count() const;

  // The first row mapped by f; the database error "Query returned no rows"
  // when there is none.
  template <class F>
  auto query_row(std::string_view sql, Params params, F&& f) -> Result<detail::row_fn_value_t<F>>;
  // The first row mapped by f, or nothing when there is none.
  template <class F>
  auto query_optional(std::string_view sql, Params params, F&& f)
      -> Result<std::optional<detail::row_fn_value_t<F>>>;
  // Column 0 of the first row.
  template <class T>
  Result<T> query_value(std::string_view sql, Params params = {});
  // Every row mapped by f.
  template <class F>
  auto query_map(std::string_view sql, Params params, F&& f) -> Result<std::vector<detail::row_fn_value_t<F>>>;
  // f(row) for every row; f may answer void or Result<void> (an error stops).
  template <class F>
  Result<void> for_each(std::string_view sql, Params params, F&& f);

  // Transactions. The RAII form rolls back when dropped uncommitted; the
  // function form commits when fn answers a value and rolls back when it
  // answers an error or throws (the exception goes on).
  Result<Transaction> begin(TxMode mode = TxMode::Deferred);
  template <class F>
  auto transaction(F&& fn, TxMode mode = TxMode::Deferred) -> std::invoke_result_t<F&, Connection&>;
  Result<Savepoint> savepoint();
  bool is_autocommit() const;

  int64_t last_insert_rowid() const;
  int64_t changes() const;

  // PRAGMA helpers. The name must be a plain identifier; the value is written
  // as a number or a quoted literal (PRAGMA values cannot be bound).
  Result<void> pragma_set(std::string_view name, const Param& value, std::string_view schema = {});
  template <class T>
  Result<T> pragma_get(std::string_view name, std::string_view schema = {});
  Result<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE: closing leaves the database file and
  // its -wal exactly as they were.
  Result<void> set_no_checkpoint_on_close(bool on);

  // SQLCipher. apply_raw_key must be the first statement on the connection:
  // PRAGMA key = "x'<64 hex>'". A wrong key is only noticed at the first read
  // of the file (check_readable).
  Result<void> apply_raw_key(RawKey key);
  // A cheap read of the schema: fails with "file is not a database" when the
  // key does not fit the file.
  Result<void> check_readable();
  // ATTACH DATABASE ?1 AS <schema> [KEY ?2]. attach() has no KEY clause, so a
  // keyed main database lends its key; attach_plain uses the empty key
  // (unencrypted) and attach_keyed a raw key.
  Result<void> attach(std::string_view file, std::string_view schema);
  Result<void> attach_plain(std::string_view file, std::string_view schema);
  Result<void> attach_keyed(std::string_view file, std::string_view schema, RawKey key);
  Result<void> detach(std::string_view schema);
  // SELECT sqlcipher_export(<schema>): copies main into the attached schema.
  Result<void> sqlcipher_export(std::string_view schema);

  // Custom collations and scalar functions.
  Result<void> create_collation(std::string_view name, Collation compare);
  Result<void> create_scalar_function(std::string_view name, int n_args, ScalarFunction fn,
                                      bool deterministic = true);

  // Schema probes.
  Result<bool> table_exists(std::string_view table, std::string_view schema = "main");
  Result<bool> has_column(std::string_view table, std::string_view column, std::string_view schema = "main");

  // The file behind a schema ("" for in-memory or temp).
  std::string file_name(std::string_view schema = "main") const;
  // Asks a running statement to stop (safe from another thread).
  void interrupt();
  // A long statement asks `stop` every `every_steps` steps of SQLite's
  // machine and ends as interrupted once it answers true; unlike interrupt(),
  // a stop asked for between two statements is not lost. Empty removes it.
  void set_stop_test(std::function<bool()> stop, int every_steps = 1000);
  sqlite3* raw() const;

 private:
  explicit Connection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}
  static Result<Connection> open_with(const std::string& name, int flags, const OpenOptions& options);
  Result<void> attach_with(std::string_view file, std::string_view schema, const std::string* key_text);

  std::shared_ptr<ConnectionCore> core_;
};

// RAII transaction: rolls back in its destructor unless committed.
class Transaction {
 public:
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();
  Result<void> rollback();
  Connection& connection() { return *conn_; }

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// RAII savepoint (nestable): rolled back to and released unless released.
class Savepoint {
 public:
  Savepoint(Savepoint&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), name_(std::move(o.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> release();
  Result<void> rollback();

 private:
  friend class Connection;
  Savepoint(Connection* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  Connection* conn_;
  std::string name_;
};

// ---------------------------------------------------------------------------
// Helpers.

// "name" with every double quote doubled, for splicing an identifier.
std::string quote_identifier(std::string_view name);
// 'text' with every single quote doubled.
std::string quote_literal(std::string_view text);
// An FTS5/FTS4 query that matches the text as one phrase: operators and
// column filters in it are inert.
std::string fts_phrase(std::string_view text);
// The SQLCipher text form of a raw key: x'<hex>' (lower case). Fails unless
// the key is 32 bytes.
Result<std::string> raw_key_text(RawKey key);
// A "file:" URI for a path (made absolute), with every byte outside the
// unreserved set percent-encoded, and optional query parameters, e.g.
// file_uri(p, {{"immutable", "1"}}).
std::string file_uri(const std::filesystem::path& path,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> query = {});
// The version texts of the linked engine.
std::string sqlite_version();

// ---------------------------------------------------------------------------
// Template bodies.

template <class F>
auto Statement::map(Params params, F&& f) -> Result<std::vector<detail::row_fn_value_t<F>>> {
  using T = detail::row_fn_value_t<F>;
  std::vector<T> out;
  if (auto b = bind_all(params); !b) return std::unexpected(std::move(b).error());
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    auto v = detail::call_row_fn(f, row());
    if (!v) return std::unexpected(std::move(v).error());
    out.push_back(std::move(*v));
  }
  return out;
}

template <class F>
Result<void> Statement::for_each(Params params, F&& f) {
  if (auto b = bind_all(params); !b) return std::unexpected(std::move(b).error());
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return {};
    auto r = detail::call_row_fn(f, row());
    if (!r) return std::unexpected(std::move(r).error());
  }
}

template <class F>
auto Connection::query_row(std::string_view sql, Params params, F&& f) -> Result<detail::row_fn_value_t<F>> {
  auto r = query_optional(sql, params, std::forward<F>(f));
  if (!r) return std::unexpected(std::move(r).error());
  if (!*r) return std::unexpected(AppError::database("Query returned no rows"));
  return std::move(**r);
}

template <class F>
auto Connection::query_optional(std::string_view sql, Params params, F&& f)
    -> Result<std::optional<detail::row_fn_value_t<F>>> {
  using T = detail::row_fn_value_t<F>;
  auto stmt = prepare_cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto b = stmt->bind_all(params); !b) return std::unexpected(std::move(b).error());
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more).error());
  if (!*more) return std::optional<T>{};
  auto v = detail::call_row_fn(f, stmt->row());
  if (!v) return std::unexpected(std::move(v).error());
  return std::optional<T>(std::move(*v));
}

template <class T>
Result<T> Connection::query_value(std::string_view sql, Params params) {
  return query_row(sql, params, [](const Row& r) { return r.get<T>(0); });
}

template <class F>
auto Connection::query_map(std::string_view sql, Params params, F&& f)
    -> Result<std::vector<detail::row_fn_value_t<F>>> {
  auto stmt = prepare_cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  return stmt->map(params, std::forward<F>(f));
}

template <class F>
Result<void> Connection::for_each(std::string_view sql, Params params, F&& f) {
  auto stmt = prepare_cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  return stmt->for_each(params, std::forward<F>(f));
}

template <class F>
auto Connection::transaction(F&& fn, TxMode mode) -> std::invoke_result_t<F&, Connection&> {
  auto tx = begin(mode);
  if (!tx) return std::unexpected(std::move(tx).error());
  auto result = fn(*this);  // an exception unwinds through tx, which rolls back
  if (!result) {
    (void)tx->rollback();
    return result;
  }
  if (auto c = tx->commit(); !c) return std::unexpected(std::move(c).error());
  return result;
}

template <class T>
Result<T> Connection::pragma_get(std::string_view name, std::string_view schema) {
  std::string sql = "PRAGMA ";
  if (!schema.empty()) sql += quote_identifier(schema) + ".";
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::unexpected(AppError::database("invalid pragma name: " + std::string(name)));
  }
  sql += name;
  return query_value<T>(sql);
}

// SQLite's own words for a file that is not a whole database (a damaged
// page, a header overwritten). In a file opened with a key, "file is not a
// database" may be a key that does not fit, so it counts only for plain files.
bool is_damaged_file_error(const AppError& e, bool keyed);
// A statement ended by interrupt() or a stop test: nothing is known of the
// file from it, least of all that it is damaged.
bool is_interrupted_error(const AppError& e);

// Moves a damaged database out of the way with its journal, as
// <file>.damaged-<unix_ms> (and -wal, -shm) beside it, so a fresh file can
// take its place and the damaged bytes stay for a backup or a repair.
// Answers the path it is kept at.
Result<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path& file, int64_t unix_ms);

}  // namespace vantora::db
