#pragma once
// Social export of a transcribed service: the transcript handed out for
// correcting, then four text posts from the corrected text and verse cards
// for the three passages the session named most, from the export server or
// drawn offline. Both results are cached per session for the saving
// commands.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/history/records.h"
#include "app/records/json.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::studio {

// Receives each social_export_progress payload ({"percent","stage"}).
using ProgressSink = std::function<void(const records::Json&)>;

// The segments' texts joined with single spaces.
Result<std::string> social_export_correct(const std::string& session_id, const ProgressSink& progress);
// {"images", "offline", "textPosts"}.
Result<records::Json> social_export_generate(state::AppState& state, const std::string& session_id,
                                             const std::string& corrected_text, const ProgressSink& progress);

// The distinct passages (book, chapter, first and last verse; translation
// aside) by how often they were named, first seen first among equals, at
// most `keep`.
std::vector<history::HistoryScripture> top_session_references(const std::vector<history::HistoryScripture>& rows,
                                                              size_t keep = 3);
// "John 3:16" or "John 3:16-18".
std::string card_reference_text(const history::HistoryScripture& row);
// The profile's default hashtags split at commas and spaces ("#SundaySermon"
// when there are none).
std::vector<std::string> split_default_hashtags(std::string_view value);

}  // namespace vantora::studio
