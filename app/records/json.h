#pragma once
// The JSON core: one value type (nlohmann::json, whose objects keep their keys
// in ascending byte order), our own strict reader with exact error texts and
// positions, and our own writers with the number and escape rules the front
// end and the stored files depend on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantora::records {

using Json = nlohmann::json;
// Objects in insertion order, for answers built by hand in a fixed key order.
using OrderedJson = nlohmann::ordered_json;

// Nesting depth at which the reader gives up with "recursion limit exceeded":
// 127 nested arrays/objects read, the 128th is refused.
inline constexpr int JSON_RECURSION_LIMIT = 128;

// A syntax (or record) error of text reading. `message` is the bare text
// ("expected `,` or `]`"); line counts from 1, column is the number of bytes
// read on that line when reading stopped.
struct JsonError {
  std::string message;
  size_t line = 0;
  size_t column = 0;
  // "<message> at line <line> column <column>"
  std::string text() const;
  bool operator==(const JsonError&) const = default;
};

// Reads one JSON value; only whitespace (space, tab, CR, LF) may follow it.
// Numbers keep three kinds: non-negative integers fitting 64 unsigned bits
// (number_unsigned), negative integers fitting 64 signed bits
// (number_integer), everything else as a double (number_float; "-0" is the
// float -0.0). A key repeated inside one object keeps the later value.
// Strings must be valid UTF-8; \u escapes must pair surrogates.
std::expected<Json, JsonError> parse_json(std::string_view text);

// Where each value of a text lies, kept only when records are read straight
// from text (their errors carry positions and see repeated keys).
struct JsonSpan;
struct JsonMemberSpan {
  std::string key;
  size_t key_end = 0;  // offset just past the key's closing quote
  std::unique_ptr<JsonSpan> value;
  // The value of this occurrence when a later occurrence of the same key
  // replaced it in the parsed object.
  std::unique_ptr<Json> shadowed;
};
struct JsonSpan {
  size_t start = 0;  // offset of the value's first byte
  size_t end = 0;    // offset just past its last byte
  std::vector<JsonSpan> items;             // arrays
  std::vector<JsonMemberSpan> members;     // objects, in text order
};
std::expected<Json, JsonError> parse_json_spanned(std::string_view text, JsonSpan& spans);

// Line/column of a byte offset in `text`, as the reader reports positions.
JsonError error_at(std::string_view text, size_t offset, std::string message);

// Compact text: no whitespace between tokens; objects in key (byte) order.
std::string write_json(const Json& value);
void write_json_to(const Json& value, std::string& out);
// The same rules; objects in their insertion order.
std::string write_json(const OrderedJson& value);
void write_json_to(const OrderedJson& value, std::string& out);

// Indented text: two spaces per level, one member or element per line, ": "
// after keys, "{}" and "[]" for empty containers, no trailing newline.
std::string write_json_pretty(const Json& value);

// Indents compact JSON text as write_json_pretty does, keeping the order of
// its keys (for records written in declaration order, such as an export).
// The text must be compact JSON as our writers make it.
std::string indent_json(std::string_view compact);

// Pieces of the writers, for record writers that stream straight into text.
// Shortest form that reads back to the same double; integral values keep
// ".0" (2 -> "2.0"), -0.0 stays "-0.0", exponent form as in "1e21" or
// "1.5e-7"; NaN and the infinities are written as null.
void write_f64(double value, std::string& out);
std::string f64_text(double value);
// Quoted string with the escape set: \" \\ \b \t \n \f \r, other bytes below
// 0x20 as \u00xx; everything else (0x7F, '/', UTF-8) unchanged.
void write_string(std::string_view text, std::string& out);
void write_i64(int64_t value, std::string& out);
void write_u64(uint64_t value, std::string& out);

// The "found" part of a type or value error: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
// A string longer than MESSAGE_VALUE_BYTES is quoted cut, with its length:
// "string \"aaa…\" (2000 bytes)".
std::string describe_found(const Json& value);

// How much of a value from outside an error text quotes: messages are read
// by people and logged, and an argument may be megabytes long.
inline constexpr size_t MESSAGE_VALUE_BYTES = 200;

// `text` when it is at most `max_bytes` long; otherwise its first bytes, cut
// at a character boundary, followed by "…".
std::string cut_for_message(std::string_view text, size_t max_bytes = MESSAGE_VALUE_BYTES);

}  // namespace vantora::records
