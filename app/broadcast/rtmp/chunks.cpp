/*
 * Writes outbound messages as RTMP chunks and rebuilds inbound messages from whatever slices of
 * the byte stream arrive. feed queues bytes in pending_ and calls parse_chunk until it answers 0,
 * meaning the next chunk is incomplete. parse_chunk works on a copy of the stream's header and
 * changes streams_ once the whole chunk is present, so the same bytes can be parsed again later. A
 * finished message goes through apply_control before the next chunk is cut, because it may change
 * chunk_size_. Any error sets broken_, and later calls to feed fail.
 */
#include "app/broadcast/rtmp/chunks.h"

#include <algorithm>
#include <fmt/format.h>

namespace vantora::broadcast_rtmp {
namespace {

constexpr uint32_t EXTENDED = 0xFFFFFF;

void put_u24(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
uint32_t u24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t u32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

}  // namespace

void write_message(std::vector<uint8_t>& out, uint8_t chunk_stream, uint32_t timestamp, uint8_t type,
                   uint32_t stream_id, std::span<const uint8_t> body, size_t chunk_size) {
  if (chunk_size == 0) chunk_size = 128;
  // The value 0xFFFFFF itself must also go extended, since a reader takes it in the 24-bit field
  // as the marker for a 32-bit timestamp.
  const bool extended = timestamp >= EXTENDED;
  // An upper bound: 12 header bytes plus 4 of extended timestamp, then at most 5 bytes for each
  // continuation (1 header byte and 4 timestamp bytes).
  out.reserve(out.size() + 16 + body.size() + (body.size() / chunk_size + 1) * 5);
  out.push_back(chunk_stream & 0x3F);
  put_u24(out, extended ? EXTENDED : timestamp);
  put_u24(out, static_cast<uint32_t>(body.size()));
  out.push_back(type);
  // The message stream id is the one little-endian field of the header.
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(stream_id >> s));
  if (extended) put_u32(out, timestamp);
  // With a chunk size of 128, a 300-byte body goes out as 128, 128 and 44 bytes with two
  // continuation headers between them. An empty body leaves just the header.
  for (size_t at = 0; at < body.size(); at += chunk_size) {
    if (at > 0) {
      out.push_back(0xC0 | (chunk_stream & 0x3F));
      if (extended) put_u32(out, timestamp);
    }
    const size_t n = std::min(chunk_size, body.size() - at);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
               body.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
}

size_t ChunkReader::held_bytes() const { return pending_.size() + partial_bytes_; }

Result<std::vector<RtmpMessage>> ChunkReader::feed(std::span<const uint8_t> bytes) {
  if (broken_) return fail(AppError::msg("the chunk stream is broken"));
  std::vector<RtmpMessage> done;
  // Checked before copying, with room for one largest chunk above the limit, because parsing may
  // complete messages and release their bytes. The strict limit is applied after parsing.
  if (held_bytes() + bytes.size() > MAX_HELD_BYTES + MAX_CHUNK_SIZE) {
    broken_ = true;
    return fail(AppError::msg("the server sent more than the client holds"));
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < pending_.size()) {
    auto used = parse_chunk(at, done);
    if (!used) {
      broken_ = true;
      return fail(used.error());
    }
    if (*used == 0) break;
    at += *used;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  if (held_bytes() > MAX_HELD_BYTES) {
    broken_ = true;
    return fail(AppError::msg("the server's messages are larger than the client holds"));
  }
  return done;
}

Result<size_t> ChunkReader::parse_chunk(size_t at, std::vector<RtmpMessage>& done) {
  const uint8_t* p = pending_.data() + at;
  const size_t avail = pending_.size() - at;
  size_t n = 1;
  if (avail < 1) return 0;
  const uint8_t fmt = p[0] >> 6;
  uint32_t csid = p[0] & 0x3F;
  if (csid == 0) {
    if (avail < 2) return 0;
    csid = 64 + p[1];
    n = 2;
  } else if (csid == 1) {
    if (avail < 3) return 0;
    // The third byte is the high one: bytes 1 and 2 give 64 + 1 + 512 = 577.
    csid = 64 + p[1] + 256u * p[2];
    n = 3;
  }
  static constexpr size_t HEADER_SIZES[4] = {11, 7, 3, 0};
  const size_t header = HEADER_SIZES[fmt];
  if (avail < n + header) return 0;

  auto found = streams_.find(csid);
  const Stream* old = found == streams_.end() ? nullptr : &found->second;
  if (fmt != 0 && (!old || !old->has_header))
    return fail(AppError::msg(fmt::format("chunk stream {} continues a message it never began", csid)));
  if (!old && streams_.size() >= MAX_CHUNK_STREAMS) return fail(AppError::msg("the server uses too many chunk streams"));
  const bool in_message = old && old->in_message;
  if (fmt != 3 && in_message)
    return fail(AppError::msg(fmt::format("chunk stream {} starts a message inside another", csid)));

  // The header as it stands after this chunk, worked out before anything
  // changes, so a chunk that is not all here yet leaves the state alone.
  Stream h = old ? Stream{old->has_header, old->extended, old->timestamp, old->delta, old->length, old->type,
                          old->stream_id, old->in_message, {}}
                 : Stream{};
  const uint8_t* f = p + n;
  uint32_t stamp = 0;
  if (fmt <= 2) {
    stamp = u24(f);
    h.extended = stamp == EXTENDED;
  }
  if (fmt <= 1) {
    h.length = u24(f + 3);
    h.type = f[6];
  }
  if (fmt == 0) h.stream_id = uint32_t{f[7]} | uint32_t{f[8]} << 8 | uint32_t{f[9]} << 16 | uint32_t{f[10]} << 24;
  n += header;
  // Format 3 has no timestamp field of its own, so it relies on the flag inherited from the
  // stream's last header to know that 4 more bytes precede the body.
  if (h.extended) {
    if (avail < n + 4) return 0;
    stamp = u32(p + n);
    n += 4;
  }
  // Continuation chunks must not move the clock, or a message cut into three would add its delta
  // three times.
  if (!in_message) {
    if (fmt == 0) {
      h.timestamp = stamp;
      h.delta = 0;
    } else if (fmt == 3) {
      h.timestamp += h.delta;
    } else {
      h.delta = stamp;
      h.timestamp += stamp;
    }
  }
  const size_t have = in_message ? old->partial.size() : 0;
  // No underflow here: a stream stays in_message just while its partial is shorter than its
  // length, and a continuation cannot change that length.
  const size_t take = std::min<size_t>(chunk_size_, h.length - have);
  if (avail < n + take) return 0;
  if (!in_message && h.length > take) {
    size_t partials = 0;
    for (const auto& [_, st] : streams_) partials += st.in_message;
    if (partials >= MAX_PARTIAL_MESSAGES) return fail(AppError::msg("the server interleaves too many messages"));
  }

  Stream& s = streams_[csid];
  // Taken out first, because h carries an empty partial and the assignment below would discard the
  // bytes received so far.
  std::vector<uint8_t> partial = std::move(s.partial);
  s = std::move(h);
  s.has_header = true;
  partial.insert(partial.end(), p + n, p + n + take);
  partial_bytes_ += take;
  n += take;
  if (partial.size() < s.length) {
    s.in_message = true;
    s.partial = std::move(partial);
    return n;
  }
  partial_bytes_ -= partial.size();
  s.in_message = false;
  RtmpMessage m{csid, s.timestamp, s.type, s.stream_id, std::move(partial)};
  TRY(apply_control(m));
  done.push_back(std::move(m));
  return n;
}

Result<void> ChunkReader::apply_control(const RtmpMessage& m) {
  if (m.type == MSG_SET_CHUNK_SIZE) {
    if (m.body.size() < 4) return fail(AppError::msg("set chunk size message cut short"));
    const uint32_t size = u32(m.body.data()) & 0x7FFFFFFF;
    if (size == 0 || size > MAX_CHUNK_SIZE) return fail(AppError::msg(fmt::format("bad chunk size {}", size)));
    chunk_size_ = size;
  } else if (m.type == MSG_ABORT) {
    if (m.body.size() < 4) return fail(AppError::msg("abort message cut short"));
    // The abort body holds a chunk stream id. An unknown or idle id is ignored, and the stream
    // keeps its header, so later chunks may still build on it.
    auto it = streams_.find(u32(m.body.data()));
    if (it != streams_.end() && it->second.in_message) {
      partial_bytes_ -= it->second.partial.size();
      it->second.partial = {};
      it->second.in_message = false;
    }
  }
  return {};
}

}  // namespace vantora::broadcast_rtmp
