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
// What is left of a finalized stream (the state is reset), or none.
std::optional<std::string> flush_segmenter(SegmenterState& state, std::string_view main, std::string_view third);

// One entry per feed: 16 kHz samples fed so far, and the Unix ms at which
// that audio ended.
struct TimelineEntry {
  int64_t samples = 0;
  int64_t unix_ms = 0;
};
struct AudioTimeline {
  std::vector<TimelineEntry> entries;
  size_t word_cursor = 0;  // stream words already given to final pieces
  // A stream time in Unix ms; none on an empty timeline.
  std::optional<int64_t> to_unix_ms(int64_t stream_ms) const;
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
// Published only while the run is running and still the current session.
void publish_local_item(const PublishContext& ctx, std::string text, bool is_final,
                        std::vector<transcription::TimedWord> words = {});

// Whitespace of the Unicode White_Space set.
bool is_unicode_space(char32_t c);
std::string trim_unicode(std::string_view text);

}  // namespace vantora::transcription_local
