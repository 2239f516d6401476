#pragma once
// Whisper decoding of a live stream. Whisper decodes whole pieces of audio,
// not a running stream, so the stream is cut into utterances by voice
// activity (voice_detector.h) and each one is decoded twice over: the open
// utterance again every half second or so of new audio, its text the
// stream's unsettled tail, and once more when it ends, that text appended
// to the settled text with its words timed from the stream's start.
//
// Each final is prompted with the Bible's rarer book names and the last
// words settled, so a book is written as a book ("Habakkuk", not "have a
// cook"). What whisper writes on what is not speech is kept out: nothing is
// decoded without speech, a segment whisper itself takes for no speech is
// left out, and so are bracketed sound notes, the phrases it is known to
// write on silence when the utterance was too short or doubtful to hold
// them, a line that repeats itself, and the settled text written again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/transcription/local/engine/backend.h"
#include "app/transcription/local/engine/whisper/voice_detector.h"

namespace vantora::transcribe_engine {

struct DecodedToken {
  std::string text;
  int64_t start_ms = 0;  // from the start of the decoded audio
  int64_t end_ms = 0;
  float log_prob = 0;
};

struct DecodedSegment {
  std::vector<DecodedToken> tokens;
  float no_speech_prob = 0;
  bool stopped = false;  // at the decode's token limit: whisper was looping
};

struct DecodeRequest {
  const float* samples = nullptr;
  size_t count = 0;
  bool final = false;      // interims skip the word times and the fallbacks
  std::string prompt;
};

// One whisper decode of the request's audio.
using DecodeFn = std::function<Status(const DecodeRequest&, const AbortCheck&, std::vector<DecodedSegment>&)>;
using SecondsClock = std::function<double()>;

struct LiveOptions {
  int64_t interim_every = 16000 / 2;  // samples of new audio between interims, at least
  bool word_timings = true;
  bool prompt_books = true;           // the rarer books in the prompt
  bool prompt_context = true;         // the words settled last in the prompt
  // The end of what the streams before this one settled: the loop opens a
  // new stream after each quiet spell, and the sentence before still helps.
  std::string said_before;
  SecondsClock clock;                 // monotonic; the steady clock when empty
};

class LiveDecoder {
 public:
  LiveDecoder(VoiceDetector& detector, DecodeFn decode, LiveOptions options = {});

  // Takes audio; text_changed also while an utterance is open, so a caller
  // that ends a stream after a quiet spell without changes never ends one
  // in the middle of a sentence.
  Status feed(const float* samples, size_t count, const AbortCheck& abort, bool& text_changed,
              bool& settled_changed);
  // Ends the open utterance, if any, with its final decode.
  Status finish(const AbortCheck& abort);
  // After a feed in which an utterance ended: how long the speaker had been
  // quiet at the end of the audio, in ms; 0 after any other feed. That
  // utterance's final is decoded at the start of the next feed (or by
  // finish), so the caller can say that the speaker paused a whole decode
  // sooner than the final could.
  int64_t speaker_quiet_ms() const { return quiet_report_ms_; }

  const std::string& settled() const { return settled_; }
  const std::string& tail() const { return tail_; }
  // The settled text's tokens and words, ms from the stream's start.
  const Results& results() const { return results_; }
  // The end of all that was settled, this stream's and before: the next
  // stream's said_before.
  const std::string& history() const { return history_; }

 private:
  Status feed_piece(const float* samples, size_t count, bool last, const AbortCheck& abort, bool& text_changed,
                    bool& settled_changed);
  struct Ended {
    int64_t begin = 0, end = 0, speech_ms = 0;
    int64_t speech_end = 0;  // the sample where the speech stopped (the end less the hangover)
    bool heard_whole = false;  // an interim decoded all of its speech
  };
  Status on_end(const Ended& ended, const AbortCheck& abort, bool& settled_changed);
  // Decodes the final of the utterance that ended last, if it waits.
  Status settle_ended(const AbortCheck& abort, bool& text_changed, bool& settled_changed);
  Status interim(const AbortCheck& abort, bool& text_changed);
  std::string prompt() const;
  void keep_audio_from(int64_t sample);

  Utterances utterances_;
  DecodeFn decode_;
  LiveOptions options_;
  std::vector<float> audio_;  // the stream's audio from audio_base_ on
  int64_t audio_base_ = 0;
  int64_t begin_ = -1;        // the open utterance's first sample; -1 when none
  std::optional<Ended> ended_;  // an utterance over whose final is still to decode
  int64_t quiet_report_ms_ = 0;
  int64_t interim_at_ = 0;    // the audio end the last interim decoded
  int64_t interim_every_;
  std::string settled_, tail_;
  std::string last_final_;  // its words, for the repeated line
  std::string history_;
  Results results_;
};

// The tokens of one final that go into the transcript, with what whisper
// writes on no speech taken out; `speech_ms` is how much speech the voice
// detector heard in the utterance.
std::vector<DecodedToken> kept_tokens(const std::vector<DecodedSegment>& segments, int64_t speech_ms);
// A final without what it repeats of the text settled before it: prompted
// with that text, whisper sometimes writes its last sentence again before
// the utterance's own words.
std::vector<DecodedToken> without_echo(std::vector<DecodedToken> tokens, std::string_view settled);
// The words the tokens make: a token that begins with white space, or that
// follows one that ended with it, begins a word.
std::vector<TimedText> words_of(const std::vector<TimedText>& tokens);

}  // namespace vantora::transcribe_engine
