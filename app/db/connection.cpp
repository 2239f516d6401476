/*
 * Wraps the SQLite C API in owning C++ types that hand failures back as Result values carrying the
 * engine's message. A Connection compiles SQL into a Statement, values go in as Param views and
 * come out through Row or Value, and a cached Statement goes back to the shared ConnectionCore
 * when it is released. Transaction and Savepoint keep a pointer to their Connection and roll back
 * on destruction unless they were ended before. The remaining code sets keys and attaches
 * databases, lets SQLite call back into C++ functions, and quotes names and literals for SQL that
 * cannot take bound parameters.
 */
#include "app/db/connection.h"

#include "app/shell/text.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <list>
#include <unordered_map>

namespace vantora::db {

// The engine handle and the statement cache, shared with the statements that
// were handed out, so a statement outliving its Connection object stays valid.
struct ConnectionCore {
  // Null means closed. Statement::release tests this to decide whether a statement may still go
  // back to the cache.
  sqlite3* db = nullptr;
  // Counts idle statements, not those handed out. With 0, give_back finalizes a statement at once,
  // so caching is off.
  size_t capacity = 64;
  // Most recently returned first.
  std::list<std::pair<std::string, sqlite3_stmt*>> lru;
  // The keys are views into the strings held by the lru nodes. List nodes do not move, so the
  // views stay good while other entries come and go, but an entry has to leave the index before
  // its string is moved or destroyed.
  std::unordered_map<std::string_view, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> index;
  // Raised before use, so the first savepoint is vn_sp_1 and a name does not recur while this core
  // lives.
  uint64_t savepoint_counter = 0;
  // Kept here rather than in Connection because the progress handler is given the core's address,
  // which stays the same when the Connection object is moved.
  std::function<bool()> stop_test;

  ~ConnectionCore() { close_now(); }

  // Touches idle statements alone: one that was handed out has already left both containers
  // through take().
  void flush() {
    for (auto& [sql, stmt] : lru) sqlite3_finalize(stmt);
    lru.clear();
    index.clear();
  }
  // Drops from the back, which is the statement returned longest ago. With 65 entries and n = 64,
  // one statement is finalized.
  void evict_to(size_t n) {
    while (lru.size() > n) {
      auto& back = lru.back();
      // Must come before pop_back: the index key is a view of back.first.
      index.erase(back.first);
      sqlite3_finalize(back.second);
      lru.pop_back();
    }
  }
  // Takes a statement out of the cache (nullptr when not there), with the
  // text it was cached under.
  sqlite3_stmt* take(std::string_view sql, std::string* key) {
    auto it = index.find(sql);
    if (it == index.end()) return nullptr;
    auto node = it->second;
    sqlite3_stmt* stmt = node->second;
    // The index entry goes first, while the text its key points at is still intact; the next step
    // moves that text out to the caller.
    index.erase(it);
    *key = std::move(node->first);
    lru.erase(node);
    return stmt;
  }
  // Takes over stmt in every case: it is either cached or finalized here, so the caller must not
  // touch it afterwards.
  void give_back(sqlite3_stmt* stmt, std::string sql) {
    // Reset ends the run, so an idle statement in the cache does not hold a read transaction open.
    // Bindings survive a reset, hence the separate clear: the next user must not inherit old
    // values, nor should the cache keep large ones alive.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!db || capacity == 0) {
      sqlite3_finalize(stmt);
      return;
    }
    // Happens when a second prepare_cached of the same text runs before the first statement is
    // back. The second finds nothing in the cache and compiles its own; whichever returns first is
    // kept.
    if (index.count(sql)) {
      // The same SQL was in use twice at once; keep only one copy.
      sqlite3_finalize(stmt);
      return;
    }
    lru.emplace_front(std::move(sql), stmt);
    // The key is taken from the string inside the new node, since sql was moved from on the step
    // before.
    index.emplace(lru.front().first, lru.begin());
    // Trimming after the insert costs an old entry, not the new one: capacity is at least 1 here
    // and the new entry sits at the front.
    evict_to(capacity);
  }
  // Can be called twice; the second call sees the null handle and reports success. The flush comes
  // first because cached statements would otherwise hold the handle open as well.
  int close_now() {
    if (!db) return SQLITE_OK;
    flush();
    // close_v2 keeps the handle alive as a zombie while statements that were
    // handed out still exist; they finalize it.
    int rc = sqlite3_close_v2(db);
    db = nullptr;
    return rc;
  }
};

namespace {

// Call this right after the failing call, before anything else uses the handle, because SQLite
// keeps just the latest message per connection. Without a handle the text is the general one for
// rc.
AppError engine_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  // errmsg answers "not an error" when the failing call left no message.
  if (!msg || (rc != SQLITE_OK && std::strcmp(msg, "not an error") == 0)) msg = sqlite3_errstr(rc);
  return AppError::database(msg ? msg : "unknown database error");
}

std::unexpected<AppError> fail_db(sqlite3* db, int rc) { return std::unexpected(engine_error(db, rc)); }

AppError closed_error() { return AppError::database("the database connection is closed"); }

bool is_plain_identifier(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

const char* type_name(ValueType t) {
  switch (t) {
    case ValueType::Null: return "Null";
    case ValueType::Integer: return "Integer";
    case ValueType::Real: return "Real";
    case ValueType::Text: return "Text";
    case ValueType::Blob: return "Blob";
  }
  return "Unknown";
}

// Returns the SQLite code and fills error just for an integer that is too large. That case shares
// SQLITE_RANGE with a bad parameter index, and Statement::bind tells them apart by whether error
// is empty.
int bind_view(sqlite3_stmt* stmt, int index, const Param::View& v, std::string* error) {
  struct Binder {
    sqlite3_stmt* stmt;
    int index;
    std::string* error;
    int operator()(Null) const { return sqlite3_bind_null(stmt, index); }
    int operator()(int64_t i) const { return sqlite3_bind_int64(stmt, index, i); }
    int operator()(uint64_t u) const {
      // SQLite integers are signed 64-bit. 9223372036854775807 is stored as it is; one more would
      // turn negative in the cast, so it is refused.
      if (u > static_cast<uint64_t>(INT64_MAX)) {
        *error = "Integer " + std::to_string(u) + " too large to store at parameter " + std::to_string(index);
        return SQLITE_RANGE;
      }
      return sqlite3_bind_int64(stmt, index, static_cast<int64_t>(u));
    }
    int operator()(double d) const { return sqlite3_bind_double(stmt, index, d); }
    int operator()(std::string_view s) const {
      // A null pointer would bind SQL NULL, so an empty view without data is bound as "" to stay
      // text. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away
      // before the statement is stepped.
      return sqlite3_bind_text64(stmt, index, s.data() ? s.data() : "", s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    int operator()(std::span<const uint8_t> b) const {
      // Gives an empty span a non-null address, so that it is stored as a zero-length blob and not
      // as NULL.
      static const uint8_t empty = 0;
      return sqlite3_bind_blob64(stmt, index, b.data() ? b.data() : &empty, b.size(), SQLITE_TRANSIENT);
    }
  };
  return std::visit(Binder{stmt, index, error}, v);
}

// Copies the column out, so the result stays valid after the next step or reset, which would
// invalidate SQLite's own pointers.
Value column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return int64_t{sqlite3_column_int64(stmt, i)};
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, so that the count belongs to the UTF-8 form.
      // Building the string from the count keeps NUL characters inside the text.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      // SQLite answers a zero-length blob with a null pointer, which becomes an empty Blob here
      // and not Null.
      return p ? Blob(p, p + n) : Blob{};
    }
    default: return Null{};
  }
}

// The counterpart of column_value for the arguments of a SQL function. SQLite owns those during
// the call, so their bytes are copied.
Value sql_value(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return int64_t{sqlite3_value_int64(v)};
    case SQLITE_FLOAT: return sqlite3_value_double(v);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(v));
      int n = sqlite3_value_bytes(v);
      return p ? Blob(p, p + n) : Blob{};
    }
    default: return Null{};
  }
}

// Hands a C++ value back as the result of a SQL function. Text and blobs are copied by SQLite,
// because v is gone once the trampoline returns.
void set_result(sqlite3_context* ctx, const Value& v) {
  struct Setter {
    sqlite3_context* ctx;
    void operator()(Null) const { sqlite3_result_null(ctx); }
    void operator()(int64_t i) const { sqlite3_result_int64(ctx, i); }
    void operator()(double d) const { sqlite3_result_double(ctx, d); }
    void operator()(const std::string& s) const {
      sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void operator()(const Blob& b) const {
      static const uint8_t empty = 0;
      // The data pointer of an empty vector may be null, and SQLite would turn that into a NULL
      // result.
      sqlite3_result_blob64(ctx, b.empty() ? &empty : b.data(), b.size(), SQLITE_TRANSIENT);
    }
  };
  std::visit(Setter{ctx}, v);
}

// x'<lower-case hex>': the SQL form of a blob, and SQLCipher's raw-key form.
std::string blob_literal(std::span<const uint8_t> bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Two digits for a byte, plus the x and two quotes: 32 bytes give 67 characters.
  out.reserve(bytes.size() * 2 + 3);
  out += "x'";
  for (uint8_t b : bytes) {
    // High half first: 0xAF becomes "af".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  out += '\'';
  return out;
}

// Wipes a text that held key material before its memory is given back.
struct SecretText {
  std::string text;
  ~SecretText() {
    // A plain memset just before the memory is freed may be removed by the optimizer;
    // OPENSSL_cleanse is made not to be.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Param

Param::Param(const Value& v) {
  // Text and blobs are borrowed, not copied: the Value has to outlive the Param built from it.
  struct Conv {
    View operator()(Null) const { return Null{}; }
    View operator()(int64_t i) const { return i; }
    View operator()(double d) const { return d; }
    View operator()(const std::string& s) const { return std::string_view(s); }
    View operator()(const Blob& b) const { return std::span<const uint8_t>(b); }
  };
  v_ = std::visit(Conv{}, v);
}

// ---------------------------------------------------------------------------
// Row

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string Row::column_name(int index) const {
  // Null for an index out of range or when memory runs out; both give an empty name.
  const char* n = sqlite3_column_name(stmt_, index);
  return n ? n : "";
}

ValueType Row::type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ValueType::Integer;
    case SQLITE_FLOAT: return ValueType::Real;
    case SQLITE_TEXT: return ValueType::Text;
    case SQLITE_BLOB: return ValueType::Blob;
    default: return ValueType::Null;
  }
}

// Scans from the left, so with duplicate names the first column wins. ASCII case is ignored.
Result<int> Row::index_of(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    // sqlite3_strnicmp compares just the first name.size() characters, so without the length test
    // "id" would also match "id2".
    if (c && std::strlen(c) == name.size() && sqlite3_strnicmp(c, name.data(), static_cast<int>(name.size())) == 0)
      return i;
  }
  return std::unexpected(AppError::database("Invalid column name: " + std::string(name)));
}

// Picks the message by cause: an index outside the row is reported as such, and otherwise the type
// found is named, as in "Invalid column type Null at index: 1, name: note".
AppError Row::type_error(int index, const char* wanted) const {
  (void)wanted;
  if (index < 0 || index >= column_count())
    return AppError::database("Invalid column index: " + std::to_string(index));
  return AppError::database(std::string("Invalid column type ") + type_name(type(index)) +
                            " at index: " + std::to_string(index) + ", name: " + column_name(index));
}

// Takes whatever type the column holds, where the read functions below insist on theirs.
Value Row::value(int index) const { return column_value(stmt_, index); }

// Tests the stored type first because SQLite converts silently: NULL would read as 0 and the text
// "12" as 12. The index test has to stand before type(), which does not check it.
Result<int64_t> Row::read_i64(int index) const {
  if (index < 0 || index >= column_count() || type(index) != ValueType::Integer)
    return std::unexpected(type_error(index, "Integer"));
  return int64_t{sqlite3_column_int64(stmt_, index)};
}

Result<double> Row::read_f64(int index) const {
  if (index < 0 || index >= column_count()) return std::unexpected(type_error(index, "Real"));
  auto t = type(index);
  // Integers are let through as well, so a stored 3 reads as 3.0. Text and NULL are still refused.
  if (t != ValueType::Real && t != ValueType::Integer) return std::unexpected(type_error(index, "Real"));
  return sqlite3_column_double(stmt_, index);
}

Result<std::string> Row::read_text(int index) const {
  // Asking for the text of a number would make SQLite convert it, so the type is tested before the
  // text is fetched.
  if (index < 0 || index >= column_count() || type(index) != ValueType::Text)
    return std::unexpected(type_error(index, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

Result<Blob> Row::read_blob(int index) const {
  if (index < 0 || index >= column_count() || type(index) != ValueType::Blob)
    return std::unexpected(type_error(index, "Blob"));
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
  int n = sqlite3_column_bytes(stmt_, index);
  return p ? Blob(p, p + n) : Blob{};
}

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& o) noexcept
    : core_(std::move(o.core_)), stmt_(std::exchange(o.stmt_, nullptr)), cached_(o.cached_), key_(std::move(o.key_)) {}

// The statement held so far is released first, while core_ and key_ still belong to it. Clearing
// o.stmt_ makes the destructor of the source do nothing.
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    cached_ = o.cached_;
    key_ = std::move(o.key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

// Gives a cached statement back while the connection is open, and finalizes it otherwise. Also
// used by the destructor and move assignment, so it must cope with a statement that is already
// gone.
void Statement::release() noexcept {
  if (!stmt_) return;
  if (cached_ && core_ && core_->db) {
    core_->give_back(stmt_, std::move(key_));
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  // Comes last: this may be the final reference to the core, whose destructor then closes the
  // handle. By now the statement is either finalized or in the cache, where that destructor finds
  // it.
  core_.reset();
}

AppError Statement::last_error(int rc) const { return engine_error(core_ ? core_->db : nullptr, rc); }

// Parameter indexes start at 1. SQLite refuses a new value while a run is under way, so reset
// first when binding by hand; bind_all does this itself.
Result<void> Statement::bind(int index, const Param& value) {
  if (!stmt_) return std::unexpected(closed_error());
  std::string error;
  int rc = bind_view(stmt_, index, value.view(), &error);
  if (rc != SQLITE_OK) {
    if (!error.empty()) return std::unexpected(AppError::database(error));
    if (rc == SQLITE_RANGE)
      return std::unexpected(AppError::database("Invalid parameter index: " + std::to_string(index)));
    return std::unexpected(last_error(rc));
  }
  return {};
}

Result<void> Statement::bind(std::string_view name, const Param& value) {
  if (!stmt_) return std::unexpected(closed_error());
  // The name includes its prefix, as in ":id". SQLite answers 0 for an unknown name, which cannot
  // be confused with a real index.
  int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  if (index == 0) return std::unexpected(AppError::database("Invalid parameter name: " + std::string(name)));
  return bind(index, value);
}

Result<void> Statement::bind_all(Params params) {
  return bind_all(std::span<const Param>(params.begin(), params.size()));
}

// Sets the full list of values in order and rewinds the statement, ready for step(). The first
// failure stops it, leaving earlier values bound.
Result<void> Statement::bind_all(std::span<const Param> params) {
  if (!stmt_) return std::unexpected(closed_error());
  // This is the highest parameter index, not the number of marks in the text: "?1 OR ?1" needs one
  // value, and a lone "?3" needs three.
  int needed = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != needed)
    return std::unexpected(AppError::database("Wrong number of parameters passed to query. Got " +
                                              std::to_string(params.size()) + ", needed " + std::to_string(needed)));
  // A fresh run: a statement that stepped before must start over.
  sqlite3_reset(stmt_);
  for (size_t i = 0; i < params.size(); ++i) {
    auto r = bind(static_cast<int>(i) + 1, params[i]);
    if (!r) return r;
  }
  return {};
}

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

// True means a row is ready to read, false that the run is complete.
Result<bool> Statement::step() {
  if (!stmt_) return std::unexpected(closed_error());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, while the handle still describes this failure. The reset
  // then leaves the statement ready for another run.
  AppError e = last_error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

Result<void> Statement::reset() {
  if (!stmt_) return std::unexpected(closed_error());
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

void Statement::clear_bindings() {
  if (stmt_) sqlite3_clear_bindings(stmt_);
}

// Binds, runs to the end and drops the rows it meets. Running to the end matters for statements
// that both change data and return rows.
Result<int64_t> Statement::execute(Params params) {
  if (auto b = bind_all(params); !b) return std::unexpected(std::move(b).error());
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
  }
  // SQLite updates this count for INSERT, UPDATE and DELETE. After a SELECT or CREATE TABLE it is
  // still the number from the earlier change.
  int64_t n = sqlite3_changes64(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return n;
}

int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string Statement::column_name(int index) const { return Row(stmt_).column_name(index); }

std::string Statement::sql() const {
  const char* s = stmt_ ? sqlite3_sql(stmt_) : nullptr;
  return s ? s : "";
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
// Drops this object's share of the core. While statements are still out the database stays open,
// and it closes when the last of them goes; close() is the way to end it at once and see an error.
Connection::~Connection() = default;

// The common path of the open functions below: flags carries what is special to each, and options
// adds access mode and threading.
Result<Connection> Connection::open_with(const std::string& name, int flags, const OpenOptions& options) {
  // c_str() would end at the NUL, so "a.db\0x" would quietly open "a.db".
  if (name.find('\0') != std::string::npos)
    return std::unexpected(AppError::database("file name contains a NUL character"));
  flags |= options.full_mutex ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. It carries the message, so it is
    // read first, and it still has to be closed.
    AppError e = engine_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  auto core = std::make_shared<ConnectionCore>();
  // From here the core owns the handle, so the early returns below close it by destroying conn.
  core->db = db;
  core->capacity = options.statement_cache_capacity;
  // Later codes can be extended ones, such as SQLITE_CONSTRAINT_UNIQUE in place of
  // SQLITE_CONSTRAINT. To compare with a primary code, mask with rc & 0xff.
  sqlite3_extended_result_codes(db, 1);
  Connection conn(std::move(core));
  if (auto r = conn.set_busy_timeout(options.busy_timeout); !r) return std::unexpected(std::move(r).error());
  if (options.no_checkpoint_on_close) {
    if (auto r = conn.set_no_checkpoint_on_close(true); !r) return std::unexpected(std::move(r).error());
  }
  return conn;
}

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  // No SQLITE_OPEN_URI: a path is a file name, whatever characters it holds.
  return open_with(path.string(), 0, options);
}

// With SQLITE_OPEN_URI, "?" and "%" in a name have a meaning, so a path has to be encoded first;
// file_uri does that.
Result<Connection> Connection::open_uri(std::string_view uri, const OpenOptions& options) {
  return open_with(std::string(uri), SQLITE_OPEN_URI, options);
}

Result<Connection> Connection::open_in_memory(const OpenOptions& options) {
  OpenOptions o = options;
  // An in-memory database starts out empty, so the caller's read_only and create settings are
  // overridden to make it writable.
  o.read_only = false;
  o.create = true;
  return open_with(":memory:", SQLITE_OPEN_MEMORY, o);
}

// Succeeds on a connection that is already closed. The connection is unusable afterwards even when
// an error is returned.
Result<void> Connection::close() {
  if (!core_ || !core_->db) return {};
  sqlite3* db = core_->db;
  // sqlite3_close refuses with SQLITE_BUSY while statements exist, so the idle ones in the cache
  // must go first.
  core_->flush();
  int rc = sqlite3_close(db);
  if (rc != SQLITE_OK) {
    // Statements are still out; hand the handle over to them.
    AppError e = engine_error(db, rc);
    core_->close_now();
    core_.reset();
    return std::unexpected(std::move(e));
  }
  // Cleared before the core is dropped, or its destructor would close the same handle a second
  // time.
  core_->db = nullptr;
  core_.reset();
  return {};
}

bool Connection::is_open() const { return core_ && core_->db; }

sqlite3* Connection::raw() const { return core_ ? core_->db : nullptr; }

// Runs the statements in sql one after another without parameters and drops their rows. It stops
// at the first failure, and what ran before stays in effect unless the caller opened a transaction
// around it.
Result<void> Connection::execute_batch(std::string_view sql) {
  sqlite3* db = raw();
  if (!db) return std::unexpected(closed_error());
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) return fail_db(db, rc);
    // tail points just past the statement compiled. For "A; B" the first pass runs A and the
    // second starts at " B".
    p = tail ? tail : end;
    if (!stmt) continue;  // white space or a comment
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      // Read before finalize, as later calls may replace the message.
      AppError e = engine_error(db, rc);
      sqlite3_finalize(stmt);
      return std::unexpected(std::move(e));
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

// The statement returns to the cache when this function ends, on failure too, so repeated calls
// with the same text skip compiling.
Result<int64_t> Connection::execute(std::string_view sql, Params params) {
  auto stmt = prepare_cached(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  return stmt->execute(params);
}

// Looks up the exact text, so one extra space makes a separate entry. A hit is taken out of the
// cache, which keeps two holders from stepping the same statement.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
  if (!is_open()) return std::unexpected(closed_error());
  std::string key;
  if (sqlite3_stmt* s = core_->take(sql, &key)) return Statement(core_, s, true, std::move(key));
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  // Marks the fresh statement so that release() puts it into the cache under the caller's text.
  fresh->cached_ = true;
  fresh->key_ = std::string(sql);
  return fresh;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3* db = raw();
  if (!db) return std::unexpected(closed_error());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The persistent flag tells SQLite that the statement will be kept long, so it avoids using up
  // its small lookaside memory for it.
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return fail_db(db, rc);
  if (!stmt) return std::unexpected(AppError::database("the statement is empty"));
  // Text after the first statement would be silently ignored; refuse it.
  std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
  // "SELECT 1; " is accepted, and "SELECT 1; SELECT 2" is not. A comment after the semicolon is
  // refused too, since just blanks and semicolons pass.
  bool only_space = std::all_of(rest.begin(), rest.end(), [](char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == ';';
  });
  if (!only_space) {
    // No Statement owns it yet, so it has to be finalized by hand.
    sqlite3_finalize(stmt);
    return std::unexpected(AppError::database("Multiple statements provided"));
  }
  return Statement(core_, stmt, false);
}

// A smaller capacity takes effect at once on idle statements; those handed out are dealt with as
// they come back. 0 empties the cache and turns it off.
void Connection::set_statement_cache_capacity(size_t capacity) {
  if (!core_) return;
  core_->capacity = capacity;
  core_->evict_to(capacity);
}

void Connection::flush_statement_cache() {
  if (core_) core_->flush();
}

size_t Connection::cached_statement_count() const { return core_ ? core_->lru.size() : 0; }

// SQLite does not nest BEGIN, so this fails inside an open transaction; use savepoint() there. The
// result points at this Connection, which must neither move nor go away before the transaction
// ends.
Result<Transaction> Connection::begin(TxMode mode) {
  const char* sql = mode == TxMode::Immediate   ? "BEGIN IMMEDIATE"
                    : mode == TxMode::Exclusive ? "BEGIN EXCLUSIVE"
                                                : "BEGIN DEFERRED";
  if (auto r = execute_batch(sql); !r) return std::unexpected(std::move(r).error());
  return Transaction(this);
}

Result<Savepoint> Connection::savepoint() {
  if (!is_open()) return std::unexpected(closed_error());
  // Distinct names let savepoints nest without ROLLBACK TO or RELEASE hitting an inner one of the
  // same name.
  std::string name = "vn_sp_" + std::to_string(++core_->savepoint_counter);
  if (auto r = execute_batch("SAVEPOINT " + name); !r) return std::unexpected(std::move(r).error());
  return Savepoint(this, std::move(name));
}

bool Connection::is_autocommit() const {
  sqlite3* db = raw();
  // A closed connection counts as being in autocommit mode, so the rollback functions find nothing
  // to undo and succeed.
  return db ? sqlite3_get_autocommit(db) != 0 : true;
}

int64_t Connection::last_insert_rowid() const {
  sqlite3* db = raw();
  return db ? sqlite3_last_insert_rowid(db) : 0;
}

int64_t Connection::changes() const {
  sqlite3* db = raw();
  return db ? sqlite3_changes64(db) : 0;
}

Result<void> Connection::pragma_set(std::string_view name, const Param& value, std::string_view schema) {
  if (!is_plain_identifier(name)) return std::unexpected(AppError::database("invalid pragma name: " + std::string(name)));
  std::string sql = "PRAGMA ";
  if (!schema.empty()) sql += quote_identifier(schema) + ".";
  sql += name;
  sql += " = ";
  struct Lit {
    std::string operator()(Null) const { return "NULL"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const {
      char buf[64];
      // 17 significant digits are enough to read back the same double: 0.1 is written as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      return buf;
    }
    std::string operator()(std::string_view s) const { return quote_literal(s); }
    std::string operator()(std::span<const uint8_t> b) const { return blob_literal(b); }
  };
  sql += std::visit(Lit{}, value.view());
  return execute_batch(sql);
}

Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3* db = raw();
  if (!db) return std::unexpected(closed_error());
  // SQLite takes an int. A negative time becomes 0, which means no waiting, and 30 days
  // (2592000000 ms) is cut to 2147483647 instead of wrapping round.
  int rc = sqlite3_busy_timeout(db, static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, INT32_MAX)));
  if (rc != SQLITE_OK) return fail_db(db, rc);
  return {};
}

Result<void> Connection::set_no_checkpoint_on_close(bool on) {
  sqlite3* db = raw();
  if (!db) return std::unexpected(closed_error());
  // SQLite writes the resulting setting here. Starting at -1 matches neither 0 nor 1, so an answer
  // that was not written counts as a failure below.
  int now = -1;
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 1 : 0, &now);
  if (rc != SQLITE_OK) return fail_db(db, rc);
  if (now != (on ? 1 : 0)) return std::unexpected(AppError::database("the checkpoint-on-close setting did not change"));
  return {};
}

// Has to run before the database is first read or written. SQLCipher takes the x'...' form inside
// double quotes as the key itself and skips deriving one from a passphrase. A wrong key goes
// unnoticed here; check_readable brings it out.
Result<void> Connection::apply_raw_key(RawKey key) {
  auto text = raw_key_text(key);
  if (!text) return std::unexpected(std::move(text).error());
  SecretText key_text{std::move(*text)};
  SecretText sql{"PRAGMA key = \"" + key_text.text + "\";"};
  return execute_batch(sql.text);
}

Result<void> Connection::check_readable() {
  // Counting the schema rows forces a read of the file, which opening and setting a key do not. A
  // wrong key or a file of another kind fails here.
  auto r = query_value<int64_t>("SELECT count(*) FROM sqlite_master");
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

// A null key_text leaves the KEY clause out; otherwise its text is bound as ?2. The schema name is
// an identifier and cannot be bound, so it is quoted into the SQL.
Result<void> Connection::attach_with(std::string_view file, std::string_view schema, const std::string* key_text) {
  if (schema.empty()) return std::unexpected(AppError::database("an attached database needs a schema name"));
  std::string sql = "ATTACH DATABASE ?1 AS " + quote_identifier(schema);
  // Uncached: the statement would otherwise keep the key bound in the cache.
  if (key_text) sql += " KEY ?2";
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  // The number of values must match the SQL built above, since bind_all refuses one too many or
  // too few.
  Result<int64_t> r = key_text ? stmt->execute({file, *key_text}) : stmt->execute({file});
  // Runs on success and failure alike, so the statement lets go of its copy of the key before the
  // result is looked at.
  stmt->clear_bindings();
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

Result<void> Connection::attach(std::string_view file, std::string_view schema) {
  return attach_with(file, schema, nullptr);
}

Result<void> Connection::attach_plain(std::string_view file, std::string_view schema) {
  const std::string empty;
  // Passing a string and not nullptr keeps the KEY clause in the SQL. Without that clause
  // SQLCipher would use the main database's key for the attached file.
  return attach_with(file, schema, &empty);
}

Result<void> Connection::attach_keyed(std::string_view file, std::string_view schema, RawKey key) {
  auto text = raw_key_text(key);
  if (!text) return std::unexpected(std::move(text).error());
  // Wiped when this function returns; attach_with borrows the text just for the duration of the
  // call.
  SecretText key_text{std::move(*text)};
  return attach_with(file, schema, &key_text.text);
}

Result<void> Connection::detach(std::string_view schema) {
  return execute_batch("DETACH DATABASE " + quote_identifier(schema));
}

Result<void> Connection::sqlcipher_export(std::string_view schema) {
  auto stmt = prepare("SELECT sqlcipher_export(?1)");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto b = stmt->bind_all({schema}); !b) return b;
  // The SELECT is run for its side effect: SQLCipher copies the main database into the named
  // schema while this step runs. Preparing and binding alone copy nothing.
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::unexpected(AppError::database("Query returned no rows"));
  return {};
}

namespace {

// Puts the callable on the heap behind one plain pointer, the single thing SQLite can carry for
// it. collation_destroy frees it when the collation is replaced or the connection closes.
struct CollationBox {
  Collation compare;
};

// The texts are not NUL-terminated, hence the lengths. Exceptions are stopped here because they
// must not pass through SQLite's C frames. The comparison has to stay the same over time, since
// indexes are stored in its order.
int collation_trampoline(void* arg, int na, const void* a, int nb, const void* b) {
  auto* box = static_cast<CollationBox*>(arg);
  try {
    return box->compare(std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
                        std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
  } catch (...) {
    // No way to report through a comparison; equal keeps the sort defined.
    return 0;
  }
}

void collation_destroy(void* arg) { delete static_cast<CollationBox*>(arg); }

struct FunctionBox {
  ScalarFunction fn;
};

// Copies the arguments, calls the function and turns its value, its error or an exception into the
// result. An error makes the SQL statement that called the function fail with that message.
void function_trampoline(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* box = static_cast<FunctionBox*>(sqlite3_user_data(ctx));
  try {
    std::vector<Value> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(sql_value(argv[i]));
    Result<Value> r = box->fn(args);
    if (r) {
      set_result(ctx, *r);
    } else {
      // The length is passed so that the full message is used; the -1 in the handlers below means
      // up to the NUL.
      sqlite3_result_error(ctx, r.error().message.c_str(), static_cast<int>(r.error().message.size()));
    }
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, "the function failed", -1);
  }
}

void function_destroy(void* arg) { delete static_cast<FunctionBox*>(arg); }

}  // namespace

Result<void> Connection::create_collation(std::string_view name, Collation compare) {
  sqlite3* db = raw();
  if (!db) return std::unexpected(closed_error());
  auto* box = new CollationBox{std::move(compare)};
  // The destructor is called by SQLite even when registration fails.
  int rc = sqlite3_create_collation_v2(db, std::string(name).c_str(), SQLITE_UTF8, box, &collation_trampoline,
                                       &collation_destroy);
  if (rc != SQLITE_OK) return fail_db(db, rc);
  return {};
}

// n_args of -1 accepts any number of arguments. Set deterministic just for functions whose result
// depends on the arguments alone: SQLite may then reuse a result or use the function in an index.
Result<void> Connection::create_scalar_function(std::string_view name, int n_args, ScalarFunction fn,
                                                bool deterministic) {
  sqlite3* db = raw();
  if (!db) return std::unexpected(closed_error());
  // SQLite owns the box from the registration call on. It runs function_destroy when the function
  // is replaced, when the connection closes, and when registering fails.
  auto* box = new FunctionBox{std::move(fn)};
  int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
  int rc = sqlite3_create_function_v2(db, std::string(name).c_str(), n_args, flags, box, &function_trampoline,
                                      nullptr, nullptr, &function_destroy);
  if (rc != SQLITE_OK) return fail_db(db, rc);
  return {};
}

// Views count as tables here, and the name is compared with case. An unknown schema is an error,
// not false.
Result<bool> Connection::table_exists(std::string_view table, std::string_view schema) {
  auto n = query_value<int64_t>("SELECT count(*) FROM " + quote_identifier(schema) +
                                    ".sqlite_master WHERE type IN ('table', 'view') AND name = ?1",
                                {table});
  if (!n) return std::unexpected(std::move(n).error());
  return *n > 0;
}

Result<bool> Connection::has_column(std::string_view table, std::string_view column, std::string_view schema) {
  auto n = query_value<int64_t>("SELECT count(*) FROM pragma_table_info(?1, ?2) WHERE name = ?3 COLLATE NOCASE",
                                {table, schema, column});
  if (!n) return std::unexpected(std::move(n).error());
  return *n > 0;
}

std::string Connection::file_name(std::string_view schema) const {
  sqlite3* db = raw();
  if (!db) return "";
  // Null for an unknown schema and empty for in-memory or temporary databases; both come back as
  // an empty string.
  const char* f = sqlite3_db_filename(db, std::string(schema).c_str());
  return f ? f : "";
}

// Makes running statements fail with the error that is_interrupted_error recognizes. SQLite allows
// this from another thread, provided the connection is not closed meanwhile.
void Connection::interrupt() {
  if (sqlite3* db = raw()) sqlite3_interrupt(db);
}

namespace {
// A non-zero answer makes SQLite end the running statement as interrupted, just as interrupt()
// does.
int stop_test_trampoline(void* p) {
  try {
    const auto& stop = static_cast<ConnectionCore*>(p)->stop_test;
    return stop && stop() ? 1 : 0;
  } catch (...) {
    return 1;  // a test that cannot answer ends the statement rather than the process
  }
}
}  // namespace

// An empty function removes the handler. The test runs in the middle of a statement, so it must
// not use this connection.
void Connection::set_stop_test(std::function<bool()> stop, int every_steps) {
  sqlite3* db = raw();
  if (!db) return;
  core_->stop_test = std::move(stop);
  // every_steps counts virtual machine instructions, not rows. A value below 1 would switch the
  // handler off, so it is raised to 1.
  if (core_->stop_test) sqlite3_progress_handler(db, std::max(1, every_steps), &stop_test_trampoline, core_.get());
  else sqlite3_progress_handler(db, 0, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Transaction and Savepoint

Transaction::~Transaction() {
  // A destructor cannot report a failure, so the result is dropped; call rollback() directly to
  // see it.
  if (conn_) (void)rollback();
}

Result<void> Transaction::commit() {
  if (!conn_) return std::unexpected(AppError::database("the transaction has already ended"));
  // Cleared before the SQL runs, so the object is finished whether or not COMMIT works, and its
  // destructor does not try again.
  Connection* c = std::exchange(conn_, nullptr);
  auto r = c->execute_batch("COMMIT");
  // COMMIT can fail, for instance with SQLITE_BUSY, and leave the transaction open. Rolling back
  // keeps the connection usable for the next begin(); the caller still gets the error of the
  // COMMIT.
  if (!r && !c->is_autocommit()) (void)c->execute_batch("ROLLBACK");
  return r;
}

Result<void> Transaction::rollback() {
  if (!conn_) return std::unexpected(AppError::database("the transaction has already ended"));
  Connection* c = std::exchange(conn_, nullptr);
  // An error may already have ended the transaction inside the engine.
  if (c->is_autocommit()) return {};
  return c->execute_batch("ROLLBACK");
}

Savepoint::~Savepoint() {
  if (conn_) (void)rollback();
}

// Folds the changes into the enclosing transaction, so a later rollback there still undoes them.
// With no transaction around it, releasing the outermost savepoint commits.
Result<void> Savepoint::release() {
  if (!conn_) return std::unexpected(AppError::database("the savepoint has already ended"));
  Connection* c = std::exchange(conn_, nullptr);
  return c->execute_batch("RELEASE " + name_);
}

Result<void> Savepoint::rollback() {
  if (!conn_) return std::unexpected(AppError::database("the savepoint has already ended"));
  Connection* c = std::exchange(conn_, nullptr);
  // The engine may have rolled everything back after an error, and the savepoint went with it;
  // naming it now would fail.
  if (c->is_autocommit()) return {};
  // ROLLBACK TO undoes the changes but leaves the savepoint in place, so RELEASE has to follow. If
  // both fail, the first error is the one returned.
  auto r = c->execute_batch("ROLLBACK TO " + name_);
  auto rel = c->execute_batch("RELEASE " + name_);
  if (!r) return r;
  return rel;
}

// ---------------------------------------------------------------------------
// Helpers

namespace {
// Wraps text in `q`, doubling every `q` inside: SQL's one escaping rule.
std::string quote_with(std::string_view text, char q) {
  std::string out(1, q);
  for (char c : text) {
    // With q = '"', the text a"b becomes "a""b"; with a single quote, it's becomes 'it''s'.
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}
}  // namespace

std::string quote_identifier(std::string_view name) { return quote_with(name, '"'); }

std::string quote_literal(std::string_view text) { return quote_with(text, '\''); }

// A double-quoted FTS string is one phrase whatever it holds.
std::string fts_phrase(std::string_view text) { return quote_with(text, '"'); }

Result<std::string> raw_key_text(RawKey key) {
  // SQLCipher would treat a hex text of an unexpected length as a passphrase and derive some other
  // key from it, so the length is settled here.
  if (key.size() != 32)
    return std::unexpected(AppError::invalid_input("a raw database key must be 32 bytes, not " +
                                                   std::to_string(key.size())));
  return blob_literal(key);
}

std::string file_uri(const std::filesystem::path& path,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> query) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // If the current directory cannot be found, the path is used as it was given.
  if (ec) abs = path;
  // With keep_slash the text is cut at "/" and the pieces are encoded one by one, so the
  // separators stay as they are. "/data/a" is handled as "", "data" and "a". Keys and values are
  // encoded whole.
  auto encode = [](std::string_view s, bool keep_slash) {
    if (!keep_slash) return percent_encode(s);
    std::string out;
    for (size_t from = 0;;) {
      const size_t slash = s.find('/', from);
      out += percent_encode(s.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
      if (slash == std::string_view::npos) return out;
      out += '/';
      from = slash + 1;
    }
  };
  std::string uri = "file://" + encode(abs.string(), true);
  char sep = '?';
  for (const auto& [k, v] : query) {
    uri += sep;
    uri += encode(k, false);
    uri += '=';
    uri += encode(v, false);
    sep = '&';
  }
  return uri;
}

std::string sqlite_version() { return sqlite3_libversion(); }

// Goes by SQLite's message text, the one thing AppError carries over from the engine. With a key,
// "file is not a database" may just mean that the key is wrong, so it does not count as damage and
// an intact file is not set aside.
bool is_damaged_file_error(const AppError& e, bool keyed) {
  if (e.message.find("database disk image is malformed") != std::string::npos) return true;
  return !keyed && e.message.find("file is not a database") != std::string::npos;
}

// An exact match: a message with a prefix or other text added to it is not recognized.
bool is_interrupted_error(const AppError& e) { return e.message == "interrupted"; }

// Close the connections to the file first, as SQLite does not expect an open database to be
// renamed. With unix_ms = 5000, app.db becomes app.db.damaged-5000; a negative time counts as 0.
Result<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path& file, int64_t unix_ms) {
  const std::filesystem::path kept = file.string() + ".damaged-" + std::to_string(std::max<int64_t>(0, unix_ms));
  std::error_code ec;
  std::filesystem::rename(file, kept, ec);
  // The main file moves first, so on failure nothing has changed yet.
  if (ec) return fail(AppError::io(file.filename().string() + " could not be moved aside: " + ec.message()));
  // The journal belongs to the damaged file, never to the fresh one.
  for (const char* side : {"-wal", "-shm"}) {
    std::error_code ignored;
    if (std::filesystem::exists(file.string() + side, ignored))
      std::filesystem::rename(file.string() + side, kept.string() + side, ignored);
  }
  return kept;
}

}  // namespace vantora::db
