#pragma once
// Follow mode and the followed passage: the operator's choice of how live
// detection follows the preacher, and the passage (announced, heard as a
// range early, or chosen) that read-along keeps in step with the display.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripture/live/live_state.h"

namespace vantora::scripture {

void scripture_follow_mode(state::AppState& state, FollowMode mode, bool auto_display);
void start_following_passage(state::AppState& state, std::string book, uint64_t chapter,
                             std::vector<uint64_t> verses);
void scripture_stop_passage(state::AppState& state);
void follow_announced_passage(state::AppState& state, const VerseResult& passage,
                              std::optional<std::string> shown_by);

bool passage_contains(const FollowedPassage& p, std::string_view book, int64_t chapter, int64_t verse);
// 0 with the position, 1 not reached yet, 2 left after reaching it.
struct PassagePlace {
  int kind = 1;
  size_t position = 0;
};
PassagePlace locate_in_passage(FollowedPassage& p, std::string_view book, int64_t chapter, int64_t verse);
FollowPassage follow_passage_payload(const FollowedPassage& p, std::optional<size_t> position);
void emit_follow_passage(state::AppState& state, const std::optional<FollowPassage>& payload);

void detect_eager_range(state::AppState& state, const ScriptureReference& reference);

}  // namespace vantora::scripture
