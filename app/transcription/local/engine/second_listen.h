#pragma once
// The second listen: where the open-vocabulary pass heard words that may
// belong to a spoken Bible reference, that stretch of audio is decoded again
// by a decoder that knows only references, and its words take the place of
// the first pass's there when they fit the sound clearly better. This file
// holds the choice of stretches and the replacement; the decoding itself is
// in second_listen_decoder.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::transcribe_engine {

// A word of a pass with its feature frames in the utterance (10 ms each,
// both ends inclusive). Fillers and silences are not words.
struct HeardWord {
  std::string text;
  int first_frame = 0;
  int last_frame = 0;
  bool operator==(const HeardWord&) const = default;
};

enum class ReferenceWord : uint8_t {
  Other,
  Book,      // a word of a book's name ("habakkuk", "corinthians", "psalm")
  NearBook,  // spelt close to one ("hosey", "philemen")
  Unit,      // chapter, chapters, verse, verses
  Number,    // a number word, or an ordinal that numbers a book
  Joiner,    // and, through, to: between the numbers of a range or list
};
ReferenceWord classify_reference_word(std::string_view word);

// Words [first, end) of a pass, the stretch the second listen hears again.
struct ListenWindow {
  size_t first = 0;
  size_t end = 0;
  // Only numbers: no book, near book, chapter or verse word was heard there.
  bool numbers_only = false;
  bool operator==(const ListenWindow&) const = default;
};

// A pause this long between two words ends a stretch: a reference is said
// in one breath.
inline constexpr int PAUSE_FRAMES = 40;
// A misheard book: the most words and frames it may have become.
inline constexpr size_t BOOK_WORDS_MAX = 3;
inline constexpr int BOOK_FRAMES_MAX = 90;
// A stretch that begins at its verse word may have lost "chapter" and its
// number as well as the book ("and then stopped early verse five" for "in
// James chapter one verse five").
inline constexpr size_t BOOK_AND_CHAPTER_WORDS_MAX = 5;
inline constexpr int BOOK_AND_CHAPTER_FRAMES_MAX = 200;

// The stretches worth a second listen, in order and apart: a run of
// reference-like words that holds a book (or a near one) or a chapter or
// verse word together with a number, or two numbers (a range or list); widened to the
// words of the moment before it when it does not begin with a book (the book
// may have been heard as other words) and by one word after a trailing
// chapter or verse word (its number may have been). A stretch the first pass
// heard as a whole reference (a book by name, then only chapter, verse and
// number words) is left as it is.
std::vector<ListenWindow> reference_windows(const std::vector<HeardWord>& words);

// The words with those of the window replaced by the second pass's, whose
// frames count from `frame_offset` (where the second pass's audio began).
std::vector<HeardWord> replace_window(const std::vector<HeardWord>& words, const ListenWindow& window,
                                      const std::vector<HeardWord>& second, int frame_offset);

// How two hearings of the same audio scored, in the decoder's log units.
struct ListenScores {
  int64_t first = 0;   // the first pass's words, aligned to the stretch
  int64_t second = 0;  // the reference decoder's best words
  int frames = 0;
  bool first_aligned = false;  // the first pass's words could be aligned
  bool second_heard = false;   // the reference decoder heard words
};

// The margin per frame that the reference decoder's acoustic score must win
// by; chosen on the spoken corpus.
// Below zero: the two hearings' acoustic scores are close for the words
// that matter ("verse want" against "verse one"), and the stretches chosen
// are already those where the first pass is likely wrong.
inline constexpr double DEFAULT_MARGIN_PER_FRAME = -5.0;

// Where the first pass heard only numbers it gave little sign of a
// reference: the reference words must fit the sound at least as well.
inline constexpr double NUMBERS_ONLY_MARGIN_PER_FRAME = 0.0;
// An interim's words go up at once, before the speaker has finished the
// sentence, so a stretch heard again shows there only when it fits the
// sound more clearly. In the hall the reference decoder's wrong books came
// 3 to 4.4 a frame below the first pass, its right ones within 1.9.
inline constexpr double INTERIM_MARGIN_PER_FRAME = -2.0;
// `interim`: the margin for the words shown while the utterance goes on.
double margin_for(const ListenWindow& w, double margin_per_frame, bool interim = false);

bool second_listen_wins(const ListenScores& s, double margin_per_frame);

// Where each feature frame of an utterance ended in its audio. The decoder
// leaves out frames it takes for silence, so frame numbers and samples part
// ways; after every piece of audio the count of frames so far is noted, and
// the frames that piece brought end with it, one frame step apart.
struct FrameClock {
  static constexpr int64_t STEP = 160;  // samples per frame at 16 kHz
  std::vector<int64_t> ends;
  void note(int frames_so_far, int64_t samples_so_far);
  // The sample where a frame ended (frames past the last take its end).
  int64_t sample_end(int frame) const;
  // The first frame that ended at or after the sample.
  int frame_at(int64_t sample) const;
};

// The words joined with single spaces.
std::string join_words(const std::vector<HeardWord>& words);

}  // namespace vantora::transcribe_engine
