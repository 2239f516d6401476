#pragma once
// Records as tables: a module lists a record's fields once (JSON key, member,
// presence) and gets the reader (object and array form, exact error texts),
// the compact writer (declaration order) and the parsed-value form (keys in
// byte order). See app/records/README.md for a worked example.
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/records/json.h"

namespace vantora::records {

inline constexpr size_t NO_OFFSET = static_cast<size_t>(-1);

// A reading failure: the bare message ("missing field `title`") and, when
// reading straight from text, the byte offset where reading stopped.
struct ReadError {
  std::string message;
  size_t offset = NO_OFFSET;
  // Record keys from the outermost record down to the field that failed
  // ("display_theme.songBackground.mode"); list positions are not counted.
  std::string path;
};

// What a reader sees: the value and, for text reading, where it lies.
struct In {
  const Json& v;
  const JsonSpan* span = nullptr;  // null when reading out of a parsed value
};

// Message builders (exact texts).
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// Fails with message A, positioned like the text reader would stop: past a
// scalar, at the opening bracket of a sequence or map.
bool fail_type(In in, std::string_view expected, ReadError& err);
// Fails with message B (the value was consumed).
bool fail_value(In in, std::string_view expected, ReadError& err);

// Codec<T>: how one value type is read and written. Specialisations below
// cover text, booleans, integers of each width, floats, optional values,
// lists, pairs, maps from text, free JSON values and records.
//   static std::string expected();                   // for messages
//   static bool read(In in, T& out, ReadError& err);  // false: err is set
//   static void write(const T& v, std::string& out);  // compact text
//   static Json to_value(const T& v);                 // parsed-value form
template <class T, class Enable = void>
struct Codec;

// ---- records -------------------------------------------------------------

enum class Presence : uint8_t {
  Required,   // absent: "missing field `<key>`"
  Optional,   // std::optional member: absent or null is unset; needed in the array form
  Defaulted,  // absent: keeps the value the record's default constructor gave it
};

enum class Write : uint8_t {
  Always,       // unset optional values are written as null
  OmitIfUnset,  // an unset optional value leaves its key out
};

template <class R>
struct FieldDesc {
  std::string_view key;
  Presence presence = Presence::Required;
  Write write_rule = Write::Always;
  std::string_view alias;  // a second accepted key, rare
  bool (*read)(In, R&, ReadError&) = nullptr;
  void (*write)(const R&, std::string&) = nullptr;
  Json (*to_value)(const R&) = nullptr;
  bool (*is_unset)(const R&) = nullptr;

  FieldDesc& omit_if_unset() {
    write_rule = Write::OmitIfUnset;
    return *this;
  }
  FieldDesc& with_alias(std::string_view a) {
    alias = a;
    return *this;
  }
};

namespace detail {
template <class M>
struct member_traits;
template <class C, class V>
struct member_traits<V C::*> {
  using record = C;
  using value = V;
};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// One field: `field<&Note::title>("title")`; presence defaults to Optional
// for std::optional members and Required for everything else.
template <auto Member>
FieldDesc<typename detail::member_traits<decltype(Member)>::record> field(
    std::string_view key, std::optional<Presence> presence = std::nullopt) {
  using R = typename detail::member_traits<decltype(Member)>::record;
  using V = typename detail::member_traits<decltype(Member)>::value;
  FieldDesc<R> f;
  f.key = key;
  f.presence = presence.value_or(detail::is_optional<V>::value ? Presence::Optional
                                                               : Presence::Required);
  f.read = [](In in, R& r, ReadError& err) { return Codec<V>::read(in, r.*Member, err); };
  f.write = [](const R& r, std::string& out) { Codec<V>::write(r.*Member, out); };
  f.to_value = [](const R& r) { return Codec<V>::to_value(r.*Member); };
  if constexpr (detail::is_optional<V>::value) {
    f.is_unset = [](const R& r) { return !(r.*Member).has_value(); };
  }
  return f;
}

// Non-template core of a record descriptor.
class RecordShape {
 public:
  RecordShape(std::string_view name, std::vector<std::string_view> keys,
              std::vector<std::string_view> aliases);
  const std::string& name() const { return name_; }
  const std::string& expected() const { return expected_; }              // "struct <Name>"
  const std::string& array_expected() const { return array_expected_; }  // "... with <N> elements"
  // Field index of a key (or alias), or -1.
  int find(std::string_view key) const;

 private:
  std::string name_;
  std::string expected_;
  std::string array_expected_;
  std::vector<std::pair<std::string_view, int>> sorted_;
};

template <class R>
class RecordDesc {
 public:
  RecordDesc(std::string_view name, std::vector<FieldDesc<R>> fields)
      : fields_(std::move(fields)), shape_(name, keys_of(fields_), aliases_of(fields_)) {}

  const std::vector<FieldDesc<R>>& fields() const { return fields_; }
  const RecordShape& shape() const { return shape_; }

  bool read(In in, R& out, ReadError& err) const;
  void write(const R& r, std::string& out) const;
  Json to_value(const R& r) const;

 private:
  static std::vector<std::string_view> keys_of(const std::vector<FieldDesc<R>>& f) {
    std::vector<std::string_view> k;
    for (auto& x : f) k.push_back(x.key);
    return k;
  }
  static std::vector<std::string_view> aliases_of(const std::vector<FieldDesc<R>>& f) {
    std::vector<std::string_view> k;
    for (auto& x : f) k.push_back(x.alias);
    return k;
  }
  bool read_object(In in, R& out, ReadError& err) const;
  bool read_array(In in, R& out, ReadError& err) const;

  std::vector<FieldDesc<R>> fields_;
  RecordShape shape_;
};

// A type is a record when `record_desc(T*)` is found by argument-dependent
// lookup. Declare it beside the struct with VANTORA_RECORD(Type) and define
// it in the module's .cpp (see the README).
#define VANTORA_RECORD(Type) const ::vantora::records::RecordDesc<Type>& record_desc(Type*)

template <class T>
concept IsRecord = requires(T* p) {
  { record_desc(p) } -> std::same_as<const RecordDesc<T>&>;
};

template <class T>
const RecordDesc<T>& desc_of() {
  return record_desc(static_cast<T*>(nullptr));
}

// ---- public entry points -------------------------------------------------

// Reads a value out of a parsed JSON value; the error has no position.
template <class T>
std::expected<T, std::string> from_json(const Json& v) {
  T out{};
  ReadError err;
  if (!Codec<T>::read(In{v, nullptr}, out, err)) return std::unexpected(std::move(err.message));
  return out;
}

// The same, keeping where the failure was (ReadError::path).
template <class T>
std::expected<T, ReadError> from_json_detailed(const Json& v) {
  T out{};
  ReadError err;
  if (!Codec<T>::read(In{v, nullptr}, out, err)) return std::unexpected(std::move(err));
  return out;
}

// Reads a value straight from JSON text: syntax errors, repeated record keys
// ("duplicate field `k`"), too-long arrays ("trailing characters") and every
// other failure carry " at line L column C".
template <class T>
std::expected<T, JsonError> from_json_text(std::string_view text) {
  JsonSpan spans;
  auto parsed = parse_json_spanned(text, spans);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  T out{};
  ReadError err;
  if (!Codec<T>::read(In{*parsed, &spans}, out, err))
    return std::unexpected(
        error_at(text, err.offset == NO_OFFSET ? spans.end : err.offset, std::move(err.message)));
  return out;
}

// Compact JSON text; records in declaration order (answers, event payloads).
template <class T>
std::string to_json(const T& v) {
  std::string out;
  Codec<T>::write(v, out);
  return out;
}
// Indented text in declaration order (two spaces per level).
template <class T>
std::string to_json_pretty(const T& v) {
  return indent_json(to_json(v));
}
template <class T>
void to_json_into(const T& v, std::string& out) {
  Codec<T>::write(v, out);
}

// The parsed-value form: every object's keys in ascending byte order
// (settings.json, values merged or stored as JSON).
template <class T>
Json to_value(const T& v) {
  return Codec<T>::to_value(v);
}

// ---- codecs ----------------------------------------------------------------

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static bool read(In in, std::string& out, ReadError& err) {
    if (!in.v.is_string()) return fail_type(in, "a string", err);
    out = in.v.get_ref<const std::string&>();
    return true;
  }
  static void write(const std::string& v, std::string& out) { write_string(v, out); }
  static Json to_value(const std::string& v) { return Json(v); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool read(In in, bool& out, ReadError& err) {
    if (!in.v.is_boolean()) return fail_type(in, "a boolean", err);
    out = in.v.get<bool>();
    return true;
  }
  static void write(bool v, std::string& out) { out += v ? "true" : "false"; }
  static Json to_value(bool v) { return Json(v); }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, int64_t>) return "i64";
  else if constexpr (std::is_same_v<I, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, uint32_t>) return "u32";
  else return "u64";
}
template <class I>
concept Int = std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
              (sizeof(I) == 1 || sizeof(I) == 2 || sizeof(I) == 4 || sizeof(I) == 8);
}  // namespace detail

template <detail::Int I>
struct Codec<I> {
  static constexpr std::string_view NAME = detail::int_name<std::conditional_t<
      std::is_signed_v<I>,
      std::conditional_t<sizeof(I) == 1, int8_t,
                         std::conditional_t<sizeof(I) == 2, int16_t,
                                            std::conditional_t<sizeof(I) == 4, int32_t, int64_t>>>,
      std::conditional_t<
          sizeof(I) == 1, uint8_t,
          std::conditional_t<sizeof(I) == 2, uint16_t,
                             std::conditional_t<sizeof(I) == 4, uint32_t, uint64_t>>>>>();
  static std::string expected() { return std::string(NAME); }
  static bool read(In in, I& out, ReadError& err) {
    if (in.v.is_number_unsigned()) {
      uint64_t u = in.v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return fail_value(in, NAME, err);
      out = static_cast<I>(u);
      return true;
    }
    if (in.v.is_number_integer()) {
      int64_t s = in.v.get<int64_t>();
      if constexpr (std::is_signed_v<I>) {
        if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
            s > static_cast<int64_t>(std::numeric_limits<I>::max()))
          return fail_value(in, NAME, err);
      } else {
        if (s < 0 || static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<I>::max()))
          return fail_value(in, NAME, err);
      }
      out = static_cast<I>(s);
      return true;
    }
    return fail_type(in, NAME, err);
  }
  static void write(I v, std::string& out) {
    if constexpr (std::is_signed_v<I>) write_i64(v, out);
    else write_u64(v, out);
  }
  static Json to_value(I v) {
    // Non-negative integers are the unsigned kind, as the reader makes them.
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) return Json(static_cast<int64_t>(v));
    }
    return Json(static_cast<uint64_t>(v));
  }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static bool read(In in, double& out, ReadError& err) {
    if (!in.v.is_number()) return fail_type(in, "f64", err);
    out = in.v.get<double>();
    return true;
  }
  static void write(double v, std::string& out) { write_f64(v, out); }
  static Json to_value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static bool read(In in, std::optional<T>& out, ReadError& err) {
    if (in.v.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read(in, value, err)) return false;
    out = std::move(value);
    return true;
  }
  static void write(const std::optional<T>& v, std::string& out) {
    if (v) Codec<T>::write(*v, out);
    else out += "null";
  }
  static Json to_value(const std::optional<T>& v) {
    return v ? Codec<T>::to_value(*v) : Json(nullptr);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static bool read(In in, std::vector<T>& out, ReadError& err) {
    if (!in.v.is_array()) return fail_type(in, "a sequence", err);
    const auto& arr = in.v.get_ref<const Json::array_t&>();
    out.clear();
    out.reserve(arr.size());
    for (size_t i = 0; i < arr.size(); ++i) {
      T value{};
      if (!Codec<T>::read(In{arr[i], in.span ? &in.span->items[i] : nullptr}, value, err))
        return false;
      out.push_back(std::move(value));
    }
    return true;
  }
  static void write(const std::vector<T>& v, std::string& out) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(v[i], out);
    }
    out += ']';
  }
  static Json to_value(const std::vector<T>& v) {
    Json arr = Json::array();
    auto& a = arr.get_ref<Json::array_t&>();
    a.reserve(v.size());
    for (const auto& x : v) a.push_back(Codec<T>::to_value(x));
    return arr;
  }
};

// A pair in the array form; shares the length rules of record arrays.
bool pair_shape_check(In in, ReadError& err);

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::string expected() { return "a tuple of size 2"; }
  static bool read(In in, std::pair<A, B>& out, ReadError& err) {
    if (!pair_shape_check(in, err)) return false;
    const auto& arr = in.v.get_ref<const Json::array_t&>();
    if (!Codec<A>::read(In{arr[0], in.span ? &in.span->items[0] : nullptr}, out.first, err))
      return false;
    if (!Codec<B>::read(In{arr[1], in.span ? &in.span->items[1] : nullptr}, out.second, err))
      return false;
    return true;
  }
  static void write(const std::pair<A, B>& v, std::string& out) {
    out += '[';
    Codec<A>::write(v.first, out);
    out += ',';
    Codec<B>::write(v.second, out);
    out += ']';
  }
  static Json to_value(const std::pair<A, B>& v) {
    return Json::array({Codec<A>::to_value(v.first), Codec<B>::to_value(v.second)});
  }
};

// A map from text (an object of free keys), written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static bool read(In in, std::map<std::string, T>& out, ReadError& err) {
    if (!in.v.is_object()) return fail_type(in, "a map", err);
    out.clear();
    const auto& obj = in.v.get_ref<const Json::object_t&>();
    if (in.span == nullptr) {
      for (const auto& [k, v] : obj) {
        T value{};
        if (!Codec<T>::read(In{v, nullptr}, value, err)) return false;
        out.emplace(k, std::move(value));
      }
      return true;
    }
    // Straight from text: entries in text order; a repeated key keeps the later value.
    for (const auto& m : in.span->members) {
      const Json& v = m.shadowed ? *m.shadowed : obj.find(m.key)->second;
      T value{};
      if (!Codec<T>::read(In{v, m.value.get()}, value, err)) return false;
      out.insert_or_assign(m.key, std::move(value));
    }
    return true;
  }
  static void write(const std::map<std::string, T>& v, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) out += ',';
      first = false;
      write_string(k, out);
      out += ':';
      Codec<T>::write(x, out);
    }
    out += '}';
  }
  static Json to_value(const std::map<std::string, T>& v) {
    Json obj = Json::object();
    for (const auto& [k, x] : v) obj[k] = Codec<T>::to_value(x);
    return obj;
  }
};

// A free JSON value: anything, null included, kept unchanged.
template <>
struct Codec<Json> {
  static std::string expected() { return "any valid JSON value"; }
  static bool read(In in, Json& out, ReadError&) {
    out = in.v;
    return true;
  }
  static void write(const Json& v, std::string& out) { write_json_to(v, out); }
  static Json to_value(const Json& v) { return v; }
};

// An answer built by hand in a fixed key order, written as it stands.
template <>
struct Codec<OrderedJson> {
  static std::string expected() { return "any valid JSON value"; }
  static bool read(In in, OrderedJson& out, ReadError&) {
    out = OrderedJson::parse(write_json(in.v));
    return true;
  }
  static void write(const OrderedJson& v, std::string& out) { write_json_to(v, out); }
  static Json to_value(const OrderedJson& v) { return *parse_json(write_json(v)); }
};

// ---- enumerations written as fixed texts ----------------------------------------

template <class E>
struct EnumText {
  E value;
  std::string_view text;
};

// An enumeration is read and written as its texts when `enum_texts(E*)` is
// found by argument-dependent lookup and gives its table:
//   enum class Mode { Online, Offline };
//   VANTORA_TEXT_ENUM(Mode) {
//     static constexpr records::EnumText<Mode> t[] = {{Mode::Online, "online"},
//                                                     {Mode::Offline, "offline"}};
//     return t;
//   }
#define VANTORA_TEXT_ENUM(Type) \
  inline std::span<const ::vantora::records::EnumText<Type>> enum_texts(Type*)

template <class E>
concept IsTextEnum = std::is_enum_v<E> && requires(E* p) {
  { enum_texts(p) } -> std::same_as<std::span<const EnumText<E>>>;
};

// "unknown variant `x`, expected one of `a`, `b`, `c`" (and the shorter forms).
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& texts);

template <IsTextEnum E>
struct Codec<E> {
  static std::string expected() { return "string or map"; }
  static bool read(In in, E& out, ReadError& err) {
    if (!in.v.is_string()) return fail_type(in, "string or map", err);
    const auto& text = in.v.get_ref<const std::string&>();
    std::vector<std::string_view> texts;
    for (const auto& e : enum_texts(static_cast<E*>(nullptr))) {
      if (e.text == text) {
        out = e.value;
        return true;
      }
      texts.push_back(e.text);
    }
    err.message = unknown_variant(text, texts);
    if (in.span) err.offset = in.span->end;
    return false;
  }
  static std::string_view text_of(E v) {
    for (const auto& e : enum_texts(static_cast<E*>(nullptr)))
      if (e.value == v) return e.text;
    return {};
  }
  static void write(E v, std::string& out) { write_string(text_of(v), out); }
  static Json to_value(E v) { return Json(std::string(text_of(v))); }
};

template <IsRecord R>
struct Codec<R> {
  static std::string expected() { return desc_of<R>().shape().expected(); }
  static bool read(In in, R& out, ReadError& err) { return desc_of<R>().read(in, out, err); }
  static void write(const R& v, std::string& out) { desc_of<R>().write(v, out); }
  static Json to_value(const R& v) { return desc_of<R>().to_value(v); }
};

// ---- record descriptor bodies ----------------------------------------------

// Shared, non-template parts of record reading.
namespace detail {
// Fails a too-long array: value reading "invalid length <n>, expected fewer
// elements in array", text reading "trailing characters" at the extra element.
bool fail_too_long(In in, size_t declared, ReadError& err);
bool fail_array_short(In in, size_t position, const std::string& expected, ReadError& err);
bool fail_missing(In in, std::string_view key, ReadError& err);
bool fail_duplicate(size_t key_end, std::string_view key, ReadError& err);
// Puts `key` in front of the failure's path.
bool fail_in_field(std::string_view key, ReadError& err);

// Seen-set for up to 256 fields without allocating.
struct Seen {
  uint64_t bits[4] = {0, 0, 0, 0};
  bool test(int i) const { return (bits[i >> 6] >> (i & 63)) & 1u; }
  void set(int i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }
};
}  // namespace detail

template <class R>
bool RecordDesc<R>::read(In in, R& out, ReadError& err) const {
  if (in.v.is_object()) return read_object(in, out, err);
  if (in.v.is_array()) return read_array(in, out, err);
  return fail_type(in, shape_.expected(), err);
}

template <class R>
bool RecordDesc<R>::read_object(In in, R& out, ReadError& err) const {
  detail::Seen seen;
  const auto& obj = in.v.get_ref<const Json::object_t&>();
  if (in.span == nullptr) {
    for (const auto& [key, value] : obj) {
      int idx = shape_.find(key);
      if (idx < 0) continue;
      if (seen.test(idx)) return detail::fail_duplicate(NO_OFFSET, fields_[idx].key, err);
      seen.set(idx);
      if (!fields_[idx].read(In{value, nullptr}, out, err)) return detail::fail_in_field(fields_[idx].key, err);
    }
  } else {
    for (const auto& m : in.span->members) {
      int idx = shape_.find(m.key);
      if (idx < 0) continue;
      if (seen.test(idx)) return detail::fail_duplicate(m.key_end, fields_[idx].key, err);
      seen.set(idx);
      const Json& value = m.shadowed ? *m.shadowed : obj.find(m.key)->second;
      if (!fields_[idx].read(In{value, m.value.get()}, out, err))
        return detail::fail_in_field(fields_[idx].key, err);
    }
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!seen.test(static_cast<int>(i)) && fields_[i].presence == Presence::Required)
      return detail::fail_missing(in, fields_[i].key, err);
  }
  return true;
}

template <class R>
bool RecordDesc<R>::read_array(In in, R& out, ReadError& err) const {
  const auto& arr = in.v.get_ref<const Json::array_t&>();
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i < arr.size()) {
      if (!fields_[i].read(In{arr[i], in.span ? &in.span->items[i] : nullptr}, out, err))
        return detail::fail_in_field(fields_[i].key, err);
    } else if (fields_[i].presence != Presence::Defaulted) {
      return detail::fail_array_short(in, i, shape_.array_expected(), err);
    }
  }
  if (arr.size() > fields_.size()) return detail::fail_too_long(in, fields_.size(), err);
  return true;
}

template <class R>
void RecordDesc<R>::write(const R& r, std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& f : fields_) {
    if (f.write_rule == Write::OmitIfUnset && f.is_unset && f.is_unset(r)) continue;
    if (!first) out += ',';
    first = false;
    write_string(f.key, out);
    out += ':';
    f.write(r, out);
  }
  out += '}';
}

template <class R>
Json RecordDesc<R>::to_value(const R& r) const {
  Json obj = Json::object();
  auto& o = obj.get_ref<Json::object_t&>();
  for (const auto& f : fields_) {
    if (f.write_rule == Write::OmitIfUnset && f.is_unset && f.is_unset(r)) continue;
    o.insert_or_assign(std::string(f.key), f.to_value(r));
  }
  return obj;
}

}  // namespace vantora::records
