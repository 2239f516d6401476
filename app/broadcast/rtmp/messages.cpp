/*
 * Puts a server's status code into the operator's words, labels lines for the broadcast log and
 * encodes a one-argument AMF0 command as chunked bytes. The three jobs share no state. Status
 * codes are matched by substring against a table read from the top, so where a row stands matters
 * as much as its text.
 */
#include "app/broadcast/rtmp/messages.h"

#include <array>
#include <utility>

#include "app/broadcast/rtmp/amf0.h"
#include "app/broadcast/rtmp/chunks.h"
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

}  // namespace

std::optional<std::string> rtmp_status_message(std::string_view code) {
  for (const auto& row : STATUS_ROWS) {
    if (code.find(row.fragment) == std::string_view::npos) continue;
    // An empty answer ends the search: NetStream.Publish.Start.Failed stops at Publish.Start and
    // never reaches the row for Failed.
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
  // The order here is the order on the wire. For FCUnpublish the values take 14, 9, 1 and 3 bytes
  // plus the key, so a 102-character key gives 129 bytes, one more than a default chunk holds, and
  // costs one continuation byte.
  const Amf0Value values[] = {std::string(name), transaction_id, Amf0Value(), std::string(argument)};
  std::vector<uint8_t> out;
  write_message(out, COMMAND_CHUNK_STREAM, 0, MSG_AMF0_COMMAND, 0, amf0_encode(values),
                chunk_size == 0 ? RTMP_DEFAULT_CHUNK_SIZE : chunk_size);
  return out;
}

}  // namespace vantora::broadcast_rtmp
