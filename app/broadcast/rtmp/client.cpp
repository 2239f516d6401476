/*
 * Drives the client side of an RTMP publishing session without doing any network I/O: callers pass
 * received bytes to handle_input and send the packets it returns, in order. The steps are
 * request_connection, the server's _result, request_publishing, a createStream reply that triggers
 * the publish command, and an onStatus that opens the way for metadata and media. pending_ ties
 * replies to requests by transaction number, while connected_, stream_id_ and publishing_ record
 * how far the session has come. Outbound messages are cut at out_chunk_size_, which changes once
 * the connection is accepted.
 */
#include "app/broadcast/rtmp/client.h"

#include <fmt/format.h>

namespace vantora::broadcast_rtmp {
namespace {

// Chunk streams of our messages. 7 is left to the hand-built key commands.
constexpr uint8_t CS_CONTROL = 2;
constexpr uint8_t CS_COMMAND = 3;
constexpr uint8_t CS_AUDIO = 4;
// Used for the publish command and the metadata, both of which belong to the created message
// stream.
constexpr uint8_t CS_STREAM = 5;
constexpr uint8_t CS_VIDEO = 6;

constexpr uint16_t UC_PING_REQUEST = 6;
constexpr uint16_t UC_PING_RESPONSE = 7;

std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Live leaves the switch and shares the final return, so a value outside the enum also reads as
// "live".
const char* mode_name(PublishMode m) {
  switch (m) {
    case PublishMode::Record: return "record";
    case PublishMode::Append: return "append";
    case PublishMode::Live: break;
  }
  return "live";
}

// The info object of _error / onStatus: the first object after the command object.
const Amf0Object* info_of(const std::vector<Amf0Value>& values) {
  // Values 0 to 2 are the name, the transaction and the command object, so the search starts at 3
  // and skips values that are not objects.
  for (size_t i = 3; i < values.size(); ++i)
    if (auto* o = values[i].object()) return o;
  return nullptr;
}

// A missing object, a missing key and a value that is not a string all give an empty string, so
// callers need one test for a fallback.
std::string info_text(const Amf0Object* info, std::string_view key) {
  if (!info) return {};
  if (auto* v = info->find(key); v && v->string()) return *v->string();
  return {};
}

const char* kind_name(ClientEventKind k) {
  switch (k) {
    case ClientEventKind::ConnectionAccepted: return "ConnectionAccepted";
    case ClientEventKind::ConnectionRejected: return "ConnectionRejected";
    case ClientEventKind::PlaybackAccepted: return "PlaybackAccepted";
    case ClientEventKind::PublishAccepted: return "PublishAccepted";
    case ClientEventKind::StreamMetadataReceived: return "StreamMetadataReceived";
    case ClientEventKind::VideoDataReceived: return "VideoDataReceived";
    case ClientEventKind::AudioDataReceived: return "AudioDataReceived";
    case ClientEventKind::UnhandleableAmf0Command: return "UnhandleableAmf0Command";
    case ClientEventKind::UnmatchedTransactionResult: return "UnmatchedTransactionResult";
    case ClientEventKind::UnhandledStatusCode: return "UnhandledStatusCode";
    case ClientEventKind::AcknowledgementReceived: return "AcknowledgementReceived";
    case ClientEventKind::PingResponseReceived: return "PingResponseReceived";
  }
  return "Event";
}

ClientEvent event(ClientEventKind kind, std::string text = {}) {
  ClientEvent e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// An event that carries a whole command: name, transaction, object, values.
ClientEvent command_event(ClientEventKind kind, const std::string& name, double txn, std::vector<Amf0Value> values) {
  // The name may point into values, so it is copied here before elements are moved out. Moving the
  // vector into the parameter keeps its elements in place, which keeps that reference valid.
  ClientEvent e = event(kind, name);
  e.transaction_id = txn;
  if (values.size() > 2) e.command_object = std::move(values[2]);
  if (values.size() > 3) e.values.assign(std::make_move_iterator(values.begin() + 3), std::make_move_iterator(values.end()));
  return e;
}

}  // namespace

// Sets no data rates, so publish_metadata leaves those two keys out unless the caller fills them
// in.
StreamMetadata publishing_metadata(uint32_t width, uint32_t height) {
  StreamMetadata m;
  m.width = width;
  m.height = height;
  m.video_codec_id = 7;
  m.frame_rate = 30;
  m.audio_codec_id = 10;
  m.audio_sample_rate = 48000;
  m.audio_channels = 1;
  m.stereo = false;
  m.encoder = "Vantora";
  return m;
}

// Details are joined in brackets after the kind, and the brackets are dropped when there are none:
// PublishAccepted stands alone, while an acknowledgement of 5000 reads
// AcknowledgementReceived(5000).
std::string ClientEvent::render() const {
  std::string out = kind_name(kind);
  std::vector<std::string> parts;
  if (!text.empty()) parts.push_back(fmt::format("\"{}\"", text));
  // These are the two kinds built by command_event, so just they have a transaction and a command
  // object to show.
  if (kind == ClientEventKind::UnhandleableAmf0Command || kind == ClientEventKind::UnmatchedTransactionResult) {
    parts.push_back(fmt::format("txn {}", Amf0Value(transaction_id).render()));
    parts.push_back(command_object.render());
    for (const auto& v : values) parts.push_back(v.render());
  }
  if (kind == ClientEventKind::AcknowledgementReceived || kind == ClientEventKind::PingResponseReceived)
    parts.push_back(std::to_string(number));
  if (parts.empty()) return out;
  out += "(";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + ")";
}

// Checks the settings before a session exists, so the later connection reply can announce them
// without checking again. The result list starts empty because nothing is sent until
// request_connection.
Result<std::pair<ClientSession, std::vector<ClientResult>>> ClientSession::create(ClientConfig config) {
  if (config.chunk_size == 0 || config.chunk_size > MAX_CHUNK_SIZE)
    return fail(AppError::msg(fmt::format("bad chunk size {}", config.chunk_size)));
  if (config.window_ack_size == 0) return fail(AppError::msg("the acknowledgement window must not be 0"));
  return std::pair<ClientSession, std::vector<ClientResult>>(ClientSession(std::move(config)), {});
}

// Commands carry timestamp 0. The chunk size is read when the packet is built, so packets must be
// sent in the order they were made around a chunk size change.
OutboundPacket ClientSession::command(uint8_t chunk_stream, uint32_t stream_id, std::vector<Amf0Value> values) const {
  OutboundPacket p;
  write_message(p.bytes, chunk_stream, 0, MSG_AMF0_COMMAND, stream_id, amf0_encode(values), out_chunk_size_);
  return p;
}

OutboundPacket ClientSession::control(uint8_t type, std::vector<uint8_t> body) const {
  OutboundPacket p;
  write_message(p.bytes, CS_CONTROL, 0, type, 0, body, out_chunk_size_);
  return p;
}

Result<ClientResult> ClientSession::request_connection(std::string_view app) {
  // A rejection does not clear this flag, so another attempt needs a new session.
  if (connect_requested_) return fail(AppError::msg("the connection was already requested"));
  connect_requested_ = true;
  const double txn = next_transaction_++;
  // Recorded under the number sent in the command, because the reply names just that number and
  // not the command it answers.
  pending_[txn] = Pending::Connect;
  Amf0Object props;
  props.members = {{"app", std::string(app)},
                   {"flashVer", config_.flash_version},
                   {"tcUrl", config_.tc_url},
                   {"objectEncoding", 0.0}};
  return command(CS_COMMAND, 0, {"connect", txn, std::move(props)});
}

// Starts publishing by asking for a message stream. The key and mode are kept because the publish
// command needs the stream id from the server's reply; on_command sends it then.
Result<ClientResult> ClientSession::request_publishing(std::string_view stream_key, PublishMode mode) {
  if (!connected_) return fail(AppError::msg("publishing needs an accepted connection"));
  // The stored key doubles as the mark that publishing was requested, so even an empty key counts
  // as a request.
  if (publish_key_) return fail(AppError::msg("publishing was already requested"));
  publish_key_ = std::string(stream_key);
  publish_mode_ = mode;
  const double txn = next_transaction_++;
  pending_[txn] = Pending::CreateStream;
  return command(CS_COMMAND, 0, {"createStream", txn, Amf0Value()});
}

Result<ClientResult> ClientSession::publish_metadata(const StreamMetadata& m) {
  if (!publishing_) return fail(AppError::msg("metadata can only be sent while publishing"));
  Amf0Object props;
  props.ecma = true;
  auto add = [&](const char* key, const auto& value) {
    // Tests whether the value is present, not what it holds: a stereo of false is sent, while an
    // unset rate is left out.
    if (value) props.members.emplace_back(key, Amf0Value(*value));
  };
  add("width", m.width);
  add("height", m.height);
  add("videocodecid", m.video_codec_id);
  add("videodatarate", m.video_data_rate);
  add("framerate", m.frame_rate);
  add("audiocodecid", m.audio_codec_id);
  add("audiodatarate", m.audio_data_rate);
  add("audiosamplerate", m.audio_sample_rate);
  add("audiochannels", m.audio_channels);
  add("stereo", m.stereo);
  add("encoder", m.encoder);
  const std::vector<Amf0Value> values{"@setDataFrame", "onMetaData", std::move(props)};
  OutboundPacket p;
  // The stream id is present here, because publishing_ is set only after on_command has stored
  // one.
  write_message(p.bytes, CS_STREAM, 0, MSG_AMF0_DATA, *stream_id_, amf0_encode(values), out_chunk_size_);
  return p;
}

Result<ClientResult> ClientSession::publish_media(uint8_t type, uint8_t chunk_stream, std::span<const uint8_t> payload,
                                                  uint32_t timestamp_ms) {
  if (!publishing_) return fail(AppError::msg("media can only be sent while publishing"));
  // The header's length field has 24 bits, so 16,777,215 bytes is the largest body it can
  // describe. A longer one would be announced with a wrong length and the server would lose its
  // place.
  if (payload.size() > 0xFFFFFF) return fail(AppError::msg("a media message is larger than RTMP can carry"));
  OutboundPacket p;
  // From 16,777,215 ms, about 4 hours 39 minutes, write_message switches to extended timestamps,
  // so long broadcasts need no handling here.
  write_message(p.bytes, chunk_stream, timestamp_ms, type, *stream_id_, payload, out_chunk_size_);
  return p;
}

Result<ClientResult> ClientSession::publish_video_data(std::span<const uint8_t> payload, uint32_t timestamp_ms, bool) {
  return publish_media(MSG_VIDEO, CS_VIDEO, payload, timestamp_ms);
}

Result<ClientResult> ClientSession::publish_audio_data(std::span<const uint8_t> payload, uint32_t timestamp_ms, bool) {
  return publish_media(MSG_AUDIO, CS_AUDIO, payload, timestamp_ms);
}

// Turns received bytes into events for the caller and packets to send, in the order the messages
// came. If a message fails, the call returns the error and the results gathered before it are
// dropped, though session state they changed stays changed.
Result<std::vector<ClientResult>> ClientSession::handle_input(std::span<const uint8_t> bytes) {
  std::vector<ClientResult> out;
  auto messages = TRY(reader_.feed(bytes));
  bytes_received_ += bytes.size();
  for (auto& m : messages) TRY(on_message(std::move(m), out));
  // Acknowledge once the server's window is used up, as it asked.
  if (server_window_ > 0 && bytes_received_ - acked_at_ >= server_window_) {
    // The next window counts from this total, not from a multiple of the window. With a window of
    // 2500 and input in steps of 1000, acknowledgements go out at 3000 and 6000.
    acked_at_ = bytes_received_;
    // The field is 32 bits wide, so the running total wraps there while the comparison above uses
    // the full count.
    out.push_back(control(MSG_ACK, be32(static_cast<uint32_t>(bytes_received_))));
  }
  return out;
}

Result<void> ClientSession::on_message(RtmpMessage m, std::vector<ClientResult>& out) {
  switch (m.type) {
    case MSG_SET_CHUNK_SIZE:
    case MSG_ABORT:
    case MSG_SET_PEER_BANDWIDTH:
      return {};  // the chunk reader applied the first two already
    case MSG_WINDOW_ACK_SIZE:
      if (m.body.size() < 4) return fail(AppError::msg("window acknowledgement size message cut short"));
      // Takes effect for the check at the end of the same handle_input call. A size of 0 turns
      // acknowledgements off.
      server_window_ = read_be32(m.body.data());
      return {};
    case MSG_ACK: {
      if (m.body.size() < 4) return fail(AppError::msg("acknowledgement cut short"));
      ClientEvent e = event(ClientEventKind::AcknowledgementReceived);
      e.number = read_be32(m.body.data());
      out.push_back(std::move(e));
      return {};
    }
    case MSG_USER_CONTROL: {
      if (m.body.size() < 2) return fail(AppError::msg("user control message cut short"));
      const uint16_t kind = static_cast<uint16_t>(m.body[0] << 8 | m.body[1]);
      if (kind == UC_PING_REQUEST || kind == UC_PING_RESPONSE) {
        // Two bytes of kind and four of timestamp.
        if (m.body.size() < 6) return fail(AppError::msg("ping cut short"));
        const uint32_t stamp = read_be32(m.body.data() + 2);
        if (kind == UC_PING_REQUEST) {
          // The answer echoes the timestamp of the request. The leading 0 is the high byte of the
          // 16-bit kind.
          std::vector<uint8_t> body{0, UC_PING_RESPONSE};
          auto t = be32(stamp);
          body.insert(body.end(), t.begin(), t.end());
          out.push_back(control(MSG_USER_CONTROL, std::move(body)));
        } else {
          ClientEvent e = event(ClientEventKind::PingResponseReceived);
          e.number = stamp;
          out.push_back(std::move(e));
        }
      }
      return {};  // stream begin, buffer notices and the like need nothing
    }
    case MSG_AMF0_COMMAND:
      return on_command(std::move(m), out);
    case MSG_AMF0_DATA: {
      auto values = amf0_decode_all(m.body);
      // Null when decoding failed, the list is empty or the first value is not a string. Data that
      // cannot be read is therefore handed on as an unhandled message and does not end the call
      // with an error, unlike a bad command.
      const std::string* name = values && !values->empty() ? (*values)[0].string() : nullptr;
      if (name && (*name == "onMetaData" || *name == "@setDataFrame")) {
        ClientEvent e = event(ClientEventKind::StreamMetadataReceived);
        e.values = std::move(*values);
        out.push_back(std::move(e));
      } else {
        out.push_back(UnhandleableMessage{std::move(m)});
      }
      return {};
    }
    case MSG_VIDEO:
      out.push_back(event(ClientEventKind::VideoDataReceived));
      return {};
    case MSG_AUDIO:
      out.push_back(event(ClientEventKind::AudioDataReceived));
      return {};
    default:
      out.push_back(UnhandleableMessage{std::move(m)});
      return {};
  }
}

// Handles replies to our own requests, then status notices, and passes other commands on as
// events. The name, transaction and info pointers refer into values, so values must stay alive and
// unmoved while they are in use.
Result<void> ClientSession::on_command(RtmpMessage m, std::vector<ClientResult>& out) {
  auto decoded = amf0_decode_all(m.body);
  if (!decoded) return fail(AppError::msg("bad command from the server: " + decoded.error().message));
  std::vector<Amf0Value> values = std::move(*decoded);
  const std::string* name = values.empty() ? nullptr : values[0].string();
  const double* txn = values.size() > 1 ? values[1].number() : nullptr;
  if (!name || !txn) {
    out.push_back(UnhandleableMessage{std::move(m)});
    return {};
  }
  const Amf0Object* info = info_of(values);

  if (*name == "_result" || *name == "_error") {
    const bool ok = *name == "_result";
    // The key is a double matched exactly, which works because the server repeats the whole number
    // it was sent.
    auto it = pending_.find(*txn);
    if (it == pending_.end()) {
      out.push_back(command_event(ClientEventKind::UnmatchedTransactionResult, *name, *txn, std::move(values)));
      return {};
    }
    // Copied before the erase, which invalidates the iterator. Once erased, a second reply with
    // the same number is reported as unmatched.
    const Pending what = it->second;
    pending_.erase(it);
    if (what == Pending::Connect) {
      if (!ok) {
        // The description is preferred as the reason, with the code as fallback; with neither, the
        // event has no text.
        std::string why = info_text(info, "description");
        if (why.empty()) why = info_text(info, "code");
        out.push_back(event(ClientEventKind::ConnectionRejected, why));
        return {};
      }
      connected_ = true;
      out.push_back(control(MSG_WINDOW_ACK_SIZE, be32(config_.window_ack_size)));
      out.push_back(event(ClientEventKind::ConnectionAccepted));
      // Built while out_chunk_size_ still has its old value, since the server applies the new size
      // to the chunks after this message. Moving the assignment below above this line would break
      // that order for a body longer than a chunk.
      out.push_back(control(MSG_SET_CHUNK_SIZE, be32(config_.chunk_size)));
      out_chunk_size_ = config_.chunk_size;
      return {};
    }
    // createStream
    const double* id = values.size() > 3 ? values[3].number() : nullptr;
    // Written so that a NaN id is refused too: it fails every comparison.
    if (!ok || !id || !(*id >= 0 && *id <= 0xFFFFFFFF)) {
      std::string code = info_text(info, "code");
      // The fallback also covers a _result whose id is missing, negative or too large, since such
      // a reply need not carry a code.
      out.push_back(event(ClientEventKind::UnhandledStatusCode, code.empty() ? "NetStream.CreateStream.Failed" : code));
      return {};
    }
    // The range check comes first because converting a double outside the range of uint32_t is
    // undefined. A fraction is cut off, so 1.5 becomes 1.
    stream_id_ = static_cast<uint32_t>(*id);
    // This number is not added to pending_: acceptance is read from onStatus, and a _result for it
    // would be reported as unmatched.
    const double publish_txn = next_transaction_++;
    // The key is present because request_publishing stores it before it records the CreateStream
    // request answered here.
    out.push_back(command(CS_STREAM, *stream_id_, {"publish", publish_txn, Amf0Value(), *publish_key_,
                                                   mode_name(publish_mode_)}));
    return {};
  }
  if (*name == "onStatus") {
    const std::string code = info_text(info, "code");
    // Start counts once and only after a stream id is known. A repeated one, or one ahead of the
    // createStream reply, ends up as UnhandledStatusCode.
    if (code == "NetStream.Publish.Start" && stream_id_ && !publishing_) {
      publishing_ = true;
      out.push_back(event(ClientEventKind::PublishAccepted));
    } else if (code == "NetStream.Play.Start") {
      out.push_back(event(ClientEventKind::PlaybackAccepted));
    } else {
      // A notice with no info object or no code arrives here with empty text.
      out.push_back(event(ClientEventKind::UnhandledStatusCode, code));
    }
    return {};
  }
  out.push_back(command_event(ClientEventKind::UnhandleableAmf0Command, *name, *txn, std::move(values)));
  return {};
}

}  // namespace vantora::broadcast_rtmp
