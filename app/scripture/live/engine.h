#pragma once
// The scripture engine: turns the text of an utterance into resolved verses.
// It remembers the utterances of the current stretch of speech and the last
// reference it resolved, so references split over utterances, relative
// verses and run-together chapter numbers still resolve. Callers hold the
// Bible database slot and the engine's lock, in that order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/bible/bible_db.h"
#include "app/scripture/records.h"

namespace vantora::scripture {

struct ScriptureEngine {
  static constexpr const char* LOCK_NAME = "scripture engine";

  std::string translation = "KJV";
  std::vector<std::string> recent_texts;  // at most 5, oldest first
  std::vector<InvalidReference> invalid_references;
  std::optional<std::string> last_book;
  int64_t last_chapter = 0;
  int64_t last_verse = 0;
  std::optional<std::string> last_raw;
  // The heard words of the last reference found not to exist: the second
  // chance does not resolve (and report) it again.
  std::optional<std::string> last_invalid_raw;
  std::optional<int64_t> last_utterance_at;  // monotonic ms
  uint64_t detection_count = 0;
  bool ended_on_reference = false;
  // Time source for the utterance window and result ids; the system clock
  // when none is set.
  std::shared_ptr<base::Clock> clock;
};

inline constexpr size_t ENGINE_WINDOW_TEXTS = 5;
inline constexpr int64_t ENGINE_WINDOW_MS = 5000;

std::vector<VerseResult> detect_references(ScriptureEngine& engine, bible::BibleDb& db, std::string_view text,
                                           std::optional<std::string_view> previous_text);
std::vector<VerseResult> resolve_references(ScriptureEngine& engine, bible::BibleDb& db,
                                            std::vector<ScriptureReference> references);
std::optional<VerseResult> resolve_reference(ScriptureEngine& engine, bible::BibleDb& db,
                                             const ScriptureReference& reference);
std::optional<VerseResult> lookup_first_reference(ScriptureEngine& engine, bible::BibleDb& db, std::string_view text,
                                                  bool typed_input);
// Every reference a typed query names, resolved in the engine's
// translation, in the order typed; what does not exist or cannot be put up
// as typed goes to the engine's invalid references.
std::vector<VerseResult> lookup_references(ScriptureEngine& engine, bible::BibleDb& db, std::string_view text);
ScriptureReference correct_detected_reference(bible::BibleDb& db, const ScriptureReference& reference);
VerseResult new_verse_result(ScriptureEngine& engine, const ScriptureReference& reference, std::string text,
                             std::string translation, std::optional<std::vector<RangeVerse>> range_verses);

// Whether an interim's words after `reference` may go on with the verse its
// last unit would begin ("twenty two is" for "twenty, who is"): the final,
// which hears more of them, decides.
bool unit_may_begin_verse_read(bible::BibleDb& db, std::string_view text, const ScriptureReference& reference,
                               const std::string& translation);
// Whether the reference's last number could be such a unit at all, without
// looking at any verse.
bool ends_on_unit_after_tens(const ScriptureReference& reference);
// Whether the words heard after `reference` may be another verse's, read
// better than its own ("verse thirty, three ... seek ye first the kingdom"
// for Matthew 6:33): an interim's verse is then left to the final, which
// hears more of them and mends it only when they read clearly.
bool words_read_name_another_verse(bible::BibleDb& db, std::string_view text, const ScriptureReference& reference,
                                   const std::string& translation);

// "John 105" heard for John 1:5: a copy with chapter 1, or nothing.
std::optional<ScriptureReference> split_run_together_chapter(const ScriptureReference& reference,
                                                             int64_t chapters_in_book);

// The parser's references of a text, those heard without a book left out.
std::vector<ScriptureReference> references_with_book(std::string_view text,
                                                     const std::optional<std::string>& context_book,
                                                     int64_t context_chapter, bool typed_input);

}  // namespace vantora::scripture
