#pragma once
// Saved presentations in the user database: the decks the editor saves, their
// listing without the decks (the media library reads it too), and the units
// of work the commands run on the user database slot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/db/connection.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::presentations {

inline constexpr size_t MAX_ID_BYTES = 40;
inline constexpr size_t MAX_NAME_CHARS = 120;
// Slides of text: a deck of hundreds of slides is well under a megabyte.
inline constexpr size_t MAX_DECK_BYTES = 8388608;  // 8 MiB of compact JSON
inline constexpr size_t MAX_THUMB_BYTES = 524288;
inline constexpr const char* UNTITLED = "Untitled presentation";

struct PresentationSummary {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  int64_t slide_count = 0;
  std::optional<std::string> thumb;  // a data URL
  bool operator==(const PresentationSummary&) const = default;
};
VANTORA_RECORD(PresentationSummary);

// A summary with its deck (null when the stored text no longer parses).
struct PresentationRecord {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  int64_t slide_count = 0;
  std::optional<std::string> thumb;
  records::Json deck;
};
VANTORA_RECORD(PresentationRecord);

// What the editor saves.
struct PresentationSave {
  std::string id;
  std::string name;
  std::optional<std::string> thumb;
  records::Json deck;
};
VANTORA_RECORD(PresentationSave);

// 1 to 40 bytes of ASCII letters, digits, "-" and "_".
bool is_presentation_id(std::string_view id);
// White-space runs made one space, ends trimmed, at most 120 characters;
// "Untitled presentation" when nothing is left.
std::string clean_presentation_name(std::string_view name);
// UTC, three fraction digits and "Z": the form every stamp of the table has,
// so the texts order like the times.
std::string presentation_time_text(int64_t unix_ms);

// Every presentation without its deck, latest change first, then by name.
Result<std::vector<PresentationSummary>> list_presentations(db::Connection& db);
Result<std::optional<PresentationRecord>> get_presentation(db::Connection& db, std::string_view id);
Result<PresentationSummary> save_presentation(db::Connection& db, const PresentationSave& save, const std::string& now);
// Rows changed (0 or 1).
Result<int64_t> rename_presentation(db::Connection& db, std::string_view id, std::string_view name,
                                    const std::string& now);
Result<int64_t> delete_presentation(db::Connection& db, std::string_view id);

// The same, each in one hold of the user database slot; save and rename take
// the time from `clock` once the lock is held.
Result<std::vector<PresentationSummary>> songs_db_presentations_list(state::AppState& state);
Result<std::optional<PresentationRecord>> songs_db_presentation_get(state::AppState& state, std::string_view id);
Result<PresentationSummary> songs_db_presentation_save(state::AppState& state, const PresentationSave& save,
                                                       const base::Clock& clock = *base::system_clock());
Result<int64_t> songs_db_presentation_rename(state::AppState& state, std::string_view id, std::string_view name,
                                             const base::Clock& clock = *base::system_clock());
Result<int64_t> songs_db_presentation_delete(state::AppState& state, std::string_view id);

}  // namespace vantora::presentations
