#pragma once
// Every operation on transcriptions.db. Each runs on the HistoryDb the
// history slot lends it under its lock (access.h); none takes a lock or opens
// a connection of its own. Times handed in are Unix milliseconds; what is
// stored is milliseconds from the session's start, never negative.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/history/db.h"
#include "app/history/records.h"
#include "app/shell/error.h"

namespace vantora::history {

// "That session is still being transcribed. Stop transcription first, then <verb> it."
std::string live_session_refusal(std::string_view verb);

struct WordTiming {
  std::string text;
  int64_t start_ms = 0;  // Unix ms
  int64_t end_ms = 0;
};

// A Bible reference as live detection and the operator's actions hand it on.
struct ReferenceMark {
  std::string book;
  int64_t chapter = 0;
  int64_t verse_start = 0;
  std::optional<int64_t> verse_end;
  std::string translation;
  std::optional<std::string> raw_text;
};

struct LiveSession {
  std::string id;
  int64_t started_ms = 0;
  bool operator==(const LiveSession&) const = default;
};

// ---- the live session ----

// Ends the live session first (its failure creates nothing), then opens a
// new one titled with the local time; answers its id.
Result<std::string> create_session_row(HistoryDb& h, const std::optional<std::string>& stt_mode,
                                       std::optional<uint64_t> run_generation = std::nullopt);
// Gives the live session its end and duration; nothing when none is live.
Result<void> end_session_row(HistoryDb& h);
// Stores a final item in the live session with its full-text entry and word
// timings, all or nothing. A non-final item, or no live session, stores nothing.
// Into the live session, or, for a final of the run that ended last (its
// `run_generation`), into that run's session.
Result<void> add_segment_row(HistoryDb& h, std::string_view text, int64_t item_ms, bool is_final,
                             const std::vector<WordTiming>& words, std::string_view engine,
                             std::optional<uint64_t> run_generation = std::nullopt);
// The session references are recorded in: the one this run created and has
// not ended, or none. Never an error.
std::optional<LiveSession> current_live_session(HistoryDb& h, int64_t now_ms);

// Gives every session still open in the file, except `live`, the end of its
// last words (its start when it has none): sessions a kill left listening.
// Answers how many it closed; a failure closes none and is logged.
int64_t close_abandoned_sessions(HistoryDb& h, const std::optional<std::string>& live);

// ---- references ----

std::string dismissal_key(std::string_view session_id, std::string_view book, int64_t chapter, int64_t verse_start,
                          std::optional<int64_t> verse_end);
// A detection of live detection: skipped when the operator dismissed it in
// this session; timed by the latest transcript item when that is recent.
Result<void> record_detected_scripture(HistoryDb& h, const ReferenceMark& ref, bool displayed);
// Inserts the reference in the live session of `detection_ms`, or marks the
// stored one displayed.
Result<void> upsert_scripture_mark(HistoryDb& h, const ReferenceMark& ref, bool displayed, int64_t detection_ms);
// A detection put before the operator: lifts its dismissal and remembers
// which session it belongs to.
void remember_detected_reference(HistoryDb& h, std::string_view detection_id, std::string_view book, int64_t chapter,
                                 int64_t verse_start);
// The operator's dismissal: keeps the reference from being recorded again in
// the session the detection belongs to. What was detected stays recorded;
// answers 0 (no row is removed).
Result<int64_t> delete_scripture_mark(HistoryDb& h, std::string_view detection_id, std::string_view book,
                                      int64_t chapter, int64_t verse_start, std::optional<int64_t> verse_end);

// ---- sessions ----

Result<std::optional<HistorySessionDetail>> load_session(HistoryDb& h, std::string_view id);
Result<std::vector<HistorySessionRow>> list_sessions(HistoryDb& h, int64_t limit, int64_t offset);
// Sessions whose title or start text contains the query (LIKE: % and _ act
// as wildcards), newest first.
Result<std::vector<HistorySessionRow>> search_sessions(HistoryDb& h, std::string_view query, int64_t limit);
// Segments matching every word of the query, the last as a prefix, best first.
Result<std::vector<HistorySearchHit>> search_segments(HistoryDb& h, std::string_view query, int64_t limit);
Result<void> delete_session_row(HistoryDb& h, std::string_view id);
// Moves the source's segments, words and references into the target at
// their real distance from its start (or one second after its last segment),
// gives the target the sum of both durations, drops both sessions' generated
// content and the source row. Either session
// missing: "not found: Session not found", and nothing changes.
Result<void> merge_session_rows(HistoryDb& h, std::string_view target, std::string_view source);
Result<void> rename_session_row(HistoryDb& h, std::string_view id, std::string_view title);

std::optional<std::string> session_started_at(db::Connection& conn, std::string_view id);
std::optional<std::string> session_ended_at(db::Connection& conn, std::string_view id);

// ---- generated content ----

std::optional<GeneratedContent> get_generated_content(HistoryDb& h, std::string_view session_id,
                                                      std::string_view content_type);
Result<void> upsert_generated_content(HistoryDb& h, std::string_view session_id, std::string_view content_type,
                                      std::string_view content);
Result<std::vector<GeneratedContent>> list_generated_content(HistoryDb& h, std::string_view session_id);

// ---- pieces ----

// The full-text expression of a typed query: each word quoted as a phrase,
// the last one a prefix ("grace" "and"*); empty when no word has a letter or digit.
std::string fts_match_expression(std::string_view query);
// A random version 4 UUID, lower case with hyphens.
std::string new_session_id();

}  // namespace vantora::history
