/*
 * Turns each heard text into one pass that may change the list of related verses and emit it. The
 * engine lock is taken in short stretches, for picking the words to count, storing the counts,
 * extracting queries and merging answers, and is free while the Bible index is asked. Because the
 * engine can change in those gaps, state read before one has to be checked again after it. Passes
 * started through the queue run one at a time on a single thread; a direct call runs on its
 * caller's thread.
 */
#include "app/related/thread.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "app/base/thread.h"
#include "app/related/engine.h"
#include "app/related/scoring.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"

namespace vantora::related {

RelatedRuntime::RelatedRuntime() : clock_(base::system_clock()) {}

RelatedRuntime::~RelatedRuntime() {
  // Closing has to come before the join, since an idle thread sits in wait_related_text and would
  // never end. The join happens in the destructor body, while the engine, mailbox and gates still
  // exist.
  close_related_mailbox(mailbox);
  if (thread_.joinable()) thread_.join();
}

void RelatedRuntime::set_clock(std::shared_ptr<base::Clock> c) {
  std::lock_guard l(m_);
  clock_ = std::move(c);
}
std::shared_ptr<base::Clock> RelatedRuntime::clock() const {
  std::lock_guard l(m_);
  return clock_;
}
void RelatedRuntime::set_emit(RelatedEmit e) {
  std::lock_guard l(m_);
  emit_ = std::move(e);
}
// Hands out a copy, so the callback runs without m_ held and may itself call set_emit.
RelatedEmit RelatedRuntime::emit() const {
  std::lock_guard l(m_);
  return emit_;
}

RelatedRuntime& related_runtime(state::AppState& state) { return state.part<RelatedRuntime>(); }

std::optional<std::string> note_related_pass(PassStats& s, int64_t pass_start_ms, int64_t now_ms,
                                             uint64_t duration_ms) {
  auto summary = [](uint32_t count, int64_t seconds, uint64_t total, uint64_t slowest) {
    return fmt::format("related verses: {} searches over {} s, {} ms on average, slowest {} ms", count, seconds,
                       count ? total / count : 0, slowest);
  };
  // Leaves `start` alone, so all later times keep the same origin; a count of 0 means that no
  // window is open.
  auto reset = [&] {
    s.count = 0;
    s.total_ms = s.slowest_ms = 0;
    s.window_start = s.last_pass = 0;
  };
  if (!s.start) s.start = pass_start_ms;
  const int64_t t = now_ms - *s.start;
  std::optional<std::string> line;
  if (s.count > 0) {
    // Passes ending at 1 s and 11 s followed by one at 80 s leave a gap of 69 s: the line reports
    // 2 searches over 10 s, and the pass at 80 s opens the next window.
    if (std::max<int64_t>(0, t - s.last_pass) < RELATED_STATS_WINDOW_MS) {
      ++s.count;
    } else {
      // A silence closed the window with its last pass.
      line = summary(s.count, std::max<int64_t>(1, std::max<int64_t>(0, s.last_pass - s.window_start) / 1000),
                     s.total_ms, s.slowest_ms);
      reset();
    }
  }
  if (s.count == 0) {
    s.window_start = t;
    s.count = 1;
  }
  s.total_ms += duration_ms;
  s.slowest_ms = std::max(s.slowest_ms, duration_ms);
  s.last_pass = t;
  // Without a silence the closing pass is counted too: ends at 1 s, 31 s and 61 s give 3 searches
  // over 60 s.
  if (!line && t - s.window_start >= RELATED_STATS_WINDOW_MS) {
    line = summary(s.count, (t - s.window_start) / 1000, s.total_ms, s.slowest_ms);
    reset();
  }
  return line;
}

bool warning_gate_allows(base::Mutex<WarningGate>& gate, int64_t now_ms) {
  auto g = gate.lock();
  if (!g) return false;
  // A refusal does not move `last`, so steady calls cannot put off the next allowance: after one
  // at 0 ms, 29,999 is refused and 30,000 allowed.
  if ((*g)->last && now_ms - *(*g)->last < RELATED_WARNING_EVERY_MS) return false;
  (*g)->last = now_ms;
  return true;
}

namespace {

int64_t unix_now(const base::Clock& clock) { return std::max<int64_t>(0, clock.unix_ms()); }

void record_pass(RelatedRuntime& rt, int64_t start_ms, int64_t now_ms) {
  // Clamped before the cast, as a negative difference would become a huge unsigned duration and
  // count as a slow pass.
  const uint64_t d = static_cast<uint64_t>(std::max<int64_t>(0, now_ms - start_ms));
  if (auto g = rt.stats.lock()) {
    if (auto line = note_related_pass(**g, start_ms, now_ms, d)) write_diag_log("related", std::move(*line), "info");
  }
  // The gate is asked only for slow passes, so a quick one never uses up the allowance.
  if (d >= RELATED_SLOW_PASS_MS && warning_gate_allows(rt.slow_gate, now_ms))
    write_diag_log("related",
                   fmt::format("a related-verses pass took {} ms (said at most every {} s)", d,
                               RELATED_WARNING_EVERY_MS / 1000),
                   "warn");
}

void fetch_word_counts(state::AppState& state, RelatedRuntime& rt, std::string_view text) {
  // Only the runtime's own members and the state's own slots are reached
  // here, never the state's registry (see RelatedRuntime::engine).
  std::string translation;
  std::vector<std::string> words;
  {
    auto engine = lock_related_engine(rt);
    if (!engine) return;
    translation = (*engine)->translation;
    words = words_needing_counts(**engine, text);
  }
  // With nothing to look up, the database is not asked and the second lock is not taken.
  if (words.empty()) return;
  auto counts = state::related_bible_db_word_counts(state, words, translation);
  if (!counts) {
    if (warning_gate_allows(rt.counts_gate, rt.clock()->monotonic_ms()))
      write_diag_log("scripture",
                     fmt::format("the Bible index could not say how common the words heard are ({}), so only whole "
                                 "phrases are being matched; said at most every {} s",
                                 fmt_app_error(counts.error()), RELATED_WARNING_EVERY_MS / 1000),
                     "warn");
    // The cache stays as it was, so these words still lack a count and are asked about again when
    // next heard.
    return;
  }
  auto engine = lock_related_engine(rt);
  if (!engine) return;
  // Counts of a translation that is no longer current are dropped.
  if ((*engine)->translation != translation) return;
  (*engine)->verse_count = counts->verses_with_text;
  for (auto& [word, n] : counts->doc_counts) (*engine)->word_counts[word] = n;
}

}  // namespace

namespace {

void run_pass(state::AppState& state, RelatedRuntime& rt, std::string_view text, bool is_final) {
  // One clock serves the whole pass, so a set_clock meanwhile cannot mix two time origins in its
  // duration.
  const std::shared_ptr<base::Clock> clock = rt.clock();
  const int64_t start = clock->monotonic_ms();
  std::optional<std::vector<RelatedVerse>> changed;
  // Comes before extraction, which weighs words by the counts cached in the engine.
  fetch_word_counts(state, rt, text);
  std::optional<RelatedSearchRequest> request;
  if (auto engine = lock_related_engine(rt))
    request = extract_related_candidates(**engine, text, is_final, unix_now(*clock), related_proposals_paused(state));
  if (request) {
    auto answer = state::with_related_bible_db(
        state, [&](bible::BibleDb& db) { return search_related_candidates(db, *request); });
    if (answer) {
      if (answer->error && warning_gate_allows(rt.search_gate, clock->monotonic_ms()))
        write_diag_log("scripture",
                       fmt::format("the Bible index refused a related-verses search ({}); said at most every {} s",
                                   *answer->error, RELATED_WARNING_EVERY_MS / 1000),
                       "warn");
      // An error in the answer does not prevent the merge; the results that came with it are still
      // used.
      if (auto engine = lock_related_engine(rt))
        changed = merge_related_candidates(**engine, *request, answer->results, unix_now(*clock),
                                           related_proposals_paused(state));
    }
  }
  // Also times passes that had nothing to search, and leaves out the time spent in the emit
  // callback.
  record_pass(rt, start, clock->monotonic_ms());
  if (changed) {
    if (auto emit = rt.emit()) emit(related_list_json(*changed));
  }
}

}  // namespace

void run_related_verses_pass(state::AppState& state, std::string_view text, bool is_final) {
  run_pass(state, related_runtime(state), text, is_final);
}

void start_related_verses_thread(state::AppState& state) {
  RelatedRuntime& rt = related_runtime(state);
  auto thread = base::spawn_named_thread("related-verses", [&state, &rt] {
    // Related verses follow the verse up; they never hold up its event.
    base::lower_this_thread(19);
    while (auto next = wait_related_text(rt.mailbox)) {
      run_pass(state, rt, next->text, next->is_final);
      // Reported after the pass rather than when the text is taken, so that related_idle covers
      // the work itself.
      finish_related_text(rt.mailbox);
    }
  });
  if (!thread) {
    write_diag_log("related", "could not start the related-verses thread: " + thread.error().message, "error");
    return;
  }
  rt.thread_ = std::move(*thread);
}

void queue_related_text(state::AppState& state, std::string text, bool is_final) {
  RelatedRuntime& rt = related_runtime(state);
  // Concurrent first callers wait here until the start has been tried, so only one thread is ever
  // made.
  std::call_once(rt.started, [&] { start_related_verses_thread(state); });
  place_related_text(rt.mailbox, std::move(text), is_final);
}

// Reaches only the mailbox; a pass already running carries on to its end.
void clear_related_queue(state::AppState& state) { clear_related_queue(related_runtime(state).mailbox); }

bool related_idle(state::AppState& state) { return related_mailbox_idle(related_runtime(state).mailbox); }

}  // namespace vantora::related
