#pragma once
// The per-utterance driver of live detection: every interim and final
// transcript segment goes through the fast rewrite, the spoken translation
// switch, the joins and waiting counts, detection and the show, hold or drop
// decisions, passage following, spoken navigation and read-along, in that
// order. Runs on the scripture-detection thread only, one segment at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/live/live_state.h"

namespace vantora::scripture {

void process_live_utterance(state::AppState& state, std::string_view text, bool is_final);
void process_final_utterance(state::AppState& state, const std::string& working_text);

// Read-along of the verse on the display (runs after navigation).
void update_read_along(state::AppState& state, std::string_view text, bool is_final, bool consumed);

// Text operations shared by both paths.
std::optional<std::string> join_continuation(std::string_view previous, std::optional<int64_t> ms,
                                             std::string_view text, bool is_final);
std::string trim_end_punctuation(std::string_view text);
bool ends_with_verse_before_book(std::string_view text);
bool is_only_filler_words(std::string_view text);
std::vector<ScriptureReference> carry_book_forward(std::vector<ScriptureReference> references);

}  // namespace vantora::scripture
