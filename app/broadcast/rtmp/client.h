#pragma once
// An RTMP client session for publishing, without I/O: bytes from the server
// go in, and out come results — packets to write, events, and messages it
// cannot handle — so one client serves plain TCP and TLS alike and tests
// drive it byte for byte. It connects to an application, creates a stream,
// publishes it "live", sends the metadata and the video and audio messages,
// answers pings and acknowledges what it received.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/broadcast/rtmp/amf0.h"
#include "app/broadcast/rtmp/chunks.h"
#include "app/shell/error.h"

namespace vantora::broadcast_rtmp {

struct ClientConfig {
  std::string flash_version = "WIN 23,0,0,207";
  uint32_t playback_buffer_ms = 2000;
  uint32_t window_ack_size = 2'500'000;
  uint32_t chunk_size = 4096;  // announced once the server accepts the connection
  std::string tc_url;
};

enum class ClientEventKind {
  ConnectionAccepted,
  ConnectionRejected,          // text: the server's description
  PlaybackAccepted,
  PublishAccepted,
  StreamMetadataReceived,
  VideoDataReceived,
  AudioDataReceived,
  UnhandleableAmf0Command,     // text: the command name
  UnmatchedTransactionResult,  // a result for a transaction we did not start
  UnhandledStatusCode,         // text: the code
  AcknowledgementReceived,     // number: the sequence number
  PingResponseReceived,        // number: the time echoed
};

struct ClientEvent {
  ClientEventKind kind = ClientEventKind::ConnectionAccepted;
  std::string text;
  double transaction_id = 0;
  Amf0Value command_object;
  std::vector<Amf0Value> values;
  uint32_t number = 0;
  // "PublishAccepted", "UnmatchedTransactionResult(txn 20: null, ...)", ...
  std::string render() const;
};

struct OutboundPacket {
  std::vector<uint8_t> bytes;
};
struct UnhandleableMessage {
  RtmpMessage message;
};
using ClientResult = std::variant<OutboundPacket, ClientEvent, UnhandleableMessage>;

enum class PublishMode { Live, Record, Append };

// Properties of onMetaData; the ones left unset are not sent.
struct StreamMetadata {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> video_codec_id;
  std::optional<double> video_data_rate;
  std::optional<double> frame_rate;
  std::optional<double> audio_codec_id;
  std::optional<double> audio_data_rate;
  std::optional<double> audio_sample_rate;
  std::optional<double> audio_channels;
  std::optional<bool> stereo;
  std::optional<std::string> encoder;
};

// What a publisher sends: the picture's size, H.264 (7) at 30 frames a
// second, mono AAC (10) at 48 kHz, encoder "Vantora"; no data rates.
StreamMetadata publishing_metadata(uint32_t width, uint32_t height);

class ClientSession {
 public:
  // The session and its first results (none at present: the connect
  // request starts the conversation).
  static Result<std::pair<ClientSession, std::vector<ClientResult>>> create(ClientConfig config);

  Result<std::vector<ClientResult>> handle_input(std::span<const uint8_t> bytes);
  Result<ClientResult> request_connection(std::string_view app);
  // createStream now; publish once the server answers it.
  Result<ClientResult> request_publishing(std::string_view stream_key, PublishMode mode);
  Result<ClientResult> publish_metadata(const StreamMetadata& metadata);
  // The payload is sent as it is (FLV tag body); droppable is advisory.
  Result<ClientResult> publish_video_data(std::span<const uint8_t> payload, uint32_t timestamp_ms, bool droppable);
  Result<ClientResult> publish_audio_data(std::span<const uint8_t> payload, uint32_t timestamp_ms, bool droppable);

  size_t outbound_chunk_size() const { return out_chunk_size_; }
  // What the server's unfinished chunks and messages hold here now.
  size_t held_bytes() const { return reader_.held_bytes(); }

 private:
  explicit ClientSession(ClientConfig config) : config_(std::move(config)) {}
  enum class Pending { Connect, CreateStream };

  OutboundPacket command(uint8_t chunk_stream, uint32_t stream_id, std::vector<Amf0Value> values) const;
  OutboundPacket control(uint8_t type, std::vector<uint8_t> body) const;
  Result<void> on_message(RtmpMessage m, std::vector<ClientResult>& out);
  Result<void> on_command(RtmpMessage m, std::vector<ClientResult>& out);
  Result<ClientResult> publish_media(uint8_t type, uint8_t chunk_stream, std::span<const uint8_t> payload,
                                     uint32_t timestamp_ms);

  ClientConfig config_;
  ChunkReader reader_;
  size_t out_chunk_size_ = 128;
  double next_transaction_ = 1;
  std::map<double, Pending> pending_;
  bool connect_requested_ = false;
  bool connected_ = false;
  std::optional<std::string> publish_key_;
  PublishMode publish_mode_ = PublishMode::Live;
  std::optional<uint32_t> stream_id_;
  bool publishing_ = false;
  uint64_t bytes_received_ = 0;
  uint64_t acked_at_ = 0;
  uint32_t server_window_ = 0;
};

}  // namespace vantora::broadcast_rtmp
