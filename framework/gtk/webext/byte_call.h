#pragma once
// Names shared by the web-process extension and the view side for commands
// with a raw body sent as a message of the web process (see byte_calls.cpp).
namespace vantora::webext {

// The window property the bridge script takes the sending function from.
inline constexpr const char* BYTE_CALL_GLOBAL = "__VANTORA_BYTES__";
// The message's name; its value is (path, headers as JSON, bytes), the
// reply's (status, content type, bytes) as an answer on the ipc scheme.
inline constexpr const char* BYTE_CALL_MESSAGE = "vantora-bytes";

}  // namespace vantora::webext
