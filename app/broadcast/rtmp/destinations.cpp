/*
 * Starts, tracks and retires RTMP destinations around one shared registry. A start turns the
 * address into host, port and app, puts an entry into the live map and hands a task to the
 * launcher; entry and task share the same figures and flags through shared pointers. Stopping is
 * cooperative: a request only raises a flag, and the entry stays listed until the task calls
 * end_destination. That call moves a final error into the ended map, which stream_stats empties
 * while polling. Where both maps are locked together, the ended one comes first.
 */
#include "app/broadcast/rtmp/destinations.h"

#include <algorithm>
#include <array>

#include "app/broadcast/rtmp/destination_task.h"
#include "app/broadcast/rtmp/intake.h"
#include "app/broadcast/rtmp/messages.h"
#include "app/shell/day_log.h"

namespace vantora::broadcast_rtmp {

using records::field;

VANTORA_RECORD(StreamStatsItem) {
  // Static, so the descriptor is built once, on the first call.
  static const records::RecordDesc<StreamStatsItem> d("StreamStatsItem", {
      field<&StreamStatsItem::id>("id"),
      field<&StreamStatsItem::connected>("connected"),
      field<&StreamStatsItem::bytes_sent>("bytesSent"),
      field<&StreamStatsItem::frames_dropped>("framesDropped"),
      field<&StreamStatsItem::started_ms>("startedMs"),
      field<&StreamStatsItem::error>("error"),
      field<&StreamStatsItem::notice>("notice"),
      field<&StreamStatsItem::recent_drops>("recentDrops"),
      field<&StreamStatsItem::last_drop_ms>("lastDropMs"),
  });
  return d;
}

namespace {

// A fragment has to be lower case: platform_label lowers the host before searching, so a capital
// letter here would never match.
struct PlatformLabel {
  std::string_view fragment;
  std::string_view label;
};

// The first fragment found in the lower-cased host names the platform.
constexpr std::array<PlatformLabel, 11> PLATFORM_LABELS = {{
    {"facebook", "Facebook"},
    {"youtube", "YouTube"},
    {"instagram", "Instagram"},
    {"twitch", "Twitch"},
    {"tiktok", "TikTok"},
    {"kick", "Kick"},
    {"vimeo", "Vimeo"},
    {"restream", "Restream"},
    {"pscp", "X"},
    {"periscope", "X"},
    {"linkedin", "LinkedIn"},
}};

// "+"? digits, at most 65535.
std::optional<uint16_t> parse_port(std::string_view text) {
  auto value = parse_header_u32(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::string unique_label(const ActiveDestinations::Guard& active, const std::string& base) {
  auto taken = [&](const std::string& label) {
    return std::any_of(active->begin(), active->end(),
                       [&](const auto& kv) { return kv.second.stats && kv.second.stats->label == label; });
  };
  if (!taken(base)) return base;
  // Counts up from 2 and takes the first free number: with "YouTube" and "YouTube 3" live, the
  // next one becomes "YouTube 2".
  for (size_t n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace

StreamRegistry::StreamRegistry(std::shared_ptr<const base::Clock> clock, DestinationLauncher launcher)
    : clock_(std::move(clock)), launcher_("stream launcher", std::move(launcher)) {}

void StreamRegistry::launch(DestinationTask task) {
  // Copied so that the lock is released before the call; the launcher may then run for long or
  // replace itself without blocking on this mutex.
  DestinationLauncher launcher = *launcher_.lock_ignoring_poison();
  launcher(std::move(task));
}

void StreamRegistry::replace_launcher(DestinationLauncher launcher) {
  *launcher_.lock_ignoring_poison() = std::move(launcher);
}

void StreamRegistry::set_recording_sink(RecordingSink sink) {
  *recording_sink_.lock_ignoring_poison() = sink ? std::make_shared<const RecordingSink>(std::move(sink)) : nullptr;
}

std::shared_ptr<const RecordingSink> StreamRegistry::recording_sink() const {
  // The caller gets a share of the sink, so one replaced in the meantime stays alive until its
  // last user lets go. A null pointer stands for no sink.
  return *recording_sink_.lock_ignoring_poison();
}

uint64_t StreamRegistry::now_ms() const {
  const int64_t ms = clock_->unix_ms();
  // Clamped because a negative time cast to unsigned would become a huge one.
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

StreamRegistry& stream_registry() {
  // Never deleted, so tasks still running at process exit don't meet a destroyed registry.
  static StreamRegistry* registry = new StreamRegistry(base::system_clock(), launch_rtmp_destination);
  return *registry;
}

Result<RtmpAddress> parse_rtmp_url(std::string_view url) {
  RtmpAddress a;
  std::string_view rest;
  if (url.starts_with("rtmps://")) {
    a.tls = true;
    rest = url.substr(8);
  } else if (url.starts_with("rtmp://")) {
    rest = url.substr(7);
  } else {
    return fail(AppError::msg("URL must start with rtmp:// or rtmps://"));
  }
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail(AppError::msg("URL must include an application path (rtmp://host/app)"));
  std::string_view authority = rest.substr(0, slash);
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos) {
    a.host = std::string(authority);
    a.port = a.tls ? 443 : 1935;
  } else {
    auto port = parse_port(authority.substr(colon + 1));
    if (!port) return fail(AppError::msg("bad port"));
    a.host = std::string(authority.substr(0, colon));
    a.port = *port;
  }
  // Only trailing slashes go, inner ones stay: "live/x//" becomes "live/x".
  std::string_view app = rest.substr(slash + 1);
  while (app.ends_with('/')) app.remove_suffix(1);
  a.app = std::string(app);
  return a;
}

std::string platform_label(std::string_view host) {
  std::string lower(host);
  // Lowers ASCII letters only, independent of the locale. The copy serves the search alone; a host
  // without a match is returned in its original spelling.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& row : PLATFORM_LABELS)
    if (lower.find(row.fragment) != std::string::npos) return std::string(row.label);
  return std::string(host);
}

Result<void> stream_start(StreamRegistry& registry, const StreamStartArgs& args) {
  {
    auto active = registry.active.lock();
    if (!active) return fail(from_poison(active.error()));
    // A destination asked to stop still counts as streaming until its task has removed the entry,
    // so a quick restart of the same id can be refused here.
    if ((*active)->contains(args.id)) return fail(AppError::msg("this destination is already streaming"));
    // A broadcast never starts with the configuration records of an earlier one.
    if ((*active)->empty()) {
      // Reset while the live map is still locked, so no destination can be registered between the
      // emptiness check and the reset.
      auto records = registry.config_records.lock_ignoring_poison();
      *records = ConfigRecords{};
    }
  }
  register_stream_key(args.key);
  registry.ended.lock_ignoring_poison()->erase(args.id);
  *registry.dimensions.lock_ignoring_poison() = StreamDimensions{args.width, args.height};
  registry.target_video_kbps.store(args.video_kbps);

  // A refused address returns before any entry exists, so the live map needs no undoing.
  RtmpAddress address = TRY(parse_rtmp_url(args.url));

  std::string label;
  {
    auto active = registry.active.lock();
    if (!active) return fail(from_poison(active.error()));
    label = unique_label(*active, platform_label(address.host));
  }

  auto [sender, receiver] = make_chunk_queue(CHUNK_QUEUE_CAPACITY);
  DestinationEntry entry{std::move(sender), std::make_shared<DestinationStats>(label),
                         std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)};
  // Built before the entry is moved into the map, because it copies the entry's shared pointers.
  // The stop flag, new for each start, also serves end_destination as the task's identity.
  DestinationTask task{&registry,        std::move(receiver),     entry.stats,      entry.stop,
                       entry.keyframe_wait, address.host,         address.app,      args.key,
                       args.id,          address.port,            address.tls};
  {
    auto active = registry.active.lock();
    if (!active) return fail(from_poison(active.error()));
    // Another start of the same id since the check above is replaced; its
    // task sees its queue close and leaves this entry alone.
    (**active)[args.id] = std::move(entry);
  }
  // Launched only once the entry is listed and the lock released: a task that ends at once must
  // find its entry to remove it, and end_destination takes the same lock.
  registry.launch(std::move(task));
  return {};
}

std::vector<StreamStatsItem> stream_stats(StreamRegistry& registry) {
  const uint64_t now = registry.now_ms();
  std::vector<StreamStatsItem> items;
  {
    auto active = registry.active.lock_ignoring_poison();
    items.reserve(active->size());
    for (const auto& [id, entry] : *active) {
      DestinationStats& s = *entry.stats;
      StreamStatsItem item;
      item.id = id;
      item.connected = s.connected.load();
      item.bytes_sent = s.bytes_sent.load();
      item.frames_dropped = s.frames_dropped.load();
      item.started_ms = s.started_ms.load();
      {
        auto error = s.error.lock_ignoring_poison();
        // The error is taken out, so the next poll doesn't repeat it; the notice is only copied
        // and shows again for as long as it stays set.
        item.error = std::exchange(*error, std::nullopt);
        item.notice = *s.notice.lock_ignoring_poison();
      }
      RecentDrops drops = recent_drops(s, now);
      item.recent_drops = drops.count;
      item.last_drop_ms = drops.last_ms;
      items.push_back(std::move(item));
    }
  }
  {
    // The live map was unlocked at the end of the block above because the ended map must be locked
    // first, as in end_destination; the reverse order could deadlock.
    auto ended = registry.ended.lock_ignoring_poison();
    auto active = registry.active.lock_ignoring_poison();
    for (auto it = ended->begin(); it != ended->end();) {
      // An id that is live again keeps its stored error for a later poll instead of being listed
      // as ended while it runs.
      if (active->contains(it->first)) {
        ++it;
        continue;
      }
      StreamStatsItem item;
      item.id = it->first;
      // The remaining figures keep their defaults, so an ended item shows zero bytes and drops and
      // is not connected.
      item.error = std::move(it->second);
      items.push_back(std::move(item));
      it = ended->erase(it);
    }
  }
  return items;
}

void request_destination_stop(StreamRegistry& registry, const std::optional<std::string>& id) {
  auto active = registry.active.lock_ignoring_poison();
  if (id) {
    auto it = active->find(*id);
    // An unknown id is ignored; the destination may already have ended.
    if (it != active->end()) it->second.stop->store(true);
    return;
  }
  for (auto& [_, entry] : *active) entry.stop->store(true);
}

void mark_publish_accepted(DestinationStats& stats, uint64_t now_ms) {
  *stats.notice.lock_ignoring_poison() = std::nullopt;
  stats.connected.store(true);
  // Overwritten on each accepted publish, so the start time is that of the latest one.
  stats.started_ms.store(now_ms);
}

void note_connection_drop(DestinationStats& stats, uint64_t now_ms) {
  auto times = stats.drop_times.lock_ignoring_poison();
  // Pruning from the front relies on times being appended in ascending order. With drops at 1,000
  // and 500,000, a new one at 700,000 removes the first (601,000 is past) and keeps the second.
  times->push_back(now_ms);
  while (!times->empty() && times->front() + DROP_WINDOW_MS < now_ms) times->pop_front();
}

RecentDrops recent_drops(DestinationStats& stats, uint64_t now_ms) {
  auto times = stats.drop_times.lock_ignoring_poison();
  RecentDrops r;
  for (uint64_t t : *times) {
    // Checked again here because old times are pruned only when a new drop arrives. A single drop
    // at 1,000 still counts at 601,000; at 601,001 the count is 0 while last_ms remains 1,000.
    if (t + DROP_WINDOW_MS >= now_ms) ++r.count;
    r.last_ms = std::max(r.last_ms, t);
  }
  return r;
}

void end_destination(const DestinationTask& task, std::optional<std::string> error) {
  DestinationStats& stats = *task.stats;
  if (error) {
    *stats.error.lock_ignoring_poison() = *error;
    log_stream_line(stats.label, "ended with error: " + *error, "error");
  }
  stats.connected.store(false);
  StreamRegistry& registry = *task.registry;
  // Both maps change together, so a poll never sees the destination gone
  // from the live list before its error is waiting in the ended one.
  auto ended = registry.ended.lock_ignoring_poison();
  auto active = registry.active.lock_ignoring_poison();
  auto it = active->find(task.id);
  // Compares the flag pointers, not their values: an entry under the same id with another flag
  // belongs to a later start and must stay.
  if (it == active->end() || it->second.stop != task.stop) return;
  // Moved only now, after the figures and the log line have used the text.
  if (error) (*ended)[task.id] = std::move(*error);
  active->erase(it);
}

}  // namespace vantora::broadcast_rtmp
