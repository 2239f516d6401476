/*
 * Binds the history structs to their JSON keys and writes a loaded session as one flat object.
 * Each descriptor lists a struct's members with their key names, and the session codec at the end
 * builds on the row, segment and scripture codecs. It can produce text directly or a Json value,
 * and both forms must keep the same keys.
 */
#include "app/history/records.h"

namespace vantora::history {

using records::field;

// The static descriptor is built once, on the first call. store.cpp spells the same names again
// when it reads rows, so a new column needs a line here and one in its mapping function.
VANTORA_RECORD(HistorySegment) {
  static const records::RecordDesc<HistorySegment> d("HistorySegment", {
      field<&HistorySegment::id>("id"),
      field<&HistorySegment::session_id>("session_id"),
      field<&HistorySegment::text>("text"),
      field<&HistorySegment::timestamp>("timestamp"),
      field<&HistorySegment::is_final>("is_final"),
      field<&HistorySegment::speaker>("speaker"),
      field<&HistorySegment::confidence>("confidence"),
  });
  return d;
}

VANTORA_RECORD(HistoryScripture) {
  static const records::RecordDesc<HistoryScripture> d("HistoryScripture", {
      field<&HistoryScripture::id>("id"),
      field<&HistoryScripture::session_id>("session_id"),
      field<&HistoryScripture::book>("book"),
      field<&HistoryScripture::chapter>("chapter"),
      field<&HistoryScripture::verse_start>("verse_start"),
      field<&HistoryScripture::verse_end>("verse_end"),
      field<&HistoryScripture::translation>("translation"),
      field<&HistoryScripture::detected_at>("detected_at"),
      field<&HistoryScripture::was_displayed>("was_displayed"),
      field<&HistoryScripture::raw_text>("raw_text"),
      field<&HistoryScripture::displayed_at>("displayed_at"),
  });
  return d;
}

// Only the two counts are dropped when unset, so a row read without them does not claim zero
// segments or scriptures.
VANTORA_RECORD(HistorySessionRow) {
  static const records::RecordDesc<HistorySessionRow> d("HistorySessionRow", {
      field<&HistorySessionRow::id>("id"),
      field<&HistorySessionRow::title>("title"),
      field<&HistorySessionRow::started_at>("started_at"),
      field<&HistorySessionRow::ended_at>("ended_at"),
      field<&HistorySessionRow::duration_ms>("duration_ms"),
      field<&HistorySessionRow::stt_mode>("stt_mode"),
      field<&HistorySessionRow::notes>("notes"),
      field<&HistorySessionRow::segment_count>("segment_count").omit_if_unset(),
      field<&HistorySessionRow::scripture_count>("scripture_count").omit_if_unset(),
  });
  return d;
}

VANTORA_RECORD(HistorySearchHit) {
  static const records::RecordDesc<HistorySearchHit> d("HistorySearchHit", {
      field<&HistorySearchHit::session_id>("session_id"),
      field<&HistorySearchHit::session_title>("session_title"),
      field<&HistorySearchHit::text>("text"),
      field<&HistorySearchHit::timestamp>("timestamp"),
  });
  return d;
}

VANTORA_RECORD(GeneratedContent) {
  static const records::RecordDesc<GeneratedContent> d("GeneratedContent", {
      field<&GeneratedContent::id>("id"),
      field<&GeneratedContent::session_id>("session_id"),
      field<&GeneratedContent::content_type>("content_type"),
      field<&GeneratedContent::content>("content"),
      field<&GeneratedContent::generated_at>("generated_at"),
      field<&GeneratedContent::updated_at>("updated_at"),
  });
  return d;
}

}  // namespace vantora::history

namespace vantora::records {

// Reading is refused for every input, with a type error that names expected(); the target is left
// untouched.
bool Codec<history::HistorySessionDetail>::read(In in, history::HistorySessionDetail&, ReadError& err) {
  return fail_type(in, expected(), err);
}

// The row codec must leave its closing brace as the last character of out. With {"id":"s1"} the
// brace is removed, the two lists are appended and one brace closes the whole. The leading comma
// is valid because the row has members that are not omitted, such as id.
void Codec<history::HistorySessionDetail>::write(const history::HistorySessionDetail& v, std::string& out) {
  Codec<history::HistorySessionRow>::write(v.session, out);
  out.pop_back();  // the session's closing brace: the lists join its members
  out += ",\"segments\":";
  Codec<std::vector<history::HistorySegment>>::write(v.segments, out);
  out += ",\"scriptures\":";
  Codec<std::vector<history::HistoryScripture>>::write(v.scriptures, out);
  out += '}';
}

// No brace handling is needed here, since the lists are added as keys of the row's own object.
Json Codec<history::HistorySessionDetail>::to_value(const history::HistorySessionDetail& v) {
  Json j = Codec<history::HistorySessionRow>::to_value(v.session);
  j["segments"] = Codec<std::vector<history::HistorySegment>>::to_value(v.segments);
  j["scriptures"] = Codec<std::vector<history::HistoryScripture>>::to_value(v.scriptures);
  return j;
}

}  // namespace vantora::records
