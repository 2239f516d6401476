#pragma once
// Names shared by the web-process extension and the view side for commands
// with a raw body sent as a message of the web process (see byte_calls.cpp).
namespace vantora::webext {

// The window property the bridge script takes the sending function from.
inline constexpr const char* BYTE_CALL_GLOBAL = "__VANTORA_BYTES__";
// The message's name; its value is (path, headers as JSON, bytes, slot,
// size): the body is the bytes, or with a slot above 0 the first `size`
// bytes of that slot (counted from 1) of the page's shared area. The
// reply's value is (status, content type, bytes), as an answer on the ipc
// scheme would be.
inline constexpr const char* BYTE_CALL_MESSAGE = "vantora-bytes";
// A page's shared area for large bodies: a sealed memory file (it can
// neither shrink nor grow) with the message, its value (slot size, slots);
// the reply's value (accepted).
inline constexpr const char* BYTE_AREA_MESSAGE = "vantora-bytes-area";
// Bodies from this size on go through the area; their slot is a whole
// number of these.
inline constexpr unsigned long BYTE_AREA_FROM = 1ul << 20;
inline constexpr unsigned BYTE_AREA_SLOTS = 3;
inline constexpr unsigned long BYTE_AREA_MAX_SLOT = 64ul << 20;

}  // namespace vantora::webext
