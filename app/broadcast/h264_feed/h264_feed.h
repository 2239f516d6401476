#pragma once
// A phone's H.264 between its connection and the page that decodes it: per
// source id the device name, the latest decoder configuration and the chunks
// not fetched yet. Every key frame taken is preceded by the configuration
// stored at the time of the take.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/mutex.h"

namespace vantora::broadcast {

using Bytes = std::vector<uint8_t>;

struct H264FeedChunk {
  Bytes bytes;
  bool key = false;
  bool config = false;  // only in what a take answers
};

struct H264Feed {
  std::optional<std::string> device_name;
  std::optional<Bytes> config;
  std::vector<H264FeedChunk> pending;  // oldest first
  size_t pending_bytes = 0;
  // Set when the queue was emptied for its size: deltas are dropped until
  // the next key frame, which a decoder needs first anyway.
  bool awaiting_key = false;
};

class H264Feeds {
 public:
  H264Feeds() : feeds_("h264 feeds") {}

  void register_feed(std::string_view source_id, std::string_view device_name);
  void set_config(std::string_view source_id, Bytes config);
  void push_frame(std::string_view source_id, Bytes access_unit, bool key);
  void remove(std::string_view source_id);
  std::vector<H264FeedChunk> take(std::string_view source_id);

  // Once this many chunks are pending, only the newest key frame and what
  // follows it stay.
  static constexpr size_t TRIM_FROM_CHUNKS = 61;
  // A phone that sends no key frame would otherwise grow the queue without
  // bound while nobody takes.
  static constexpr size_t MAX_PENDING_BYTES = 32 * 1024 * 1024;

 private:
  H264Feed& feed(std::map<std::string, H264Feed, std::less<>>& map, std::string_view source_id);
  base::Mutex<std::map<std::string, H264Feed, std::less<>>> feeds_;
};

// The process's feeds, made on first use.
H264Feeds& h264_feeds();

void h264_feed_register(std::string_view source_id, std::string_view device_name);
void h264_feed_set_config(std::string_view source_id, Bytes config);
void h264_feed_push_frame(std::string_view source_id, Bytes access_unit, bool key);
void h264_feed_remove(std::string_view source_id);
std::vector<H264FeedChunk> h264_feed_take(std::string_view source_id);

// Per chunk: 32-bit big-endian length, a flag byte (bit 0 key frame, bit 1
// decoder configuration), the bytes.
Bytes pack_h264_feed_chunks(const std::vector<H264FeedChunk>& chunks);

}  // namespace vantora::broadcast
