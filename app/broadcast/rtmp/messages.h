#pragma once
// Small pieces the RTMP session shares: the operator's text for a server
// status code, the broadcast log line, and one AMF0 command message with its
// chunk headers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::broadcast_rtmp {

inline constexpr size_t RTMP_DEFAULT_CHUNK_SIZE = 128;

// What to tell the operator about an onStatus code; nothing when the code
// needs no word (a start, a reset, anything unknown).
std::optional<std::string> rtmp_status_message(std::string_view code);

// "<label>: <message>" under the target "broadcast"; an empty label is
// written as "Stream".
void log_stream_line(std::string_view label, std::string message, std::string_view level);
void log_stream_line_borrowed(std::string_view label, std::string_view message, std::string_view level);

// One complete RTMP message on chunk stream 7, message stream 0: the AMF0
// command `name` with the transaction id, a null command object and one
// string argument, cut into chunks of `chunk_size` bytes (the size last
// announced to the server; 0 is taken as the protocol's default).
std::vector<uint8_t> amf0_command_message(std::string_view name, double transaction_id, std::string_view argument,
                                          size_t chunk_size = RTMP_DEFAULT_CHUNK_SIZE);

}  // namespace vantora::broadcast_rtmp
