#pragma once
// The sentence segmenter: cuts a stream's growing text into final sentences
// and one interim line, times the final pieces' words, and publishes them as
// transcript items through the same publication as the cloud path.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/transcription/local/stream.h"
#include "app/transcription/providers.h"

namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

// A hand-over start has not caught up yet: its items carry the late mark.
extern std::atomic<bool> LOCAL_CATCHING_UP;

struct SegmenterState {
  std::string last_interim;
  size_t consumed = 0;  // bytes of the main text already cut into sentences
};

struct Piece {
  bool is_final = false;
  std::string text;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> split_sentences(SegmenterState& state, std::string_view main, std::string_view second);
// What the stream has settled past the sentences already cut, when nothing
// unsettled follows it: the engine closed an utterance there, so its last
// sentence is final now rather than when the next one begins or the stream
// ends. None otherwise; the state moves past it.
std::optional<std::string> take_closed_utterance(SegmenterState& state, std::string_view main, std::string_view second);
// What is left of a finalized stream (the state is reset), or none.
std::optional<std::string> flush_segmenter(SegmenterState& state, std::string_view main, std::string_view third);

// One mark per feed: 16 kHz samples fed to the stream so far, and the Unix
// ms at which that audio ended.
struct FeedMark {
  int64_t samples_fed = 0;
  int64_t clock_ms = 0;
};
// A stream word (ms from the stream's start) on the wall clock, measured from
// the nearest mark at or after each end (the last mark past the end); none
// without marks. The end is never before the start.
std::optional<LocalWord> lookup_word_span(const std::vector<FeedMark>& marks, const LocalWord& word);

struct AudioTimeline {
  std::vector<FeedMark> entries;
  size_t word_cursor = 0;  // stream words already given to final pieces
};

struct WordMatch {
  std::optional<std::vector<LocalWord>> run;
  size_t count = 0;  // the piece's word count
};
WordMatch words_match_at(const std::vector<LocalWord>& words, size_t index, std::string_view piece);
// The piece's words in Unix ms (empty when they do not line up); the cursor
// moves by the piece's word count either way.
std::vector<transcription::TimedWord> words_for_piece(AudioTimeline& timeline, const std::vector<LocalWord>& words,
                                                      std::string_view piece);

// Where items of one run go, and whether they still may.
struct PublishContext {
  state::AppState* app = nullptr;
  std::shared_ptr<std::atomic<bool>> running;
  uint64_t generation = 0;
};
// Published only while the run is running and still the current session,
// but for the final that a Stop cut short (the Stop moved the generation
// on by one).
void publish_local_item(const PublishContext& ctx, std::string text, bool is_final,
                        std::vector<transcription::TimedWord> words = {});
// The engine's word that the speaker paused (see LocalStream::speaker_quiet_ms),
// while the run is running and current.
void publish_local_pause(const PublishContext& ctx, uint32_t quiet_ms);

// Whitespace of the Unicode White_Space set.
bool is_unicode_space(char32_t c);
std::string trim_unicode(std::string_view text);

}  // namespace vantora::transcription_local
