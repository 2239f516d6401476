/*
 * Queues H.264 access units per source id between a pushing side and a taking side, all in one
 * mutex-guarded map. Pushes append and then bound the queue by chunk count and by bytes; a take
 * empties it and puts the stored configuration before each key frame. The free functions forward
 * to one process-wide instance, and packing turns taken chunks into a single byte buffer without
 * touching that state.
 */
#include "app/broadcast/h264_feed/h264_feed.h"

#include <algorithm>

namespace vantora::broadcast {

// Called with the lock held; the returned reference must not be used after it is released.
H264Feed& H264Feeds::feed(std::map<std::string, H264Feed, std::less<>>& map, std::string_view source_id) {
  auto it = map.find(source_id);
  if (it == map.end()) it = map.emplace(std::string(source_id), H264Feed{}).first;
  return it->second;
}

namespace {
// Device name and configuration survive this, so a source that was removed can push again and
// still have its configuration.
void clear_pending(H264Feed& f) {
  f.pending.clear();
  f.pending_bytes = 0;
  f.awaiting_key = false;
}
}  // namespace

// The map stays whole when an allocation fails inside an operation, so a
// poisoned lock is read through: none of these operations fails.
void H264Feeds::register_feed(std::string_view source_id, std::string_view device_name) {
  auto m = feeds_.lock_ignoring_poison();
  H264Feed& f = feed(*m, source_id);
  clear_pending(f);
  // An unset name differs from every string, so the first registration also drops a configuration
  // stored before it.
  if (f.device_name != device_name) {
    f.config.reset();
    f.device_name = std::string(device_name);
  }
}

void H264Feeds::set_config(std::string_view source_id, Bytes config) {
  auto m = feeds_.lock_ignoring_poison();
  feed(*m, source_id).config = std::move(config);
}

void H264Feeds::push_frame(std::string_view source_id, Bytes access_unit, bool key) {
  auto m = feeds_.lock_ignoring_poison();
  H264Feed& f = feed(*m, source_id);
  if (f.awaiting_key) {
    if (!key) return;
    f.awaiting_key = false;
  }
  // The size is read before the move on the next line empties the unit.
  f.pending_bytes += access_unit.size();
  f.pending.push_back({std::move(access_unit), key, false});
  if (f.pending.size() >= TRIM_FROM_CHUNKS) {
    auto newest_key = std::find_if(f.pending.rbegin(), f.pending.rend(), [](const H264FeedChunk& c) { return c.key; });
    if (newest_key != f.pending.rend()) {
      // base() points one past the key frame, hence prev. With keys at chunks 1 and 31 of 61,
      // chunks 1 to 30 go and 31 stay.
      auto first_kept = std::prev(newest_key.base());
      for (auto it = f.pending.begin(); it != first_kept; ++it) f.pending_bytes -= it->bytes.size();
      f.pending.erase(f.pending.begin(), first_kept);
    }
  }
  if (f.pending_bytes > MAX_PENDING_BYTES) {
    // A key frame just pushed starts the queue afresh; otherwise nothing is
    // kept until one comes.
    if (key) {
      // Moved out first, since clearing destroys the queue. A key frame larger than the bound by
      // itself is still kept.
      H264FeedChunk newest = std::move(f.pending.back());
      clear_pending(f);
      f.pending_bytes = newest.bytes.size();
      f.pending.push_back(std::move(newest));
    } else {
      clear_pending(f);
      // Must follow clear_pending, which resets the flag.
      f.awaiting_key = true;
    }
  }
}

void H264Feeds::remove(std::string_view source_id) {
  auto m = feeds_.lock_ignoring_poison();
  if (auto it = m->find(source_id); it != m->end()) clear_pending(it->second);
}

std::vector<H264FeedChunk> H264Feeds::take(std::string_view source_id) {
  auto m = feeds_.lock_ignoring_poison();
  auto it = m->find(source_id);
  if (it == m->end()) return {};
  H264Feed& f = it->second;
  std::vector<H264FeedChunk> out;
  const size_t keys = static_cast<size_t>(
      f.config ? std::ranges::count_if(f.pending, [](const H264FeedChunk& c) { return c.key; }) : 0);
  out.reserve(f.pending.size() + keys);
  for (H264FeedChunk& c : f.pending) {
    if (c.key && f.config) out.push_back({*f.config, false, true});
    out.push_back(std::move(c));
  }
  // awaiting_key is left as it is: a take does not end the wait for a key frame.
  f.pending.clear();
  f.pending_bytes = 0;
  return out;
}

H264Feeds& h264_feeds() {
  static H264Feeds feeds;
  return feeds;
}

void h264_feed_register(std::string_view source_id, std::string_view device_name) {
  h264_feeds().register_feed(source_id, device_name);
}
void h264_feed_set_config(std::string_view source_id, Bytes config) {
  h264_feeds().set_config(source_id, std::move(config));
}
void h264_feed_push_frame(std::string_view source_id, Bytes access_unit, bool key) {
  h264_feeds().push_frame(source_id, std::move(access_unit), key);
}
void h264_feed_remove(std::string_view source_id) { h264_feeds().remove(source_id); }
std::vector<H264FeedChunk> h264_feed_take(std::string_view source_id) { return h264_feeds().take(source_id); }

Bytes pack_h264_feed_chunks(const std::vector<H264FeedChunk>& chunks) {
  size_t total = 0;
  for (const auto& c : chunks) total += 5 + c.bytes.size();
  Bytes out;
  out.reserve(total);
  for (const auto& c : chunks) {
    // The length counts the payload only, not the 5 header bytes: 300 bytes give 0, 0, 1, 0x2C.
    const auto n = static_cast<uint32_t>(c.bytes.size());
    out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n),
                           static_cast<uint8_t>((c.key ? 1 : 0) | (c.config ? 2 : 0))});
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  }
  return out;
}

}  // namespace vantora::broadcast
