// Commands of transcript history and session records: the transcript
// history and the content generated from a session. Every body runs at once
// on the calling thread through the history services (app/history/access.h);
// the answers keep the stored snake_case names.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/history/access.h"

namespace vantora::commands {

void register_history_commands(Registry& r) {
  using std::optional;
  using std::string;
  r.set("transcription_get_session",
        wrap([](Call&, string id) { return history::history_load_session(id); }, {"id"}, Inject::State));
  r.set("transcription_get_sessions", wrap([](Call&, optional<int64_t> limit, optional<int64_t> offset) {
          return history::history_list_sessions(limit, offset);
        }, {"limit", "offset"}, Inject::State));
  r.set("transcription_search_sessions", wrap([](Call&, string query, optional<int64_t> limit) {
          return history::history_search_sessions(query, limit);
        }, {"query", "limit"}, Inject::State));
  r.set("transcription_search", wrap([](Call&, string query, optional<int64_t> limit) {
          return history::history_search_segments(query, limit);
        }, {"query", "limit"}, Inject::State));
  r.set("transcription_export", wrap([](Call&, string id, string format) {
          return history::history_export_session(id, format);
        }, {"id", "format"}, Inject::State));
  r.set("transcription_rename_session", wrap([](Call&, string id, string title) {
          return history::history_rename_session(id, title);
        }, {"id", "title"}, Inject::State));
  r.set("transcription_delete_session",
        wrap([](Call&, string id) { return history::history_delete_session(id); }, {"id"}, Inject::State));
  r.set("transcription_merge_sessions", wrap([](Call&, string target, string source) {
          return history::history_merge_sessions(target, source);
        }, {"targetId", "sourceId"}, Inject::State));
  r.set("studio_get_content", wrap([](Call&, string session, string type) {
          return history::history_get_generated_content(session, type);
        }, {"sessionId", "contentType"}, Inject::State));
  r.set("studio_get_all_content", wrap([](Call&, string session) {
          return history::history_list_generated_content(session);
        }, {"sessionId"}, Inject::State));
  r.set("studio_save_content", wrap([](Call&, string session, string type, string content) {
          return history::history_save_generated_content(session, type, content);
        }, {"sessionId", "contentType", "content"}, Inject::State));
}

}  // namespace vantora::commands
