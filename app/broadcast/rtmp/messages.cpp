#include "app/broadcast/rtmp/messages.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "app/shell/log.h"

namespace vantora::broadcast_rtmp {
namespace {

struct StatusRow {
  std::string_view fragment;
  std::string_view answer;  // empty: say nothing
};

// The first fragment found in the code decides, so the order matters
// ("NetStream.Publish.Unauthorized.Error" is a refused key, not a rejection).
constexpr std::array<StatusRow, 13> STATUS_ROWS = {{
    {"Unpublish.Success", ""},
    {"Publish.Start", ""},
    {".Reset", ""},
    {"BadName",
     "the stream key is already in use \xE2\x80\x94 end the other broadcast, or wait ~a minute for the server to "
     "release it"},
    {"Denied", "the server refused this stream key"},
    {"Unauthorized", "the server refused this stream key"},
    {"Forbidden", "the server refused this stream key"},
    {"InvalidApp", "the server URL's application path is wrong \xE2\x80\x94 check the part after the host"},
    {"Rejected", "the server rejected the stream"},
    {"Failed", "the server rejected the stream"},
    {"Error", "the server rejected the stream"},
    {"Connect.Closed", "the server closed the stream"},
    {"Stream.Close", "the server closed the stream"},
}};

constexpr uint8_t COMMAND_CHUNK_STREAM = 7;
constexpr uint8_t AMF0_COMMAND_TYPE = 20;

void put_u16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_u24(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// AMF0 short strings carry a 16-bit length; a longer text is cut there
// rather than written with a length that lies about it.
void put_amf0_string(std::vector<uint8_t>& out, std::string_view s) {
  if (s.size() > 0xFFFF) s = s.substr(0, 0xFFFF);
  out.push_back(0x02);
  put_u16(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::optional<std::string> rtmp_status_message(std::string_view code) {
  for (const auto& row : STATUS_ROWS) {
    if (code.find(row.fragment) == std::string_view::npos) continue;
    if (row.answer.empty()) return std::nullopt;
    return std::string(row.answer);
  }
  return std::nullopt;
}

void log_stream_line(std::string_view label, std::string message, std::string_view level) {
  std::string line(label.empty() ? std::string_view("Stream") : label);
  line += ": ";
  line += message;
  write_diag_log("broadcast", std::move(line), level);
}

void log_stream_line_borrowed(std::string_view label, std::string_view message, std::string_view level) {
  log_stream_line(label, std::string(message), level);
}

std::vector<uint8_t> amf0_command_message(std::string_view name, double transaction_id, std::string_view argument,
                                          size_t chunk_size) {
  if (chunk_size == 0) chunk_size = RTMP_DEFAULT_CHUNK_SIZE;
  std::vector<uint8_t> body;
  body.reserve(name.size() + argument.size() + 16);
  put_amf0_string(body, name);
  body.push_back(0x00);
  const uint64_t bits = std::bit_cast<uint64_t>(transaction_id);
  for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(bits >> shift));
  body.push_back(0x05);
  put_amf0_string(body, argument);

  std::vector<uint8_t> out;
  out.reserve(12 + body.size() + body.size() / chunk_size + 1);
  out.push_back(COMMAND_CHUNK_STREAM);  // format 0
  put_u24(out, 0);                      // timestamp
  put_u24(out, body.size());
  out.push_back(AMF0_COMMAND_TYPE);
  out.insert(out.end(), 4, 0);  // message stream 0
  for (size_t at = 0; at < body.size(); at += chunk_size) {
    if (at > 0) out.push_back(0xC0 | COMMAND_CHUNK_STREAM);  // format 3
    const size_t n = std::min(chunk_size, body.size() - at);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
               body.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

}  // namespace vantora::broadcast_rtmp
