#pragma once
// AppState: the one shared application state. Built once before the event
// loop starts and shared by every command, worker and window until the
// process ends.
//
// It holds the database slots of the Bible library (three connections to the
// shipped bible.db, one to imported-bibles.db), the application data folder,
// the resource folder, the transcription run's atomic values, and a typed
// registry through which other modules keep their own sub-states and slots
// here without this header knowing their types:
//
//   struct ScriptureEngine { static constexpr const char* LOCK_NAME = "scripture engine"; ... };
//   auto guard = state.sub_state<ScriptureEngine>().lock();   // base::Mutex<ScriptureEngine>&
//
//   struct SongsDbSlot : state::DbSlot<SongsDb> { SongsDbSlot() : DbSlot("songs db") {} };
//   state.part<SongsDbSlot>().with(open_songs, work);
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app/base/mutex.h"
#include "app/bible/bible_db.h"
#include "app/bible/records.h"
#include "app/db/connection.h"
#include "app/shell/error.h"
#include "app/state/db_slot.h"
#include "app/state/life.h"

namespace vantora::state {

// The errors of the Bible slots, for the operator: data/bible.db is missing,
// or it cannot be read or fails its check at open (the log has the details).
inline constexpr const char* BIBLE_DB_NOT_FOUND = "the Bible texts are missing: reinstall Vantora to restore them";
inline constexpr const char* BIBLE_DB_DAMAGED = "the Bible texts are damaged: reinstall Vantora to restore them";
inline constexpr const char* APP_DATA_DIR_NOT_RESOLVED = "app data dir not resolved";

class AppState;

// The verdict of the run's one check of bible.db and who makes it. The
// warm-up makes it off the window's thread, on a connection of its own, so
// no command waits for it; where there is no warm-up (a script, a test) the
// first slot that opens the file makes it. A check stopped by the program's
// close leaves the verdict unknown: nothing is known against the file.
struct BibleDbCheck {
  std::mutex m;
  std::optional<bool> whole;    // none until a check has ended
  bool under_way = false;       // a check runs now
  bool left_to_warm_up = false; // no slot's open makes the check itself
  std::atomic<bool> damaged{false};  // whole == false, read at every use without the lock
  std::condition_variable closed;    // told when the program begins to close
};

// Called by load_imported_bibles with the imported translations (empty on
// any failure), after the imported-Bibles lock is released; the spoken
// translation detector registers itself here.
using ImportedBiblesListener =
    std::function<void(AppState&, const std::vector<bible::ImportedTranslation>&)>;

class AppState {
 public:
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::shared_ptr<StateLife> life() const { return life_; }

  // Written once by the set-up hook.
  base::Mutex<std::optional<std::filesystem::path>> data_dir{"data_dir"};
  // The program's resource folder (bible.db lives in its data/ folder); set
  // at start-up. While unset, the folder is found from the running
  // executable (resource_dir_for_executable).
  base::Mutex<std::optional<std::filesystem::path>> resource_dir{"resource_dir"};

  DbSlot<bible::BibleDb> bible_db{"bible db"};                  // commands, live detection, display
  DbSlot<bible::BibleDb> related_bible_db{"related bible db"};  // the related-verses thread only
  DbSlot<bible::BibleDb> search_bible_db{"search bible db"};    // the three text searches only
  DbSlot<db::Connection> imported_db{"imported db"};            // imported-bibles.db
  // The run's one check of bible.db (check_bible_db_once).
  BibleDbCheck bible_db_check;
  // Set as the program begins to close: work that is only ahead of its
  // first user (the check of bible.db) ends at once and none starts after.
  std::atomic<bool> closing{false};
  // Asked by the check of bible.db all along; true ends it. Answers
  // `closing` (a test may watch the check through it).
  std::function<bool()> bible_check_stop = [this] { return closing.load(); };

  std::atomic<uint64_t> transcription_live_since_ms{0};
  std::atomic<uint64_t> silence_watch_generation{0};
  std::atomic<bool> revocation_pending{false};
  std::atomic<bool> transcription_stopping{false};
  // Related verses apply no results while either holds: the run's pause
  // (transcription_pause; cleared by resume and at every run start) or the
  // operator's own switch, which no run changes.
  std::atomic<bool> related_paused_by_run{false};
  std::atomic<bool> related_off_by_operator{false};
  bool related_paused() const { return related_paused_by_run.load() || related_off_by_operator.load(); }

  // A module's own shared value, default-constructed on first use and kept
  // until the state is destroyed. The reference stays valid.
  template <class T>
  T& part() {
    const std::type_index key(typeid(T));
    {
      std::lock_guard<std::mutex> l(parts_mutex_);
      if (auto it = parts_.find(key); it != parts_.end()) return static_cast<Holder<T>*>(it->second.get())->value;
    }
    // Built outside the registry's lock, so a constructor may use part() too;
    // when two threads race, the first one stored is kept.
    auto made = std::make_unique<Holder<T>>();
    std::lock_guard<std::mutex> l(parts_mutex_);
    auto& slot = parts_[key];
    if (!slot) slot = std::move(made);
    return static_cast<Holder<T>*>(slot.get())->value;
  }

  // A sub-state behind its own lock named T::LOCK_NAME.
  template <class T>
  base::Mutex<T>& sub_state() {
    return part<Locked<T>>().mutex;
  }

  void set_imported_bibles_listener(ImportedBiblesListener listener);
  ImportedBiblesListener imported_bibles_listener() const;

 private:
  std::shared_ptr<StateLife> life_ = std::make_shared<StateLife>();
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder final : HolderBase {
    T value{};
  };
  template <class T>
  struct Locked {
    base::Mutex<T> mutex{T::LOCK_NAME};
  };

  mutable std::mutex parts_mutex_;
  std::unordered_map<std::type_index, std::unique_ptr<HolderBase>> parts_;
  ImportedBiblesListener imported_listener_;
};

// The open routines of the slots.
Result<bible::BibleDb> open_bible_slot(AppState& state);
Result<db::Connection> open_imported_slot(AppState& state);
// The data folder for an open routine: a configuration error "app data dir
// not resolved" when it is absent or its lock is poisoned.
Result<std::filesystem::path> data_dir_for_open(AppState& state);
// The resource folder for an open routine: the one start-up set, else the
// one found beside the running program; nothing when neither is known.
std::optional<std::filesystem::path> resources_for_open(AppState& state);

// The warm-up checks bible.db on its own thread: from now on no slot's open
// makes the check itself (a command would wait for it, and with it the window).
void leave_bible_check_to_warm_up(AppState& state);
// Makes the run's check of bible.db unless it has been made or is under way,
// on a connection of its own (no slot is held meanwhile); a damaged file is
// logged. The verdict afterwards: whole, damaged, or none (not made: stopped,
// under way elsewhere, the file missing or unreadable).
std::optional<bool> check_bible_db_once(AppState& state);
// The program is closing: a check under way ends at once, its verdict left
// unknown, and no check starts after.
void stop_bible_db_check(AppState& state);

namespace detail {
// A slot opened before the check found the file damaged is refused from then on.
template <class Work>
auto with_bible_slot(AppState& state, DbSlot<bible::BibleDb>& slot, Work&& work) {
  using R = typename result_of_work<std::invoke_result_t<Work&, bible::BibleDb&>>::type;
  return slot.with([&] { return open_bible_slot(state); }, [&](bible::BibleDb& db) -> R {
    if (state.bible_db_check.damaged.load()) return fail(AppError::msg(BIBLE_DB_DAMAGED));
    return run_work(work, db);
  });
}
}  // namespace detail

template <class Work>
auto with_bible_db(AppState& state, Work&& work) {
  return detail::with_bible_slot(state, state.bible_db, std::forward<Work>(work));
}
template <class Work>
auto with_search_bible_db(AppState& state, Work&& work) {
  return detail::with_bible_slot(state, state.search_bible_db, std::forward<Work>(work));
}
template <class Work>
auto with_related_bible_db(AppState& state, Work&& work) {
  return detail::with_bible_slot(state, state.related_bible_db, std::forward<Work>(work));
}
// A damaged imported-bibles.db is set aside (and said) and the work done on a fresh one.
bool set_aside_damaged_imported_db(AppState& state, const AppError& why);
template <class Work>
auto with_imported_db(AppState& state, Work&& work) {
  return state.imported_db.with_set_aside(
      [&] { return open_imported_slot(state); }, std::forward<Work>(work),
      [](const AppError& e) { return db::is_damaged_file_error(e, false); },
      [&](const AppError& e) { return set_aside_damaged_imported_db(state, e); });
}

// A work that needs both the main Bible slot and a sub-state (the scripture
// engine): takes bible_db, then the sub-state's lock, in that order, and runs
// work(BibleDb&, SubState&). A poisoned sub-state answers its lock text.
template <class SubState, class Work>
auto with_bible_db_and(AppState& state, Work&& work) {
  using R = typename detail::result_of_work<std::invoke_result_t<Work&, bible::BibleDb&, SubState&>>::type;
  return with_bible_db(state, [&](bible::BibleDb& db) -> R {
    auto guard = state.sub_state<SubState>().lock();
    if (!guard) return fail(from_poison(guard.error()));
    auto bound = [&](bible::BibleDb& d) { return work(d, **guard); };
    return detail::run_work(bound, db);
  });
}

// True when bible_db holds an open database afterwards (opening it now when
// needed); false when the file is missing, the open failed or the lock is
// poisoned. Never an error.
bool bible_db_ready(AppState& state);

// <data folder>/settings.json; "data_dir lock poisoned" or "app data dir not
// resolved" otherwise.
Result<std::filesystem::path> settings_path(AppState& state);

// Lists the imported translations (opening imported-bibles.db when needed)
// and hands them to the listener; failures give an empty list, unreported.
void load_imported_bibles(AppState& state);

}  // namespace vantora::state
