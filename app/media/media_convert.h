#pragma once
// QuickTime and MP4 videos the web views cannot play become WebM copies
// (VP9 and Vorbis) made by the outside converter, with progress and cancel.
// A copy is named by the video's content, so a video is converted once and
// its copy found again later.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::media {

namespace fs = std::filesystem;

class ChildProcess;

// The answer of `media_convert_info`.
struct MediaConvertInfo {
  std::optional<double> duration_secs;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  uint32_t threads = 1;
  bool alpha = false;
};
VANTORA_RECORD(MediaConvertInfo);

// The payload of `media_convert_progress`.
struct ConvertProgress {
  std::string id;
  double fraction = 0;
};
VANTORA_RECORD(ConvertProgress);

inline constexpr const char* CONVERT_PROGRESS_EVENT = "media_convert_progress";
inline constexpr const char* CONVERTED_FOLDER = "converted";
inline constexpr const char* NO_CONVERTER = "this build has no video converter";
inline constexpr const char* NOT_CONVERTIBLE = "only .mov, .mp4 and .m4v videos are converted";
inline constexpr const char* VIDEO_GONE = "the video is not where it was";
inline constexpr const char* CANCELLED = "cancelled";
inline constexpr const char* UNREADABLE_VIDEO = "the converter could not read this video";
inline constexpr const char* CONVERTER_STOPPED = "the converter stopped before it finished";
inline constexpr const char* NO_VIDEO_MADE = "the converter finished without making a video";
inline constexpr const char* CONVERTER_NOT_STARTED = "the video converter did not start: ";
// Each of the three samples of a video's fingerprint, at most.
inline constexpr uint64_t FINGERPRINT_PIECE_BYTES = 256 * 1024;
// A converter's error output kept in memory, at most.
inline constexpr size_t CONVERTER_ERROR_BYTES = 8192;
// Smaller output is no video.
inline constexpr uint64_t MIN_CONVERTED_BYTES = 1024;

// <resources>/ffmpeg/ffmpeg when it is an existing file.
std::optional<fs::path> converter_path(const std::optional<fs::path>& resource_dir);

// Half the processors (at least one) of `processors`; 1 when unknown.
uint32_t thread_count_for(std::optional<uint32_t> processors);
// The same for the processors the calling thread may run on.
uint32_t converter_thread_count();

// The probe: the converter's report on the video (its error output).
std::string run_converter_probe(const fs::path& converter, const fs::path& video);

// Reading the probe's report.
// The first "Stream #" line of a kind ("Video:", "Audio:").
std::optional<std::string_view> find_stream_line(std::string_view text, std::string_view kind);
std::optional<std::string_view> find_video_stream_line(std::string_view text);
std::optional<std::pair<uint32_t, uint32_t>> parse_probe_video(std::string_view text);
std::optional<double> parse_probe_duration(std::string_view text);
bool probe_has_alpha(std::string_view text);
// The last line of a text ("\r\n" or "\n"); nothing for a text without one.
std::optional<std::string_view> last_line(std::string_view text);

// Absolute, no "..", and .mov, .mp4 or .m4v (any case).
bool is_convertible_video_path(const std::string& path);

// <app data>/converted/<16 hex digits>.webm, the digits a hash of the
// video's size, modification time and three samples of its bytes;
// "the video is not where it was" when it cannot be read.
Result<fs::path> converted_copy_path(const fs::path& app_data_dir, const fs::path& video);

// The converter's arguments for a conversion.
std::vector<std::string> converter_arguments(const fs::path& converter, const fs::path& video, const fs::path& output,
                                             bool alpha, uint32_t threads);

using ProgressSink = std::function<void(const ConvertProgress&)>;
using ConvertLog = std::function<void(const std::string& message)>;

// The running conversions of a process: which ids are cancelled, which
// converter belongs to which id, and how many run.
class Conversions {
 public:
  Conversions();
  ~Conversions();
  Conversions(const Conversions&) = delete;
  Conversions& operator=(const Conversions&) = delete;

  // `media_convert_info`: the checks, then the probe (blocking).
  Result<MediaConvertInfo> info(const std::optional<fs::path>& converter, const std::string& path);
  // `media_convert`: the checks, the conversion (blocking), the id's cancel
  // forgotten. Answers the copy's path.
  Result<std::string> convert(const std::optional<fs::path>& converter, const std::string& path,
                              const std::string& id, const Result<fs::path>& app_data_dir, const ProgressSink& emit);
  // `media_converted_copy`: the existing copy of a video, or nothing.
  std::optional<std::string> converted_copy(const std::optional<fs::path>& app_data_dir, const std::string& path);
  // `media_convert_cancel`.
  void cancel(const std::string& id);
  // At exit: every later conversion is refused and the running converters end.
  void cancel_all();
  uint32_t active() const { return active_.load(); }

  // Where diagnostics go (the "media" log by default).
  void set_log(ConvertLog log) { log_ = std::move(log); }

  // The conversion of one video; the counting, the copy found or made.
  Result<std::string> convert_to_webm_task(const fs::path& converter, const fs::path& video,
                                           const fs::path& app_data_dir, const std::string& id,
                                           const ProgressSink& emit);

 private:
  Result<void> convert_media(const fs::path& converter, const fs::path& video, const fs::path& output,
                             const std::string& id, const ProgressSink& emit);
  bool is_cancelled(const std::string& id);
  bool stopping() const { return stop_all_.load(); }
  void sweep_partial_conversions(const fs::path& folder);
  void log(const std::string& message) const;

  std::mutex cancelled_mutex_;
  std::set<std::string> cancelled_;
  std::mutex running_mutex_;
  std::map<std::string, std::shared_ptr<ChildProcess>> running_;
  std::atomic<bool> stop_all_{false};
  std::atomic<uint32_t> active_{0};
  std::atomic<uint64_t> sequence_{0};
  ConvertLog log_;
};

// The process's conversions.
Conversions& conversions();
void cancel_all_conversions();
uint32_t active_conversions();

}  // namespace vantora::media
