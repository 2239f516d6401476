#pragma once
// The transcript history's records as the commands answer them: snake_case
// keys, the column names of transcriptions.db (with the counts and the
// session title the queries add).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.h"

namespace vantora::history {

struct HistorySegment {
  int64_t id = 0;
  std::string session_id;
  std::string text;
  double timestamp = 0;  // ms from the session's start
  int64_t is_final = 1;
  std::optional<std::string> speaker;
  std::optional<double> confidence;
};
VANTORA_RECORD(HistorySegment);

struct HistoryScripture {
  int64_t id = 0;
  std::string session_id;
  std::string book;
  int64_t chapter = 0;
  int64_t verse_start = 0;
  std::optional<int64_t> verse_end;
  std::string translation;
  double detected_at = 0;  // ms from the session's start
  int64_t was_displayed = 0;
  std::optional<std::string> raw_text;
  std::optional<double> displayed_at;  // ms from the session's start, when it was put up
};
VANTORA_RECORD(HistoryScripture);

// One session; the counts are left out of the JSON when the query had none.
struct HistorySessionRow {
  std::string id;
  std::optional<std::string> title;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> stt_mode;
  std::optional<std::string> notes;
  std::optional<int64_t> segment_count;
  std::optional<int64_t> scripture_count;
};
VANTORA_RECORD(HistorySessionRow);

// A session with everything recorded in it: the session's keys, then
// `segments` and `scriptures`, in one flat object.
struct HistorySessionDetail {
  HistorySessionRow session;
  std::vector<HistorySegment> segments;
  std::vector<HistoryScripture> scriptures;
};

struct HistorySearchHit {
  std::string session_id;
  std::optional<std::string> session_title;
  std::string text;
  double timestamp = 0;
};
VANTORA_RECORD(HistorySearchHit);

struct GeneratedContent {
  int64_t id = 0;
  std::string session_id;
  std::string content_type;
  std::string content;
  int64_t generated_at = 0;  // Unix ms
  std::optional<int64_t> updated_at;
};
VANTORA_RECORD(GeneratedContent);

}  // namespace vantora::history

namespace vantora::records {

// Written only: the session's members followed by the two lists.
template <>
struct Codec<history::HistorySessionDetail> {
  static std::string expected() { return "struct HistorySessionDetail"; }
  static bool read(In in, history::HistorySessionDetail&, ReadError& err);
  static void write(const history::HistorySessionDetail& v, std::string& out);
  static Json to_value(const history::HistorySessionDetail& v);
};

}  // namespace vantora::records
