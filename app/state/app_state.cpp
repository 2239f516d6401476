/*
 * Finds the files behind the shared state's database slots, opens them, and settles whether
 * bible.db may be used in this run. A slot's open routine looks up its folder, claims the check if
 * it is free, runs it on the connection just opened and hands that connection back; the warm-up
 * can claim the check instead, on a separate connection. Claim and verdict are guarded by the
 * mutex in `bible_db_check`, while `damaged` and `closing` are also read without it. A damaged
 * imported-bibles.db is moved aside and the operator told, so that a fresh file can take its
 * place.
 */
#include "app/state/app_state.h"

#include <fmt/format.h>

#include "app/base/clock.h"
#include "app/bible/imported.h"
#include "app/shell/file_notices.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/state/resources.h"

namespace vantora::state {

AppState::AppState() = default;
AppState::~AppState() {
  // A thread that holds this mutex keeps the destructor waiting here, before any member is
  // destroyed. StateLife is held by shared pointer, so a copy taken from life() can still read
  // `alive` after the state is gone.
  std::lock_guard l(life_->m);
  life_->alive = false;
}

void AppState::set_imported_bibles_listener(ImportedBiblesListener listener) {
  std::lock_guard<std::mutex> l(parts_mutex_);
  imported_listener_ = std::move(listener);
}

ImportedBiblesListener AppState::imported_bibles_listener() const {
  std::lock_guard<std::mutex> l(parts_mutex_);
  // A copy is returned so the caller can run the listener with `parts_mutex_` released; a listener
  // that called part() under that lock would lock the same non-recursive mutex twice.
  return imported_listener_;
}

std::optional<std::filesystem::path> resources_for_open(AppState& state) {
  std::optional<std::filesystem::path> resources;
  if (auto guard = state.resource_dir.lock()) resources = **guard;
  // Until start-up names the folder, look beside the running program.
  if (!resources) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) resources = resource_dir_for_executable(exe);
  }
  return resources;
}

namespace {

// Claims the check for the caller when it is still to be made and may be
// made now (by a slot's open: only when the warm-up does not have it).
bool claim_bible_check(AppState& state, bool by_warm_up) {
  BibleDbCheck& c = state.bible_db_check;
  std::lock_guard l(c.m);
  // stop_bible_db_check sets `closing` under this same mutex, so a claim either comes before the
  // close or is refused.
  if (c.whole || c.under_way || state.closing.load()) return false;
  if (c.left_to_warm_up && !by_warm_up) return false;
  c.under_way = true;
  return true;
}

std::optional<bool> finish_bible_check(AppState& state, std::optional<bool> whole) {
  BibleDbCheck& c = state.bible_db_check;
  std::lock_guard l(c.m);
  c.under_way = false;
  // Without a verdict only the claim is given up: `whole` stays empty, and a later caller may
  // claim the check again.
  if (whole) {
    c.whole = whole;
    c.damaged.store(!*whole);
  }
  return c.whole;
}

// Runs the claimed check on `db` and keeps its verdict.
std::optional<bool> run_bible_check(AppState& state, bible::BibleDb& db) {
  const bible::BibleCheck checked = bible::check_bible_db(db, state.bible_check_stop);
  switch (checked.verdict) {
    case bible::CheckVerdict::Whole: return finish_bible_check(state, true);
    case bible::CheckVerdict::Damaged:
      write_diag_log("bible", "bible.db failed its check: " + checked.reason, "error");
      return finish_bible_check(state, false);
    case bible::CheckVerdict::NotKnown: break;
  }
  write_diag_log("bible",
                 "bible.db check stopped before it ended: nothing is known against the file, and the next start "
                 "checks it again",
                 "info");
  return finish_bible_check(state, std::nullopt);
}

}  // namespace

void leave_bible_check_to_warm_up(AppState& state) {
  std::lock_guard l(state.bible_db_check.m);
  state.bible_db_check.left_to_warm_up = true;
}

std::optional<bool> check_bible_db_once(AppState& state) {
  if (!claim_bible_check(state, true)) {
    // The claim is also refused while another thread checks, so the answer can be empty; this call
    // does not wait for that thread's verdict.
    std::lock_guard l(state.bible_db_check.m);
    return state.bible_db_check.whole;
  }
  auto path = bible::bible_db_path(resources_for_open(state));
  auto opened = path ? bible::open_bible_db(*path) : Result<bible::BibleDb>(fail(AppError::msg(BIBLE_DB_NOT_FOUND)));
  // A missing or unreadable file is said by the slots' own opens.
  if (!opened) return finish_bible_check(state, std::nullopt);
  return run_bible_check(state, *opened);
}

void stop_bible_db_check(AppState& state) {
  {
    // Storing under the mutex keeps a thread that waits on `closed` from missing the wake-up
    // between testing `closing` and going to sleep.
    std::lock_guard l(state.bible_db_check.m);
    state.closing.store(true);
  }
  state.bible_db_check.closed.notify_all();
}

Result<bible::BibleDb> open_bible_slot(AppState& state) {
  auto path = bible::bible_db_path(resources_for_open(state));
  if (!path) return fail(AppError::msg(BIBLE_DB_NOT_FOUND));
  if (state.bible_db_check.damaged.load()) return fail(AppError::msg(BIBLE_DB_DAMAGED));
  const bool checks = claim_bible_check(state, false);
  auto opened = bible::open_bible_db(*path);
  if (!opened) {
    if (checks) finish_bible_check(state, std::nullopt);
    write_diag_log("bible", "bible.db cannot be read: " + opened.error().message, "error");
    return fail(AppError::msg(BIBLE_DB_DAMAGED));
  }
  // An empty verdict does not equal false, so a check cut short by the close still yields the open
  // connection; only a verdict of damaged refuses it.
  if (checks && run_bible_check(state, *opened) == false) return fail(AppError::msg(BIBLE_DB_DAMAGED));
  return opened;
}

Result<std::filesystem::path> data_dir_for_open(AppState& state) {
  auto guard = state.data_dir.lock();
  if (!guard || !**guard) return fail(AppError::configuration(APP_DATA_DIR_NOT_RESOLVED));
  return ***guard;
}

Result<db::Connection> open_imported_slot(AppState& state) {
  auto dir = TRY(data_dir_for_open(state));
  return bible::open_imported_bibles_db(dir / bible::IMPORTED_BIBLES_FILE);
}

// Returns true only once the file has been moved, which is what lets with_imported_db go on with a
// fresh one.
bool set_aside_damaged_imported_db(AppState& state, const AppError& why) {
  auto dir = data_dir_for_open(state);
  if (!dir) return false;
  auto kept = db::set_aside_damaged_file(*dir / bible::IMPORTED_BIBLES_FILE, base::system_clock()->unix_ms());
  if (!kept) {
    write_diag_log("app", fmt::format("imported-bibles.db is damaged ({}) and could not be set aside: {}", why.message,
                                      kept.error().message), "error");
    add_file_notice({bible::IMPORTED_BIBLES_FILE, "Imported Bibles file damaged",
                     fmt::format("Vantora's file of imported Bibles (imported-bibles.db in {}) is damaged and could "
                                 "not be moved aside, so the Bibles you imported cannot be used. The Bibles that come "
                                 "with Vantora work as usual.",
                                 utf8_lossy(dir->string())),
                     std::nullopt, 0});
    return false;
  }
  write_diag_log("app", fmt::format("imported-bibles.db is damaged ({}); kept as {}, a fresh file takes its place",
                                    why.message, kept->string()), "error");
  add_file_notice({bible::IMPORTED_BIBLES_FILE, "Imported Bibles file damaged",
                   fmt::format("Vantora's file of imported Bibles (imported-bibles.db) is damaged, so the Bibles you "
                               "imported are not listed; import them again from their files to use them. The damaged "
                               "file is kept as {} in {}. The Bibles that come with Vantora work as usual.",
                               utf8_lossy(kept->filename().string()), utf8_lossy(dir->string())),
                   kept->string(), 0});
  return true;
}

bool bible_db_ready(AppState& state) {
  return with_bible_db(state, [](bible::BibleDb&) {}).has_value();
}

// Unlike data_dir_for_open, this reports a poisoned lock with its own text instead of as an
// unresolved folder.
Result<std::filesystem::path> settings_path(AppState& state) {
  auto guard = state.data_dir.lock();
  if (!guard) return fail(from_poison(guard.error()));
  if (!**guard) return fail(AppError::configuration(APP_DATA_DIR_NOT_RESOLVED));
  return ***guard / "settings.json";
}

void load_imported_bibles(AppState& state) {
  auto listed = with_imported_db(state, [](db::Connection& c) { return bible::list_imported_translations(c); });
  std::vector<bible::ImportedTranslation> translations;
  if (listed) translations = std::move(*listed);
  // The listener is called even when the listing failed, so it gets an empty list rather than no
  // word at all.
  if (auto listener = state.imported_bibles_listener()) listener(state, translations);
}

}  // namespace vantora::state
