/*
 * Keeps one open history database for the current data home and runs the history services on it
 * under one lock. A service checks its input where needed, then hands a lambda to run(), which
 * goes through the slot's with(): that takes the lock, lets acquire() find or open the database,
 * and calls the lambda. A live session is held in the LiveBook of the open HistoryDb; when that
 * database must be replaced, capture_live() copies the session into a Carry and continue_live()
 * places it in the next one. Damaged files and exceptions use the same Carry, parked in the slot
 * until an open succeeds.
 */
#include "app/history/access.h"

#include <fmt/format.h>

#include "app/history/export.h"
#include "app/shell/file_notices.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/shell/time_text.h"

namespace vantora::history {

namespace fs = std::filesystem;

// The live session of a HistoryDb that is going away, with what a
// continuation needs of its row.
struct HistorySlot::Carry {
  LiveBook book;
  // These three come from the session's row, not from the book. Each stays unset when the column
  // is NULL or the row could not be read.
  std::optional<std::string> title;
  std::optional<std::string> started_at;
  std::optional<std::string> stt_mode;
};

namespace {

std::shared_ptr<HistorySlot::Carry> capture_live(HistoryDb& h);

// Goes on with the carried session in `fresh`: under its own id when the
// file holds it still open, else as a new row with the same title and start.
// Answers whether the old home's copy should be ended.
bool continue_live(HistoryDb& fresh, const HistorySlot::Carry& carry) {
  // The caller must have checked that the carry has a live session id; it is dereferenced here
  // without a test.
  const std::string& old_id = *carry.book.live_session_id;
  auto open_row = fresh.conn.query_optional("SELECT 1 FROM sessions WHERE id = ?1 AND ended_at IS NULL", {old_id},
                                            [](const db::Row&) { return true; });
  // A failed lookup counts like a missing row: both lead to the new row below.
  if (open_row && *open_row) {
    fresh.book = carry.book;
    return false;
  }
  const std::string id = new_session_id();
  // The start falls back in steps: the carried row's own text, else the book's start in
  // milliseconds, else the current time. The formatter takes nanoseconds, so 1,500 ms is passed as
  // 1,500,000,000.
  const int64_t started_ms = carry.book.live_started_ms.value_or(fresh.now_ms());
  std::string started_at = carry.started_at.value_or(format_rfc3339(utc_from_unix_ns(started_ms * 1'000'000)));
  auto made = fresh.conn.execute("INSERT INTO sessions (id, title, started_at, stt_mode) VALUES (?1, ?2, ?3, ?4)",
                                 {id, carry.title, started_at, carry.stt_mode});
  if (!made) {
    write_diag_log("app", "The transcript could not go on in the new data home: " + fmt_app_error(made.error()),
                   "error");
    return false;
  }
  LiveBook book = carry.book;
  book.live_session_id = id;
  // Dismissals and shown detections follow the session to its new id.
  std::set<std::string> dismissed;
  // Keys of the carried session begin with its id and a bar. With old id "a1" and new id "b2",
  // "a1|x" becomes "b2|x", while "a12|x" stays as it is because the bar is part of the match. The
  // set is rebuilt since its elements cannot be changed in place.
  for (const auto& k : book.dismissed)
    dismissed.insert(k.starts_with(old_id + "|") ? id + k.substr(old_id.size()) : k);
  book.dismissed = std::move(dismissed);
  for (auto& [detection, session] : book.recent_detections)
    if (session == old_id) session = id;
  fresh.book = std::move(book);
  write_diag_log("app", "The transcript goes on in a continuation session in the new data home", "info");
  return true;
}

// Answers null when no session is live. The book is copied, not moved, so `h` stays usable and
// acquire() can still end the old row through it.
std::shared_ptr<HistorySlot::Carry> capture_live(HistoryDb& h) {
  if (!h.book.live_session_id) return nullptr;
  auto carry = std::make_shared<HistorySlot::Carry>();
  carry->book = h.book;
  struct Row {
    std::optional<std::string> title, started_at, stt_mode;
  };
  // A read error is tolerated: the carry then holds the book alone, which is enough for
  // continue_live() to go on without a title.
  auto row = h.conn.query_optional("SELECT title, started_at, stt_mode FROM sessions WHERE id = ?1",
                                   {*h.book.live_session_id}, [](const db::Row& r) -> Result<Row> {
                                     return Row{TRY(r.get<std::optional<std::string>>(0)),
                                                TRY(r.get<std::optional<std::string>>(1)),
                                                TRY(r.get<std::optional<std::string>>(2))};
                                   });
  if (row && *row) {
    carry->title = (*row)->title;
    carry->started_at = (*row)->started_at;
    carry->stt_mode = (*row)->stt_mode;
  }
  return carry;
}

}  // namespace

// Both steps can fail, and acquire() treats either error alike when it decides whether the file is
// damaged.
static Result<HistoryDb> open_prepared(const data_home::DataHome& home) {
  auto conn = TRY(open_history_db(home, HISTORY_DB_FILE));
  return ensure_history_schema(std::move(conn));
}

HistorySlot::HistorySlot(HomeSource home_source) : home_source_(std::move(home_source)) {}

// The caller must hold the slot's lock. The pointer leads into `held` itself, so it is good only
// until the slot replaces or drops its database, and must not outlive the lock.
Result<HistoryDb*> HistorySlot::acquire(Held& held) {
  // The home is asked for at each access, so a switch of homes is noticed by the next operation
  // without any signal to the slot.
  auto home = home_source_();
  if (!home) return fail(AppError::configuration(APP_DATA_DIR_NOT_RESOLVED));
  std::string key = data_home::home_identity(*home);
  if (held.db && held.open_key == key) {
    held.db->clock = clock_;
    return &*held.db;
  }
  // The new database is opened while the old one is still held. If this fails for a reason other
  // than damage, the old database and its key stay in place and the next access tries again.
  auto opened = open_prepared(*home);
  // There is one retry only, and only after the damaged file was moved away; a second failure goes
  // back to the caller.
  if (!opened && set_aside_damaged_file(held, *home, opened.error())) opened = open_prepared(*home);
  if (!opened) return fail(std::move(opened).error());
  HistoryDb fresh = std::move(*opened);
  fresh.clock = clock_;
  std::shared_ptr<Carry> carry = held.carry;
  // A session live in the held database takes precedence over a parked carry. After a damaged file
  // was set aside, `held.db` is empty and the parked carry is the one used.
  if (held.db && held.db->book.live_session_id) carry = capture_live(*held.db);
  // The carried id is exempt from closing. This has to come before continue_live(), which resumes
  // a session under its own id only if its row is still open.
  close_abandoned_sessions(fresh, carry ? carry->book.live_session_id : std::nullopt);
  // The test of `held.db` stands last so that the session is continued even when the old database
  // is already gone; there is then just no old row to end.
  if (carry && carry->book.live_session_id && continue_live(fresh, *carry) && held.db) {
    // A failure here is logged but does not stop the access, as the transcript already has its new
    // row.
    if (auto ended = end_session_row(*held.db); !ended)
      write_diag_log("app", "The transcript's session in the previous data home could not be ended: " +
                                fmt_app_error(ended.error()), "warn");
  }
  held.db = std::move(fresh);
  held.open_key = std::move(key);
  // The session now lives in the new book. A carry left here would be continued a second time at a
  // later open.
  held.carry.reset();
  return &*held.db;
}

// Called by with() after an operation has failed; true tells it to acquire again and repeat the
// operation.
bool HistorySlot::set_aside_if_damaged(Held& held, const AppError& why) {
  auto home = home_source_();
  if (!home || !held.db) return false;
  return set_aside_damaged_file(held, *home, why);
}

bool HistorySlot::set_aside_damaged_file(Held& held, const data_home::DataHome& home, const AppError& why) {
  if (!db::is_damaged_file_error(why, home.key.has_value())) return false;
  if (held.db) {
    // The session must be captured while the connection is still open, and the connection closed
    // before the file is renamed. Without a live session, a carry parked earlier is left alone.
    if (held.db->book.live_session_id) held.carry = capture_live(*held.db);
    (void)held.db->conn.close();
    held.db.reset();
  }
  held.open_key.clear();
  auto set_aside = db::set_aside_damaged_file(home.folder / HISTORY_DB_FILE, clock_->unix_ms());
  if (!set_aside) {
    write_diag_log("app", fmt::format("transcriptions.db is damaged ({}) and could not be set aside: {}", why.message,
                                      set_aside.error().message), "error");
    add_file_notice({HISTORY_DB_FILE, "History file damaged",
                     "Vantora's history file (transcriptions.db) is damaged and could not be moved aside, so the "
                     "transcript of this service is not being saved. Listening and verses go on as usual.",
                     std::nullopt, 0, "The history file is damaged: this service's transcript is not being saved."});
    // False makes the callers pass on the first error instead of trying again. The connection is
    // already closed, so the next access starts with a new open.
    return false;
  }
  const fs::path kept = *set_aside;
  write_diag_log("app", fmt::format("transcriptions.db is damaged ({}); kept as {}, the transcript goes on in a fresh file",
                                    why.message, kept.string()), "error");
  add_file_notice({HISTORY_DB_FILE, "History file damaged",
                   fmt::format("Vantora's history file (transcriptions.db) is damaged, so from now on the transcript is "
                               "saved in a fresh history file beside it. The damaged file is kept as {} in {}; the "
                               "sessions saved in it are not listed here.",
                               kept.filename().string(), home.folder.string()),
                   kept.string(), 0,
                   "The history file was damaged: this service's transcript is saved in a fresh one, and the damaged "
                   "file is kept (History says where)."});
  return true;
}

// Called from the catch blocks of with(), with the lock still held. Unlike the damaged-file path,
// the failed operation is not repeated: its caller gets an error even when the reopening succeeds.
AppError HistorySlot::recover(Held& held, const std::string& what) {
  if (held.db) {
    // SQLite is out of autocommit mode only inside a transaction, and a ROLLBACK without one is
    // itself an error. It runs before the capture, so the row is read without the undone changes.
    if (!held.db->conn.is_autocommit()) (void)held.db->conn.execute_batch("ROLLBACK");
    held.carry = capture_live(*held.db);
    held.db.reset();
  }
  held.open_key.clear();
  // The error of a failed reopening is dropped here. The carry stays parked in that case, and the
  // next access picks the session up.
  const bool reopened = acquire(held).has_value();
  write_diag_log("app",
                 fmt::format("The transcript history stopped on an unexpected error ({}); its last change was undone "
                             "and the database {}",
                             what, reopened ? "was reopened" : "opens again at the next access"),
                 "error");
  return AppError::msg("The transcript history stopped on an unexpected error; its last change was not saved.");
}

// A null clock selects the system clock. An open database gets the new clock at once; others
// receive it in acquire().
void HistorySlot::set_clock(std::shared_ptr<base::Clock> clock) {
  auto guard = lock_.lock_ignoring_poison();
  clock_ = clock ? std::move(clock) : base::system_clock();
  if (guard->db) guard->db->clock = clock_;
}

HistorySlot::Hold HistorySlot::hold() { return Hold(lock_.lock_ignoring_poison()); }

// A parked carry counts as live too: its session is between two databases and goes on at the next
// open.
bool HistorySlot::Hold::session_live() const {
  if (guard_->carry && guard_->carry->book.live_session_id) return true;
  return guard_->db && guard_->db->book.live_session_id.has_value();
}

// Captures nothing: a session live in this database is not carried on, while a carry already
// parked is kept. Ask session_live() first when that matters.
void HistorySlot::Hold::drop() {
  guard_->db.reset();
  guard_->open_key.clear();
}

void HistorySlot::forget() {
  auto guard = lock_.lock_ignoring_poison();
  guard->db.reset();
  guard->open_key.clear();
  guard->carry.reset();
}

// Built on the first call; C++ makes the initialisation of a local static thread-safe.
HistorySlot& history_slot() {
  static HistorySlot slot;
  return slot;
}

namespace {
// Lends the slot's lock to the securing pass through its interface. The lock lasts as long as this
// object, so destroying it lets waiting accesses go on.
class HeldHistory final : public data_home::HeldConnection {
 public:
  explicit HeldHistory(HistorySlot::Hold hold) : hold_(std::move(hold)) {}
  bool session_live() const override { return hold_.session_live(); }
  void drop() override { hold_.drop(); }

 private:
  HistorySlot::Hold hold_;
};
}  // namespace

std::unique_ptr<data_home::HeldConnection> hold_history_for_securing() {
  return std::make_unique<HeldHistory>(history_slot().hold());
}

// ---- the services ----

namespace {

// The lambdas may capture by reference because the operation finishes before run() returns. An
// operation can run twice, the second time on a fresh file after damage, so it must not use up
// what it captures.
template <class Op>
auto run(Op&& op) {
  return history_slot().with(std::forward<Op>(op));
}

}  // namespace

Result<std::optional<HistorySessionDetail>> history_load_session(std::string_view id) {
  return run([&](HistoryDb& h) { return load_session(h, id); });
}

namespace {

// SQLite reads a negative LIMIT as "no limit", so one would answer every
// row there is; it is refused here with the other bad inputs.
Result<void> check_count(std::optional<int64_t> value, std::string_view what) {
  // An unset value passes, since the service puts its default in later; 0 passes as well.
  if (value && *value < 0)
    return fail(AppError::msg(fmt::format("The {} of a history list must be 0 or more; {} was given.", what, *value)));
  return {};
}

// A NUL would end the text early for the full-text reader; a page pasted
// into the search box would hold the history for minutes.
Result<void> check_search_text(std::string_view query) {
  if (query.find('\0') != std::string_view::npos)
    return fail(AppError::msg("The search text holds a hidden NUL character, which cannot be searched for. "
                              "Remove it and search again."));
  // A UTF-8 text never has more characters than bytes, so the characters are counted only when the
  // bytes exceed the limit. A text of two-byte letters may thus have up to twice the limit in
  // bytes and still pass.
  if (query.size() > SEARCH_MAX_CHARS && utf8_length(query) > SEARCH_MAX_CHARS)
    return fail(AppError::invalid_input(fmt::format(
        "A search of past services can be at most {} characters long (this one has {}); search for a few words "
        "that were said.",
        SEARCH_MAX_CHARS, utf8_length(query))));
  return {};
}

}  // namespace

Result<std::vector<HistorySessionRow>> history_list_sessions(std::optional<int64_t> limit,
                                                             std::optional<int64_t> offset) {
  // The checks come before run(), so bad input is refused without waiting for the lock or opening
  // a database.
  TRY(check_count(limit, "limit"));
  TRY(check_count(offset, "offset"));
  // With no limit and an offset of 100, this asks for 50 rows after the first 100.
  return run([&](HistoryDb& h) { return list_sessions(h, limit.value_or(DEFAULT_LIST_LIMIT), offset.value_or(0)); });
}

Result<std::vector<HistorySessionRow>> history_search_sessions(std::string_view query, std::optional<int64_t> limit) {
  TRY(check_count(limit, "limit"));
  TRY(check_search_text(query));
  return run([&](HistoryDb& h) { return search_sessions(h, query, limit.value_or(DEFAULT_LIST_LIMIT)); });
}

Result<std::vector<HistorySearchHit>> history_search_segments(std::string_view query, std::optional<int64_t> limit) {
  TRY(check_count(limit, "limit"));
  TRY(check_search_text(query));
  return run([&](HistoryDb& h) { return search_segments(h, query, limit.value_or(DEFAULT_SEARCH_LIMIT)); });
}

Result<std::string> history_export_session(std::string_view id, std::string_view format) {
  return run([&](HistoryDb& h) { return export_session(h, id, format); });
}

Result<void> history_rename_session(std::string_view id, std::string_view title) {
  return run([&](HistoryDb& h) { return rename_session_row(h, id, title); });
}

Result<void> history_delete_session(std::string_view id) {
  return run([&](HistoryDb& h) { return delete_session_row(h, id); });
}

Result<void> history_merge_sessions(std::string_view target_id, std::string_view source_id) {
  return run([&](HistoryDb& h) { return merge_session_rows(h, target_id, source_id); });
}

Result<std::optional<GeneratedContent>> history_get_generated_content(std::string_view session_id,
                                                                      std::string_view content_type) {
  return run([&](HistoryDb& h) -> Result<std::optional<GeneratedContent>> {
    return get_generated_content(h, session_id, content_type);
  });
}

Result<std::vector<GeneratedContent>> history_list_generated_content(std::string_view session_id) {
  return run([&](HistoryDb& h) { return list_generated_content(h, session_id); });
}

Result<void> history_save_generated_content(std::string_view session_id, std::string_view content_type,
                                            std::string_view content) {
  return run([&](HistoryDb& h) { return upsert_generated_content(h, session_id, content_type, content); });
}

Result<void> history_open_at_start() {
  // The operation is empty on purpose: opening, setting aside and closing left-over sessions all
  // happen in acquire() before it is called.
  return run([](HistoryDb&) -> Result<void> { return {}; });
}

Result<std::string> history_create_session(const std::optional<std::string>& stt_mode,
                                           std::optional<uint64_t> run_generation) {
  return run([&](HistoryDb& h) { return create_session_row(h, stt_mode, run_generation); });
}

Result<void> history_end_session() {
  return run([](HistoryDb& h) { return end_session_row(h); });
}

Result<void> history_add_segment(const HistoryItem& item) {
  return run([&](HistoryDb& h) {
    // An item stamped 1,400 whose first word starts at 1,000 is stored at 1,000.
    const int64_t at = item.words.empty() ? item.timestamp_ms : item.words.front().start_ms;
    // Set for interim and final items alike, and before the row is written, so it moves even if
    // the write fails.
    h.book.last_item_ms = at;
    return add_segment_row(h, item.text, at, item.is_final, item.words, item.source, item.run_generation);
  });
}

Result<void> history_record_scripture(const ReferenceMark& ref) {
  return run([&](HistoryDb& h) { return record_detected_scripture(h, ref, false); });
}

Result<void> history_remember_detected_reference(std::string_view detection_id, std::string_view book,
                                                 int64_t chapter, int64_t verse_start) {
  return run([&](HistoryDb& h) -> Result<void> {
    // This call reports no result, so the service fails only when the database cannot be opened or
    // an exception is thrown.
    remember_detected_reference(h, detection_id, book, chapter, verse_start);
    return {};
  });
}

Result<void> history_mark_scripture_displayed(const ReferenceMark& ref) {
  // The time is read inside the operation, once the lock is held, so waiting for the lock does not
  // make it stale.
  return run([&](HistoryDb& h) { return upsert_scripture_mark(h, ref, true, h.now_ms()); });
}

Result<int64_t> history_remove_scripture_mark(std::string_view detection_id, std::string_view book, int64_t chapter,
                                              int64_t verse_start, std::optional<int64_t> verse_end) {
  return run([&](HistoryDb& h) { return delete_scripture_mark(h, detection_id, book, chapter, verse_start, verse_end); });
}

}  // namespace vantora::history
