#pragma once
// Read-along: follows the preacher reading the verse on the display, word by
// word. Pure computation on word lists: no locks, no I/O, no events.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::scripture {

struct ReadAlongMatch {
  size_t end = 0;    // index in the verse words of the run's last matched word
  size_t start = 0;  // index of the run's first matched word
  size_t chain = 0;  // verse words the run matched
  size_t content = 0;  // of those, words that are not stop words
  std::optional<size_t> last_content;  // last matched non-stop word
  bool operator==(const ReadAlongMatch&) const = default;
};

struct ReadAlongTracker {
  std::string key;  // identity of the tracked verse; empty when none
  std::vector<std::string> verse_words;
  std::vector<std::string> heard;  // words of finals, at most the newest 160
  size_t skip_words = 0;  // leading words of the utterance in progress that belong to what came before
};

struct NextVerseTracker : ReadAlongTracker {
  uint64_t verse = 0;
  uint64_t waited_words = 0;
  uint64_t min_end = 0;
  bool suggest_only = false;
};

enum class NextVerseStep { ReadOn, KeepWaiting, GiveUp };

inline constexpr size_t READ_ALONG_HEARD_LIMIT = 160;

std::vector<std::string> read_along_words(std::string_view text);
bool is_read_along_stop_word(std::string_view word);

std::optional<ReadAlongMatch> read_along_tracker(const std::vector<std::string>& verse,
                                                 const std::vector<std::string>& heard);

void set_tracked_verse(ReadAlongTracker& t, std::string_view key, std::string_view verse_text);
void retarget_tracker(ReadAlongTracker& t, std::string_view key, std::string_view verse_text, bool carry,
                      std::string_view utterance);
void note_words_without_matching(ReadAlongTracker& t, std::string_view utterance, bool is_final);
std::optional<ReadAlongMatch> track_heard_words(ReadAlongTracker& t, std::string_view utterance, bool is_final);
bool verse_read_through(const ReadAlongTracker& t, const ReadAlongMatch& m);

NextVerseTracker new_next_verse_tracker(uint64_t verse, std::string_view key, std::string_view verse_text,
                                        std::string_view utterance, bool is_final);
NextVerseTracker new_next_verse_tracker_after_short_verse(uint64_t verse, std::string_view key,
                                                          std::string_view verse_text,
                                                          const ReadAlongTracker& current);
NextVerseStep step_next_verse_tracker(NextVerseTracker& t, std::string_view utterance, bool is_final);

// Whether a match counts as the start of reading a next verse.
bool next_verse_match_qualifies(const std::vector<std::string>& verse_words, const ReadAlongMatch& m);

}  // namespace vantora::scripture
