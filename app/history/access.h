#pragma once
// The one way to transcriptions.db: a process-wide slot holding the open
// HistoryDb of the current data home, and the history services, each one
// store operation run while the slot's lock is held.
//
// Two things differ from a plain lock around a connection, both so that the
// rest of a service's transcript is never lost:
// - a panic inside an operation does not poison the slot: the transaction
//   is rolled back, the connection reopened and the failure logged, and the
//   live session goes on in the reopened database;
// - when the data home changes while a session is live, the session carries
//   over: it goes on under its own id when the new home holds it (a
//   migrated file), else in a continuation session with the same title and
//   start, and the old home's copy is ended.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/data_home/data_home.h"
#include "app/data_home/securing.h"
#include "app/history/db.h"
#include "app/history/records.h"
#include "app/history/store.h"
#include "app/shell/error.h"

namespace vantora::history {

inline constexpr const char* APP_DATA_DIR_NOT_RESOLVED = "app data dir not resolved";

class HistorySlot {
 public:
  // A live session on its way from one HistoryDb to the next.
  struct Carry;

 private:
  struct Held {
    std::string open_key;
    std::optional<HistoryDb> db;
    std::shared_ptr<Carry> carry;  // a live session waiting for the next open
  };

 public:
  using HomeSource = std::function<std::optional<data_home::DataHome>()>;
  explicit HistorySlot(HomeSource home_source = data_home::current_data_home);
  HistorySlot(const HistorySlot&) = delete;
  HistorySlot& operator=(const HistorySlot&) = delete;

  // Runs op(HistoryDb&) → Result<T> on the HistoryDb of the current data
  // home, opening and preparing it when the slot holds none or another home's.
  template <class Op>
  auto with(Op&& op) -> std::invoke_result_t<Op&, HistoryDb&> {
    auto guard = lock_.lock();
    if (!guard) return fail(from_poison(guard.error()));
    auto db = acquire(**guard);
    if (!db) return fail(std::move(db).error());
    try {
      auto done = op(**db);
      // A file found damaged is kept aside and the work done again in a
      // fresh one, so the rest of the service is still saved.
      if (!done && set_aside_if_damaged(**guard, done.error())) {
        auto fresh = acquire(**guard);
        if (!fresh) return fail(std::move(fresh).error());
        return op(**fresh);
      }
      return done;
    } catch (const std::exception& e) {
      return fail(recover(**guard, e.what()));
    } catch (...) {
      return fail(recover(**guard, "an unknown exception"));
    }
  }

  // The clock of every operation from now on (tests, virtual-time scripts).
  void set_clock(std::shared_ptr<base::Clock> clock);
  // The slot's lock as the data-securing pass keeps it while it switches
  // homes (taken whatever its poisoning): every access waits meanwhile.
  class Hold {
   public:
    // A session is being transcribed (its row created and not ended).
    bool session_live() const;
    // Closes the connection; the next access opens the current home.
    void drop();

   private:
    friend class HistorySlot;
    explicit Hold(base::Mutex<Held>::Guard guard) : guard_(std::move(guard)) {}
    base::Mutex<Held>::Guard guard_;
  };
  Hold hold();
  // Drops the held database and any carried session without writing
  // anything (a test's or a script's clean start).
  void forget();

  Result<HistoryDb*> acquire(Held& held);
  AppError recover(Held& held, const std::string& what);
  // When `why` says the file itself is damaged: closes it (carrying a live
  // session over), renames it with its journal to
  // transcriptions.db.damaged-<ms>, and tells the operator. Answers whether
  // it did.
  bool set_aside_if_damaged(Held& held, const AppError& why);
  bool set_aside_damaged_file(Held& held, const data_home::DataHome& home, const AppError& why);

  HomeSource home_source_;
  base::Mutex<Held> lock_{"history db"};
  std::shared_ptr<base::Clock> clock_ = base::system_clock();
};

// The process-wide slot the services use.
HistorySlot& history_slot();

// The process-wide slot held for the data-securing pass while it switches
// homes.
std::unique_ptr<data_home::HeldConnection> hold_history_for_securing();

// ---- the services ----

inline constexpr int64_t DEFAULT_LIST_LIMIT = 50;
inline constexpr int64_t DEFAULT_SEARCH_LIMIT = 20;

Result<std::optional<HistorySessionDetail>> history_load_session(std::string_view id);
Result<std::vector<HistorySessionRow>> history_list_sessions(std::optional<int64_t> limit, std::optional<int64_t> offset);
Result<std::vector<HistorySessionRow>> history_search_sessions(std::string_view query, std::optional<int64_t> limit);
Result<std::vector<HistorySearchHit>> history_search_segments(std::string_view query, std::optional<int64_t> limit);
Result<std::string> history_export_session(std::string_view id, std::string_view format);
Result<void> history_rename_session(std::string_view id, std::string_view title);
Result<void> history_delete_session(std::string_view id);
Result<void> history_merge_sessions(std::string_view target_id, std::string_view source_id);
Result<std::optional<GeneratedContent>> history_get_generated_content(std::string_view session_id,
                                                                      std::string_view content_type);
Result<std::vector<GeneratedContent>> history_list_generated_content(std::string_view session_id);
Result<void> history_save_generated_content(std::string_view session_id, std::string_view content_type,
                                            std::string_view content);

// The transcription's start and stop.
// `run_generation`: the transcription run's session counter value, carried by
// its items.
// Opens the history of the current data home ahead of its first user: a
// damaged file is set aside and said at start, and sessions that a kill left
// open are closed.
Result<void> history_open_at_start();

Result<std::string> history_create_session(const std::optional<std::string>& stt_mode,
                                           std::optional<uint64_t> run_generation = std::nullopt);
Result<void> history_end_session();

// One transcript item of the current run, interim or final, as the
// scripture-detection thread takes it up. Its time is the start of its first
// word when it has words, else its own time (Unix ms).
struct HistoryItem {
  std::string text;
  std::vector<WordTiming> words;
  std::string source = "cloud";  // "cloud" or "this-computer"
  int64_t timestamp_ms = 0;
  bool is_final = false;
  std::optional<uint64_t> run_generation;  // unset: the live session
};
Result<void> history_add_segment(const HistoryItem& item);

// Live detection and the operator's confirm and dismiss.
Result<void> history_record_scripture(const ReferenceMark& ref);
Result<void> history_remember_detected_reference(std::string_view detection_id, std::string_view book,
                                                 int64_t chapter, int64_t verse_start);
Result<void> history_mark_scripture_displayed(const ReferenceMark& ref);
Result<int64_t> history_remove_scripture_mark(std::string_view detection_id, std::string_view book, int64_t chapter,
                                              int64_t verse_start, std::optional<int64_t> verse_end);

}  // namespace vantora::history
