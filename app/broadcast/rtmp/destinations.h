#pragma once
// The live RTMP destinations: the registry the commands, stream_send and the
// destination tasks share, the stream's process-wide settings, and the
// operations on them (start, figures, stop request, the end of a task).
//
// Lock order: EndedDestinations before ActiveDestinations; ActiveDestinations
// before StreamConfigRecords and before the locks of a DestinationStats;
// within a DestinationStats the error lock before the notice lock.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/broadcast/rtmp/chunk_queue.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::broadcast_rtmp {

// How long a connection drop counts towards "recentDrops".
inline constexpr uint64_t DROP_WINDOW_MS = 600'000;

// The figures of one destination, shared by its registry entry, its task and
// its RTMP session. The counters and flags are atomics so that the per-chunk
// paths take no lock.
struct DestinationStats {
  explicit DestinationStats(std::string label_) : label(std::move(label_)) {}
  const std::string label;
  std::atomic<uint64_t> bytes_sent{0};
  std::atomic<uint64_t> frames_dropped{0};
  std::atomic<uint64_t> started_ms{0};
  std::atomic<bool> connected{false};
  std::atomic<bool> connect_accepted{false};
  base::Mutex<std::optional<std::string>> error{"stream error"};
  base::Mutex<std::optional<std::string>> notice{"stream notice"};
  base::Mutex<std::deque<uint64_t>> drop_times{"stream drop times"};
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// One registered destination.
struct DestinationEntry {
  ChunkSender chunks;
  std::shared_ptr<DestinationStats> stats;
  SharedFlag stop;           // set by request_destination_stop
  SharedFlag keyframe_wait;  // set by stream_send while video deltas are suppressed
};

using ActiveDestinations = base::Mutex<std::map<std::string, DestinationEntry>>;
// Destination id -> the error its task gave up with, until reported once.
using EndedDestinations = base::Mutex<std::map<std::string, std::string>>;

struct StreamDimensions {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The latest configuration records stream_send received, for sessions that
// start after they went by.
struct ConfigRecords {
  std::shared_ptr<const std::vector<uint8_t>> video;  // AVCDecoderConfigurationRecord
  std::shared_ptr<const std::vector<uint8_t>> audio;  // AudioSpecificConfig
};
using StreamConfigRecords = base::Mutex<ConfigRecords>;

class StreamRegistry;

// What a destination task is handed when it starts.
struct DestinationTask {
  StreamRegistry* registry = nullptr;
  ChunkReceiver chunks;
  std::shared_ptr<DestinationStats> stats;
  SharedFlag stop;
  SharedFlag keyframe_wait;
  std::string host;
  std::string app;
  std::string key;
  std::string id;
  uint16_t port = 0;
  bool tls = false;
};

// Starts a destination's task without waiting for it.
using DestinationLauncher = std::function<void(DestinationTask)>;

// The unified recording, fed with every piece that goes out on the stream:
// kind, timestamp in µs, key flag, bytes. It takes its own lock and does
// nothing when no recording runs.
using RecordingSink = std::function<Result<void>(uint8_t kind, uint64_t ts_us, bool key, std::span<const uint8_t>)>;

// The process-wide state of streaming. The program uses stream_registry();
// tests build their own with a manual clock and a scripted launcher.
class StreamRegistry {
 public:
  StreamRegistry(std::shared_ptr<const base::Clock> clock, DestinationLauncher launcher);

  ActiveDestinations active{"active destinations"};
  EndedDestinations ended{"ended destinations"};
  base::Mutex<StreamDimensions> dimensions{"stream dimensions"};
  std::atomic<uint64_t> target_video_kbps{0};
  StreamConfigRecords config_records{"stream config records"};

  // Milliseconds since the Unix epoch, 0 before it.
  uint64_t now_ms() const;
  void launch(DestinationTask task);
  // For tests that script the tasks of the program's registry.
  void replace_launcher(DestinationLauncher launcher);
  // Installed by the program's wiring; none means no recording is fed.
  void set_recording_sink(RecordingSink sink);
  std::shared_ptr<const RecordingSink> recording_sink() const;

 private:
  std::shared_ptr<const base::Clock> clock_;
  base::Mutex<DestinationLauncher> launcher_;
  mutable base::Mutex<std::shared_ptr<const RecordingSink>> recording_sink_{"stream recording sink"};
};

// The program's registry: the system clock, and tasks started by
// run_rtmp_destination on the process runtime.
StreamRegistry& stream_registry();

// ---- addresses and labels ---------------------------------------------------

struct RtmpAddress {
  bool tls = false;
  std::string host;
  uint16_t port = 0;
  std::string app;
  bool operator==(const RtmpAddress&) const = default;
};

// rtmp://host[:port]/app or rtmps://…; the errors are the operator's texts.
Result<RtmpAddress> parse_rtmp_url(std::string_view url);

// The platform's name for a host ("YouTube"), else the host as written.
std::string platform_label(std::string_view host);

// ---- commands -----------------------------------------------------------------

struct StreamStartArgs {
  std::string id;
  std::string url;
  std::string key;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t video_kbps = 0;
};

// Registers the destination and starts its task. The key is registered for
// log redaction, the old error of the id discarded and the dimensions and
// bit rate stored before the address is checked, so those stay even when it
// is refused.
Result<void> stream_start(StreamRegistry& registry, const StreamStartArgs& args);

struct StreamStatsItem {
  std::string id;
  bool connected = false;
  uint64_t bytes_sent = 0;
  uint64_t frames_dropped = 0;
  uint64_t started_ms = 0;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  uint32_t recent_drops = 0;
  uint64_t last_drop_ms = 0;
  bool operator==(const StreamStatsItem&) const = default;
};
VANTORA_RECORD(StreamStatsItem);

// Every live destination in id order, then every ended one not live again;
// each error is reported once.
std::vector<StreamStatsItem> stream_stats(StreamRegistry& registry);

// ---- operations for the destination task and the RTMP session ----------------

// Sets the stop flag of `id`, or of every destination when none is given.
void request_destination_stop(StreamRegistry& registry, const std::optional<std::string>& id);

// The server accepted the publish at `now_ms`.
void mark_publish_accepted(DestinationStats& stats, uint64_t now_ms);

// A session that went live ended without a stop request at `now_ms`.
void note_connection_drop(DestinationStats& stats, uint64_t now_ms);

struct RecentDrops {
  uint32_t count = 0;
  uint64_t last_ms = 0;
};
RecentDrops recent_drops(DestinationStats& stats, uint64_t now_ms);

// The last thing a destination task does. With an error (it gave up) the
// error is kept for stream_stats, logged and reported as ended. The entry
// leaves the registry only while it is still this task's own: a later start
// of the same id that replaced it stays listed, and the replaced task's
// error is logged only.
void end_destination(const DestinationTask& task, std::optional<std::string> error);

}  // namespace vantora::broadcast_rtmp
