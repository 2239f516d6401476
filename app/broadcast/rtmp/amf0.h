#pragma once
// AMF0 values as RTMP commands and data messages carry them: the subset a
// publishing client meets (numbers, booleans, strings, objects, ECMA and
// strict arrays, null, undefined, dates). Reading is bounded: a value nests
// at most AMF0_MAX_DEPTH deep, so a hostile server cannot exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/error.h"

namespace vantora::broadcast_rtmp {

inline constexpr size_t AMF0_MAX_DEPTH = 32;

struct Amf0Value;
using Amf0Property = std::pair<std::string, Amf0Value>;

struct Amf0Null {
  bool operator==(const Amf0Null&) const = default;
};
struct Amf0Undefined {
  bool operator==(const Amf0Undefined&) const = default;
};
// An anonymous object, or an ECMA array when `ecma` is set; members keep
// their order on the wire.
struct Amf0Object {
  std::vector<Amf0Property> members;
  bool ecma = false;
  bool operator==(const Amf0Object&) const;
  const Amf0Value* find(std::string_view key) const;
};
struct Amf0Array {
  std::vector<Amf0Value> items;
  bool operator==(const Amf0Array&) const;
};
struct Amf0Date {
  double ms = 0;
  int16_t tz = 0;
  bool operator==(const Amf0Date&) const = default;
};

struct Amf0Value {
  std::variant<Amf0Null, Amf0Undefined, double, bool, std::string, Amf0Object, Amf0Array, Amf0Date> v;

  Amf0Value() : v(Amf0Null{}) {}
  Amf0Value(double d) : v(d) {}
  Amf0Value(int i) : v(static_cast<double>(i)) {}
  Amf0Value(bool b) : v(b) {}
  Amf0Value(std::string s) : v(std::move(s)) {}
  Amf0Value(const char* s) : v(std::string(s)) {}
  Amf0Value(Amf0Object o) : v(std::move(o)) {}
  Amf0Value(Amf0Array a) : v(std::move(a)) {}
  Amf0Value(Amf0Undefined u) : v(u) {}
  Amf0Value(Amf0Date d) : v(d) {}
  bool operator==(const Amf0Value&) const = default;

  const std::string* string() const { return std::get_if<std::string>(&v); }
  const double* number() const { return std::get_if<double>(&v); }
  const Amf0Object* object() const { return std::get_if<Amf0Object>(&v); }
  // A short readable form for log lines ("{code: \"NetStream.Publish.Start\"}").
  std::string render() const;
};

// Appends the encoding of `value`.
void amf0_write(const Amf0Value& value, std::vector<uint8_t>& out);
std::vector<uint8_t> amf0_encode(std::span<const Amf0Value> values);

// Every value of a message body, in order.
Result<std::vector<Amf0Value>> amf0_decode_all(std::span<const uint8_t> body);

}  // namespace vantora::broadcast_rtmp
