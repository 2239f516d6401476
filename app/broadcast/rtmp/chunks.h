#pragma once
// RTMP chunk streams: cutting an outbound message into chunks, and putting
// the server's chunks back together. The reader is bounded: at most
// MAX_PARTIAL_MESSAGES messages may be half received at once, and at most
// MAX_HELD_BYTES may wait in it, whatever the server sends.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "app/shell/error.h"

namespace vantora::broadcast_rtmp {

inline constexpr size_t MAX_PARTIAL_MESSAGES = 16;
inline constexpr size_t MAX_HELD_BYTES = 32u << 20;
inline constexpr size_t MAX_CHUNK_SIZE = 16u << 20;
inline constexpr size_t MAX_CHUNK_STREAMS = 256;

// Message types.
inline constexpr uint8_t MSG_SET_CHUNK_SIZE = 1;
inline constexpr uint8_t MSG_ABORT = 2;
inline constexpr uint8_t MSG_ACK = 3;
inline constexpr uint8_t MSG_USER_CONTROL = 4;
inline constexpr uint8_t MSG_WINDOW_ACK_SIZE = 5;
inline constexpr uint8_t MSG_SET_PEER_BANDWIDTH = 6;
inline constexpr uint8_t MSG_AUDIO = 8;
inline constexpr uint8_t MSG_VIDEO = 9;
inline constexpr uint8_t MSG_AMF3_DATA = 15;
inline constexpr uint8_t MSG_AMF3_COMMAND = 17;
inline constexpr uint8_t MSG_AMF0_DATA = 18;
inline constexpr uint8_t MSG_AMF0_COMMAND = 20;

struct RtmpMessage {
  uint32_t chunk_stream = 0;
  uint32_t timestamp = 0;
  uint8_t type = 0;
  uint32_t stream_id = 0;
  std::vector<uint8_t> body;
  bool operator==(const RtmpMessage&) const = default;
};

// Appends one whole message: a format-0 header, then format-3 continuation
// headers every `chunk_size` bytes of body (with the extended timestamp
// repeated when the timestamp needs one). chunk_stream is 2 to 63.
void write_message(std::vector<uint8_t>& out, uint8_t chunk_stream, uint32_t timestamp, uint8_t type,
                   uint32_t stream_id, std::span<const uint8_t> body, size_t chunk_size);

class ChunkReader {
 public:
  // Takes the next bytes from the server and answers every message they
  // complete, in order. A set-chunk-size or abort message takes effect at
  // once, for the chunks that follow it in the same bytes; both are answered
  // too. After an error the reader is unusable.
  Result<std::vector<RtmpMessage>> feed(std::span<const uint8_t> bytes);
  size_t chunk_size() const { return chunk_size_; }
  size_t held_bytes() const;

 private:
  struct Stream {
    bool has_header = false;
    bool extended = false;
    uint32_t timestamp = 0;
    uint32_t delta = 0;
    uint32_t length = 0;
    uint8_t type = 0;
    uint32_t stream_id = 0;
    bool in_message = false;
    std::vector<uint8_t> partial;
  };
  // Parses one chunk from pending_ at offset `at`; 0 when more bytes are needed.
  Result<size_t> parse_chunk(size_t at, std::vector<RtmpMessage>& done);
  Result<void> apply_control(const RtmpMessage& m);

  std::vector<uint8_t> pending_;
  std::map<uint32_t, Stream> streams_;
  size_t chunk_size_ = 128;
  size_t partial_bytes_ = 0;
  bool broken_ = false;
};

}  // namespace vantora::broadcast_rtmp
