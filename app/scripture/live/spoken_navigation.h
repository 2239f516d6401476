#pragma once
// Spoken navigation: "next verse", "go back one", "verse 12", "next chapter",
// "chapter 4". Each command acts at most once per utterance, however often
// the growing interims and the final repeat it, and never while the operator
// is searching.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/bible/bible_db.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/live_state.h"
#include "app/scripture/navigation.h"

namespace vantora::scripture {

struct NavigationStep {
  NavigationCommand::Kind kind;
  int64_t number = 0;
};

struct ClaimOutcome {
  enum class Kind { Accepted, IgnoredWhileSearching, Nothing } kind = Kind::Nothing;
  NavigationStep step{};
};

// Word starts of a number-normalised text (byte offsets).
std::vector<size_t> navigation_word_starts(std::string_view normalized);

ClaimOutcome claim_navigation_command(const std::optional<NavigationMatch>& command, NavigationWords& counters,
                                      bool during_hold, std::string_view text);
std::vector<int64_t> chapter_verse_numbers(std::string_view translation, bible::BibleDb& db, std::string_view book,
                                           int64_t chapter);
std::optional<VerseResult> step_verse(ScriptureEngine& engine, bible::BibleDb& db, NavigationCommand::Kind kind,
                                      int64_t number);
std::optional<VerseResult> navigate_from_verse(ScriptureEngine& engine, bible::BibleDb& db,
                                               const std::vector<NavigationStep>& steps, bool skip_until_chapter);

bool handle_spoken_navigation(state::AppState& state, std::string_view text, std::string_view reference_text,
                              bool is_final, bool skip_until_chapter, std::optional<std::string_view> wider_text,
                              bool suppress);

}  // namespace vantora::scripture
