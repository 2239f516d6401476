#pragma once
// Where speech is in a stream of 16 kHz audio, so that whisper only ever
// decodes speech: whisper writes phrases on silence and on noise.
//
// VoiceDetector judges 20 ms frames by the energy of nine speech bands
// against a noise floor that follows the room: the lowest energy of each
// band over the last 6.4 s. Steady noise (air handling, a hum, pink or
// white noise at any level) becomes the floor within that time; speech stands
// well above it in a few bands at once, even 10 dB over a hall's noise.
// Utterances turns those frames into utterances: a short pre-roll before the
// onset, an end after 400 ms without speech, and a long utterance cut
// at a quiet dip after 10 s (at the quietest frame of the last second at
// 25 s), so a speaker who never pauses still gets finals.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantora::transcribe_engine {

class VoiceDetector {
 public:
  static constexpr size_t FRAME = 320;  // 20 ms
  static constexpr size_t BANDS = 9;

  // Judges the next frame of FRAME samples; true when it holds speech.
  bool frame(const float* samples);
  // The frame's level over the speech bands and the floor's, in dB.
  float last_level_db() const { return last_level_db_; }
  float floor_db() const { return floor_db_; }
  // True when this frame found the sound steady and took it for the floor.
  bool floor_taken() const { return floor_taken_; }

  // A total level this far over the floor counts as speech on its own: in
  // any case, and for frames judged again against a floor taken later.
  static constexpr double LOUD_MARGIN_DB = 15;

 private:
  static constexpr size_t BLOCK_FRAMES = 10;  // minima kept per 200 ms
  static constexpr size_t BLOCKS = 32;        // 6.4 s of floor memory
  // Sound this steady for half a second is noise, whatever the floor: a
  // fan that starts, or a stream that began in silence and goes on in noise.
  static constexpr size_t STEADY_FRAMES = 25;
  static constexpr double STEADY_SPREAD_DB = 4;

  void take_floor();

  std::array<double, BANDS> previous_{};  // the frame before's energies
  std::array<double, BANDS> block_min_{};
  std::vector<std::array<double, BANDS>> blocks_;  // the finished blocks' minima, oldest first
  size_t in_block_ = 0;
  std::vector<std::array<double, BANDS>> recent_;  // the last STEADY_FRAMES levels
  bool started_ = false;
  bool floor_taken_ = false;
  float last_level_db_ = 0, floor_db_ = 0;
};

struct SpeechEdge {
  enum class Kind { Begin, End } kind = Kind::Begin;
  int64_t sample = 0;  // from the start of the stream
  // End only: the utterance was cut for length and speech goes on at once.
  bool cut = false;
  int64_t speech_ms = 0;  // End only: the speech heard in the utterance
  bool operator==(const SpeechEdge&) const = default;
};

class Utterances {
 public:
  static constexpr int64_t RATE = 16000;
  static constexpr int64_t PRE_ROLL = RATE * 3 / 10;
  static constexpr int64_t TAIL = RATE * 3 / 10;        // kept after the last speech
  static constexpr int ONSET_FRAMES = 3;                // speech frames among the last five
  static constexpr int END_FRAMES = 20;                 // 400 ms without speech
  static constexpr int64_t CUT_AT_DIP = RATE * 10;
  static constexpr int64_t CUT_HARD = RATE * 25;
  // An utterance with less speech than this (a cough, a door, noise that
  // turned out steady) is nothing to decode.
  static constexpr int64_t LEAST_SPEECH_MS = 200;

  // The detector is the session's, so a new stream starts with the noise
  // floor of the room it is in.
  explicit Utterances(VoiceDetector& detector) : detector_(detector) {}

  // Takes audio in any counts; the edges it passed, in order.
  std::vector<SpeechEdge> feed(const float* samples, size_t count);
  bool open() const { return open_; }
  // Speech frames in the open utterance, in ms.
  int64_t speech_ms() const { return speech_frames_ * 20; }
  // How long the open utterance has been without speech, in ms.
  int64_t quiet_ms() const { return silent_run_ * 20; }
  int64_t fed() const { return fed_; }

 private:
  void on_frame(bool speech, std::vector<SpeechEdge>& out);
  void judge_again();
  void close(int64_t at, bool cut, std::vector<SpeechEdge>& out);

  VoiceDetector& detector_;
  std::vector<float> partial_;
  int64_t fed_ = 0;         // samples judged (whole frames)
  int64_t last_end_ = 0;    // no pre-roll reaches back past the last utterance
  uint8_t recent_ = 0;      // the last five frames, one bit each
  bool open_ = false;
  int64_t begin_ = 0;
  int64_t last_speech_end_ = 0;
  int silent_run_ = 0;
  int64_t speech_frames_ = 0;
  std::vector<float> level_db_;  // per frame of the open utterance
};

}  // namespace vantora::transcribe_engine
