#pragma once
// Fragmented MP4 from the operator page's H.264 access units and AAC frames:
// an initialization segment ("ftyp", "moov") written with the first
// fragment, then one "moof" + "mdat" per key frame's group of pictures (or
// per second of pictures, whichever comes first) with the audio of the same
// span, each on disk as soon as it is written. Every fragment describes
// itself, so a file cut off keeps every fragment before the cut. The writer
// has no lock: its owner holds one around every call.
//
// The video keeps the frame rate the recording states: each picture's time
// is put on that rate's grid (90 kHz ticks), a picture that would share or
// go back on the time of the one before moves to the next place, and a gap
// is held by the picture before it. Both are counted.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/shell/error.h"

namespace vantora::broadcast::fmp4 {

using Bytes = std::vector<uint8_t>;

// Where the boxes go: a file through its buffer, or memory in tests.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> append(std::span<const uint8_t> bytes) = 0;
  // Bytes accepted so far.
  virtual uint64_t size() const = 0;
  // Drops everything after the first `size` bytes.
  virtual Result<void> cut_to(uint64_t size) = 0;
  // Puts what was accepted on disk.
  virtual Result<void> flush() { return {}; }
  virtual Result<void> close() = 0;
};

class MemorySink final : public ByteSink {
 public:
  Result<void> append(std::span<const uint8_t> bytes) override;
  uint64_t size() const override { return bytes_.size(); }
  Result<void> cut_to(uint64_t size) override;
  Result<void> close() override { return {}; }
  const Bytes& bytes() const { return bytes_; }
  // After `ok` more appends, the next one fails (a disk filling up in tests).
  void fail_after(int ok) { fail_in_ = ok + 1; }

 private:
  Bytes bytes_;
  int fail_in_ = 0;
};

struct Fmp4Sample {
  Bytes bytes;
  uint64_t ts_us = 0;
  bool key = true;
  uint64_t tick = 0;  // video: its place on the stated rate's grid, in VIDEO_TIMESCALE ticks from the first key frame
};

inline constexpr uint32_t VIDEO_TIMESCALE = 90000;
inline constexpr uint32_t DEFAULT_FPS = 30;
// A fragment is cut at the latest after this much video, so the first
// pictures are on disk within a second or two of the start.
inline constexpr uint64_t FRAGMENT_MAX_US = 1'000'000;

// What the rate keeping did, for the recording's own report.
struct Fmp4Counts {
  uint64_t frames = 0;    // pictures taken into the file
  uint64_t held = 0;      // places of the grid no picture came for: the one before is shown longer
  uint64_t retimed = 0;   // pictures that came too early for their place and were moved to the next one
  uint64_t dropped = 0;   // pictures left out after a failed fragment, up to the next key frame
};

// The sound's configuration often comes a moment after the first pictures
// (its encoder starts later): the initialization segment, which declares the
// tracks once for the whole file, waits for it up to this much video when
// sound is expected (`expect_audio`). Past that, or at the finish, the file
// goes on without sound.
inline constexpr uint64_t AUDIO_CONFIG_WAIT_US = 5'000'000;

// Samples held before the first video configuration arrives (the
// initialization segment needs it): beyond this, the oldest group of
// pictures goes first.
inline constexpr size_t MAX_QUEUED_BYTES = 64u * 1024 * 1024;

struct Fmp4Writer {
  std::unique_ptr<ByteSink> sink;
  std::filesystem::path path;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t fps = DEFAULT_FPS;  // the rate the file states and keeps
  std::optional<uint64_t> base_time_us;
  std::optional<uint64_t> last_slot;  // grid place of the newest picture
  bool need_key = false;              // a fragment was lost: pictures wait for a key frame
  Fmp4Counts counts;
  std::vector<Fmp4Sample> video_queue;
  std::vector<Fmp4Sample> audio_queue;
  size_t queued_bytes = 0;
  std::optional<Bytes> video_config;
  std::optional<Bytes> audio_config;
  uint32_t sample_rate = 48000;
  uint16_t channels = 1;
  uint32_t sequence = 0;
  std::optional<uint64_t> audio_start_offset_us;
  uint64_t audio_frames_written = 0;
  bool init_written = false;
  bool audio_track = false;  // the initialization segment declared track 2
  bool finishing = false;    // the last fragment: nothing waits any more
  bool expect_audio = false;  // sound will come: the initialization segment waits for its configuration
  bool picture_from_start = false;  // the first picture is shown from `base_time_us` (fmp4_count_from)
};

// A writer on `sink`; `path` is what a finish answers. `fps` (1 to 120;
// anything else is 30) is the rate the video keeps.
Fmp4Writer fmp4_create(std::unique_ptr<ByteSink> sink, std::filesystem::path path, uint16_t width, uint16_t height,
                       uint32_t fps = DEFAULT_FPS);

Result<void> fmp4_push_video_sample(Fmp4Writer& w, uint64_t ts_us, bool key, std::span<const uint8_t> bytes);
void fmp4_push_audio_sample(Fmp4Writer& w, uint64_t ts_us, std::span<const uint8_t> bytes);
// The samples' clock counts from the recording's own start (`start_us`),
// not from its first key frame: sound that comes before the first picture
// (a busy computer's first picture is late) is kept, and the first picture
// is shown from the start. Before any sample.
void fmp4_count_from(Fmp4Writer& w, uint64_t start_us);
// The first record of each kind is kept; a later one changes nothing. A
// sound configuration is taken until the initialization segment is written,
// which waits for it (AUDIO_CONFIG_WAIT_US).
void fmp4_set_video_config(Fmp4Writer& w, std::span<const uint8_t> avc_config);
void fmp4_set_audio_config(Fmp4Writer& w, std::span<const uint8_t> audio_specific_config);

Result<void> fmp4_write_init_segment(Fmp4Writer& w);
Result<void> fmp4_write_fragment(Fmp4Writer& w);

struct MoofInput {
  uint32_t sequence = 0;
  uint32_t sample_rate = 48000;
  uint64_t audio_start_offset_us = 0;
  uint64_t audio_frames_before = 0;
  uint64_t video_base_decode_time = 0;
  uint32_t video_data_offset = 0;
  uint32_t audio_data_offset = 0;
};
Bytes fmp4_build_moof(const MoofInput& in, const std::vector<Fmp4Sample>& video,
                      const std::vector<uint32_t>& video_durations, const std::vector<Fmp4Sample>& audio);
// Durations of a fragment's video samples in VIDEO_TIMESCALE ticks: up to
// the next sample's tick, the last one `frame_ticks` (the next fragment's
// decode time says where it really starts); at most one second.
std::vector<uint32_t> fmp4_video_durations(const std::vector<Fmp4Sample>& video, uint32_t frame_ticks);

// The last fragment, then the file closed. A file that no video reached is
// deleted (and forgotten in the recordings index): "nothing was recorded: no
// video reached the file".
Result<std::filesystem::path> fmp4_finish(Fmp4Writer&& w);

struct AacFormat {
  uint32_t sample_rate = 48000;
  uint16_t channels = 1;
  bool operator==(const AacFormat&) const = default;
};
AacFormat aac_rate_and_channels(std::span<const uint8_t> audio_specific_config);

}  // namespace vantora::broadcast::fmp4
