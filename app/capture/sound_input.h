#pragma once
// Sound sources the page cannot record itself: the web view does not offer
// the monitors of output devices (a mixing desk fed into a loopback), and it
// may not reach a device at all. The core records such a source from the
// sound server and the page takes what has come in since it last looked.
// Each source has a stream of its own, so listening on the same microphone
// starts and stops without touching it.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_input.h"

namespace vantora::capture {

// The page's mix runs at this rate, so the core records at it too.
inline constexpr uint32_t SOUND_RATE = 48000;
inline constexpr uint16_t SOUND_CHANNELS = 2;
// What waits for the page at most; older samples go first. A page that
// stops taking (hidden) costs no more than this. Twice the page's deepest
// cushion (two and a half seconds, on a busy computer): a hold the cushion
// rides out loses nothing here either.
inline constexpr size_t SOUND_PENDING_FRAMES = SOUND_RATE * 5;

// When the frames of one source were recorded, on the steady clock: the
// frames count from the source's start and the sound server hands them over
// just after it records them, so the least held-up hand-over of the last
// few seconds says best when frame 0 was recorded. Only the last few
// seconds: frames the server lost (its buffer overran while we were held
// up) and a sound card a little slow against the computer's clock move
// frame 0 later, and a hand-over held up never moves it.
class CaptureClock {
 public:
  // `frames_end` frames have come in all, the last of them just now.
  void note(uint64_t frames_end, int64_t now_us);
  // When frame `frame` was recorded; 0 before the first note.
  int64_t time_of(uint64_t frame) const;

  // Longer than a hold the hand-overs catch up after (a burst of what
  // waited), shorter than a sentence.
  static constexpr int64_t WINDOW_US = 2'000'000;

 private:
  // (when, frame 0 by that hand-over), the least first, rising.
  std::deque<std::pair<int64_t, double>> seen_;
};

// Microseconds on the steady clock the captures stamp by.
int64_t steady_now_us();

struct SoundSourceInfo {
  std::string name;  // the device's name as the listening page shows it
  uint32_t rate = SOUND_RATE;
  uint16_t channels = SOUND_CHANNELS;
};

// `reason` is a sentence for the operator.
using SoundEnded = std::function<void(const std::string& source_id, const std::string& reason)>;

class SoundCaptures {
 public:
  // Records `device_id` (the audio layer's stable name; empty: the default
  // input) for `source_id`, replacing what that source recorded before.
  // Errors are sentences for the operator.
  // `keep` lives as long as the capture (what routes the sound to the
  // device, for a web page's).
  std::expected<SoundSourceInfo, std::string> start(const std::string& source_id, const std::string& device_id,
                                                    platform::AudioHost& host, SoundEnded on_ended,
                                                    std::shared_ptr<void> keep = nullptr);
  // Interleaved stereo float samples since the last take, oldest first.
  std::vector<float> take(std::string_view source_id);
  struct Taken {
    std::vector<float> samples;
    // When the first of `samples` was recorded (steady_now_us's clock); 0
    // with none, or before anything came.
    int64_t first_us = 0;
  };
  // The same, with when they were recorded.
  Taken take_stamped(std::string_view source_id);

  // The sound a picture source brings with it (an NDI receiver's, by its
  // capture id), for `source_id`; `feed` hands it in as it arrives.
  SoundSourceInfo start_feed(const std::string& source_id, const std::string& capture_id, std::string name,
                             SoundEnded on_ended);
  // `frames` frames of `channels` planar floats, `stride` floats apart, at
  // `rate`, to every source that takes `capture_id`'s sound. Sound at
  // another rate than the mix's ends those sources with the reason.
  void feed(std::string_view capture_id, const float* planar, uint16_t channels, size_t frames, size_t stride,
            uint32_t rate);
  // False when nothing was recording for it.
  bool stop(std::string_view source_id);
  bool running(std::string_view source_id);

 private:
  struct Pending {
    std::mutex m;
    std::vector<float> samples;  // interleaved stereo
    // Frames that came in all (those dropped as too old among them).
    uint64_t frames_in = 0;
    CaptureClock clock;
    bool ended = false;
    // Appends what `add` puts at the end of `samples`, stamps it and keeps
    // at most SOUND_PENDING_FRAMES; under `m`.
    template <class Add>
    void came(Add&& add);
  };
  struct Capture {
    std::shared_ptr<void> keep;  // goes after the stream
    std::shared_ptr<Pending> pending;
    std::unique_ptr<platform::InputStream> stream;
    std::string of;  // a picture source's capture id, for a fed source
    std::string name;
    SoundEnded on_ended;
  };
  std::mutex m_;
  std::map<std::string, Capture, std::less<>> captures_;
};

// A camera's own microphone (a webcam's, a capture card's sound): the first
// input of `host` on the physical device whose kernel path is
// `camera_device_path` that is not a monitor; null when there is none.
std::shared_ptr<platform::InputDevice> own_microphone_of(const std::string& camera_device_path,
                                                         platform::AudioHost& host);

// The process's captures, made on first use.
SoundCaptures& sound_captures();

// Appends `buffer` (of `channels` interleaved, I16 or F32) to `out` as
// interleaved stereo floats: one channel is heard on both sides, more than
// two keep the first two. Keeps at most `max_frames`, dropping the oldest.
void append_stereo(std::vector<float>& out, const platform::InputBuffer& buffer, uint16_t channels,
                   size_t max_frames);

// What `sound_source_take` answers: the core's steady clock now and when
// the first frame was recorded (two little-endian doubles, microseconds),
// then the samples as little-endian floats. The page needs both times: the
// first to place the sound where it was recorded, the second to set its
// own clock beside the core's.
std::vector<uint8_t> take_reply(const SoundCaptures::Taken& taken, int64_t now_us);
inline constexpr size_t TAKE_REPLY_HEADER = 16;

}  // namespace vantora::capture
