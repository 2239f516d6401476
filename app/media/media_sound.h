#pragma once
// A clip's sound decoded by the converter for the broadcast page's mix. The
// web view's player hands an element's sound to the page's audio graph a
// little slow (it repeats a short piece each time the audio thread misses
// it, and the lag stays) and early (before its own output plays it), so
// over a service a clip's sound parted from its picture by hundreds of
// milliseconds. Decoded here, the page plays it where the clip's own
// position says.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/media_stream.h"
#include "app/shell/error.h"

namespace vantora::media {

inline constexpr uint32_t MEDIA_SOUND_RATE = 48000;
inline constexpr uint32_t MEDIA_SOUND_CHANNELS = 2;
// A decoder holds this much for the page, at most; the converter waits on
// its full pipe beyond that.
inline constexpr size_t MEDIA_SOUND_AHEAD_FRAMES = 4 * MEDIA_SOUND_RATE;
// At most this much a take.
inline constexpr size_t MEDIA_SOUND_TAKE_FRAMES = MEDIA_SOUND_RATE;
inline constexpr size_t MEDIA_SOUND_MAX_ID = 200;
// At most this many clips decoded at once (the program's on-air sources and
// a music track, a few times over).
inline constexpr size_t MEDIA_SOUND_MOST = 16;
// Of those, at most this many kept ready for clips not yet on air, and never
// the last few: a clip put on air always finds room.
inline constexpr size_t MEDIA_SOUND_PREPARED_MOST = 8;
inline constexpr size_t MEDIA_SOUND_KEPT_FOR_AIR = 4;
// The speeds a clip's sound is decoded at (its pitch kept).
inline constexpr double MEDIA_SOUND_SLOWEST = 0.25;
inline constexpr double MEDIA_SOUND_FASTEST = 4;

inline constexpr const char* MEDIA_SOUND_NO_CONVERTER =
    "The clip's sound cannot be read on this computer: Vantora's video converter is missing.";
inline constexpr const char* MEDIA_SOUND_NOT_STARTED =
    "The clip's sound cannot be read: the video converter did not start.";
inline constexpr const char* MEDIA_SOUND_UNREADABLE =
    "The clip's sound cannot be read: the file may be damaged or in a form this computer does not know.";
inline constexpr const char* MEDIA_SOUND_TOO_MANY =
    "Too many clips are playing at once for their sound to be read. Take one off the program.";

// What a decoder has for the page.
struct MediaSoundTake {
  std::vector<float> samples;  // interleaved stereo, following the last take
  bool ended = false;          // nothing more will come
  bool no_sound = false;       // the clip has no sound at all
  std::optional<std::string> failure;  // a sentence for the operator
};

// The converter's words when it stopped: whether they say that the clip
// has no sound to decode (as opposed to a sound it could not read).
bool converter_found_no_sound(std::string_view report);

// The first sound stream's line of the converter's report on a file, and
// whether it is mono (heard on both sides at its own level: the converter's
// own upmix lowers it by 3 dB).
std::optional<std::string_view> find_sound_stream_line(std::string_view report);
bool sound_line_is_mono(std::string_view line);

// The converter's tempo filters for `speed` (pitch kept): each step within
// what one filter does well (half to double), none at 1.
std::string tempo_filters(double speed);

// The converter's arguments for `path` from `from_secs`: its sound alone,
// at `speed`, as interleaved stereo floats at the mix's rate on its output.
std::vector<std::string> media_sound_arguments(const std::filesystem::path& converter,
                                               const std::filesystem::path& path, double from_secs, bool mono,
                                               double speed = 1);

// How the page plays a clip.
struct MediaSoundPlay {
  double speed = 1;
  // A looping clip: each pass from its start is this many frames at `speed`
  // (the player's length of the clip), cut or filled with silence to it, so
  // that pass after pass meets the picture's restarts; 0: it plays once.
  uint64_t loop_frames = 0;
  // Opened before the page knows the clip's length: it decodes the first
  // pass and waits at its end to be told (`tell_length`).
  bool length_later = false;
};

class MediaSounds {
 public:
  MediaSounds();
  ~MediaSounds();
  MediaSounds(const MediaSounds&) = delete;
  MediaSounds& operator=(const MediaSounds&) = delete;

  // Starts decoding `path` (a file the page may play) from `from_secs`, as
  // `id`; a decoder already of that id is stopped first. A clip prepared
  // and opened near its start at its own speed takes the prepared decoder,
  // its first seconds already there.
  Result<void> open(const std::optional<std::filesystem::path>& converter, const std::string& path,
                    const AssetScopeCheck& scope, const std::string& id, double from_secs, MediaSoundPlay play = {});
  // The length of a looping clip opened before the page knew it (0: it
  // plays once). False for an unknown id.
  bool tell_length(const std::string& id, uint64_t loop_frames);
  // Keeps the first seconds of each of `paths` (clips the page may put on
  // air) decoded, so a clip has its sound from the moment it goes on air;
  // those no longer named are let go. Paths the page may not play, or
  // beyond the most kept, are left out. How many are kept.
  size_t prepare(const std::optional<std::filesystem::path>& converter, const std::vector<std::string>& paths,
                 const AssetScopeCheck& scope);
  size_t prepared();
  // Frames a prepared clip holds; 0 when it is not prepared.
  size_t prepared_held(const std::string& path);
  // What came since the last take, `max_frames` at most. An unknown id has
  // ended.
  MediaSoundTake take(const std::string& id, size_t max_frames = MEDIA_SOUND_TAKE_FRAMES);
  // Frames decoded and not yet taken.
  size_t held(const std::string& id);
  void stop(const std::string& id);
  void stop_all();
  size_t running();

  // What the probe found of a file, by its canonical path and modification
  // time: a clip sought or looping is opened again and again.
  struct Probed {
    std::filesystem::file_time_type modified;
    bool sound = false;
    bool mono = false;
  };
  struct Probes {
    std::mutex m;
    std::map<std::string, Probed> by_path;
  };
 private:
  struct Decoder;
  std::mutex m_;
  std::map<std::string, std::shared_ptr<Decoder>> decoders_;
  // By canonical path.
  std::map<std::string, std::shared_ptr<Decoder>> prepared_;
  std::shared_ptr<Decoder> begin(const std::filesystem::path& converter, const std::filesystem::path& path,
                                 double from_secs, MediaSoundPlay play, bool told);
  std::shared_ptr<Probes> probes_ = std::make_shared<Probes>();
};

// The program's.
MediaSounds& media_sounds();

}  // namespace vantora::media
