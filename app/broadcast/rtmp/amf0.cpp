/*
 * Turns AMF0 values into bytes, reads them back, and renders them as text for log lines. Writing
 * and rendering each visit the variant in Amf0Value and recurse into nested members and items,
 * while Reader walks the body once with a single cursor. A read that fails at any level ends the
 * whole decode, so callers get every value or an error. Numbers and lengths go high byte first in
 * both directions.
 */
#include "app/broadcast/rtmp/amf0.h"

#include <bit>
#include <cmath>
#include <fmt/format.h>

namespace vantora::broadcast_rtmp {
namespace {

enum Marker : uint8_t {
  NUMBER = 0x00,
  BOOLEAN = 0x01,
  STRING = 0x02,
  OBJECT = 0x03,
  NULL_MARKER = 0x05,
  UNDEFINED = 0x06,
  ECMA_ARRAY = 0x08,
  OBJECT_END = 0x09,
  STRICT_ARRAY = 0x0A,
  DATE = 0x0B,
  LONG_STRING = 0x0C,
};

void put_u16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put_u32(std::vector<uint8_t>& out, size_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put_double(std::vector<uint8_t>& out, double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(bits >> s));
}
// A property name or short string: 16-bit length; a longer text is written
// as a long string where the format allows, else cut.
void put_name(std::vector<uint8_t>& out, std::string_view s) {
  // Without the cut, a name of 65537 bytes would be written with length 1 and its other bytes
  // misread as what follows. Only member names get here this long, since string values take the
  // long form first.
  if (s.size() > 0xFFFF) s = s.substr(0, 0xFFFF);
  put_u16(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

void write_value(const Amf0Value& value, std::vector<uint8_t>& out);

// Writes the marker, then the payload: true becomes 01 01 and "ab" becomes 02 00 02 61 62.
struct Writer {
  std::vector<uint8_t>& out;
  void operator()(const Amf0Null&) const { out.push_back(NULL_MARKER); }
  void operator()(const Amf0Undefined&) const { out.push_back(UNDEFINED); }
  void operator()(double d) const {
    out.push_back(NUMBER);
    put_double(out, d);
  }
  void operator()(bool b) const {
    out.push_back(BOOLEAN);
    out.push_back(b ? 1 : 0);
  }
  void operator()(const std::string& s) const {
    if (s.size() > 0xFFFF) {
      out.push_back(LONG_STRING);
      put_u32(out, s.size());
      out.insert(out.end(), s.begin(), s.end());
      return;
    }
    out.push_back(STRING);
    put_name(out, s);
  }
  void operator()(const Amf0Object& o) const {
    if (o.ecma) {
      out.push_back(ECMA_ARRAY);
      put_u32(out, o.members.size());
    } else {
      out.push_back(OBJECT);
    }
    // Names go without a marker of their own. {a: true} becomes 03 00 01 61 01 01 00 00 09, the
    // last three bytes being an empty name and the end marker.
    for (const auto& [k, v] : o.members) {
      put_name(out, k);
      write_value(v, out);
    }
    out.insert(out.end(), {0x00, 0x00, OBJECT_END});
  }
  void operator()(const Amf0Array& a) const {
    out.push_back(STRICT_ARRAY);
    put_u32(out, a.items.size());
    for (const auto& v : a.items) write_value(v, out);
  }
  void operator()(const Amf0Date& d) const {
    out.push_back(DATE);
    put_double(out, d.ms);
    // The cast keeps the bits of a negative offset: -60 goes out as FF C4, and the reader's cast
    // to int16_t restores it.
    put_u16(out, static_cast<uint16_t>(d.tz));
  }
};

void write_value(const Amf0Value& value, std::vector<uint8_t>& out) { std::visit(Writer{out}, value.v); }

// Does not own the bytes, which must outlive it. at_ never passes in_.size(), because each read
// checks what is left before moving, so in_.size() - at_ cannot wrap.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool done() const { return at_ >= in_.size(); }

  Result<Amf0Value> value(size_t depth) {
    // The outermost value has depth 0, so depth 32 is still read and 33 is refused before its
    // marker is looked at.
    if (depth > AMF0_MAX_DEPTH) return fail(AppError::msg("AMF0 value nested too deeply"));
    uint8_t marker = TRY(u8());
    switch (marker) {
      case NUMBER: return Amf0Value(TRY(f64()));
      case BOOLEAN: return Amf0Value(TRY(u8()) != 0);
      case STRING: return Amf0Value(TRY(text(TRY(u16()))));
      case LONG_STRING: return Amf0Value(TRY(text(TRY(u32()))));
      case NULL_MARKER: return Amf0Value();
      case UNDEFINED: return Amf0Value(Amf0Undefined{});
      case OBJECT: return Amf0Value(TRY(members(depth, false)));
      case ECMA_ARRAY:
        (void)TRY(u32());  // the count is a hint; the end marker decides
        return Amf0Value(TRY(members(depth, true)));
      case STRICT_ARRAY: {
        const uint32_t n = TRY(u32());
        // Each item takes at least one byte, so a count past what is left lies.
        if (n > in_.size() - at_) return fail(AppError::msg("AMF0 array longer than its message"));
        Amf0Array a;
        // The check above bounds this by the message length; otherwise a five-byte value could ask
        // for room for four billion items.
        a.items.reserve(n);
        for (uint32_t i = 0; i < n; ++i) a.items.push_back(TRY(value(depth + 1)));
        return Amf0Value(std::move(a));
      }
      case DATE: {
        Amf0Date d;
        d.ms = TRY(f64());
        d.tz = static_cast<int16_t>(TRY(u16()));
        return Amf0Value(d);
      }
      default: return fail(AppError::msg(fmt::format("unsupported AMF0 type 0x{:02x}", marker)));
    }
  }

 private:
  // Starts after the marker, and for an ECMA array after the count. Repeated names are all kept in
  // order, and a body that ends before the end marker is an error.
  Result<Amf0Object> members(size_t depth, bool ecma) {
    Amf0Object o;
    o.ecma = ecma;
    for (;;) {
      const uint16_t len = TRY(u16());
      if (len == 0) {
        // Only peeks: if another byte follows, len stays 0, text(0) gives an empty key and that
        // byte is read as the value's marker.
        if (!done() && in_[at_] == OBJECT_END) {
          ++at_;
          return o;
        }
        // An empty name that is not the end marker still names a member.
      }
      std::string key = TRY(text(len));
      Amf0Value v = TRY(value(depth + 1));
      o.members.emplace_back(std::move(key), std::move(v));
    }
  }
  Result<uint8_t> u8() {
    if (at_ + 1 > in_.size()) return truncated();
    return in_[at_++];
  }
  Result<uint16_t> u16() {
    if (at_ + 2 > in_.size()) return truncated();
    uint16_t v = static_cast<uint16_t>(in_[at_] << 8 | in_[at_ + 1]);
    at_ += 2;
    return v;
  }
  Result<uint32_t> u32() {
    if (at_ + 4 > in_.size()) return truncated();
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | in_[at_ + i];
    at_ += 4;
    return v;
  }
  Result<double> f64() {
    if (at_ + 8 > in_.size()) return truncated();
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | in_[at_ + i];
    at_ += 8;
    return std::bit_cast<double>(bits);
  }
  Result<std::string> text(size_t n) {
    if (n > in_.size() - at_) return truncated();
    std::string s(reinterpret_cast<const char*>(in_.data() + at_), n);
    at_ += n;
    return s;
  }
  static std::unexpected<AppError> truncated() { return fail(AppError::msg("AMF0 value cut short")); }

  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

void render_into(const Amf0Value& value, std::string& out, size_t depth);

struct Renderer {
  std::string& out;
  size_t depth;
  void operator()(const Amf0Null&) const { out += "null"; }
  void operator()(const Amf0Undefined&) const { out += "undefined"; }
  void operator()(double d) const {
    // 3000.0 prints as "3000" and 0.5 as "0.5". The limit keeps the cast within int64_t.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) out += fmt::format("{}", static_cast<int64_t>(d));
    else out += fmt::format("{}", d);
  }
  void operator()(bool b) const { out += b ? "true" : "false"; }
  void operator()(const std::string& s) const { out += fmt::format("\"{}\"", s); }
  void operator()(const Amf0Object& o) const {
    out += o.ecma ? "[" : "{";
    bool first = true;
    for (const auto& [k, v] : o.members) {
      if (!first) out += ", ";
      first = false;
      out += k;
      out += ": ";
      render_into(v, out, depth + 1);
    }
    out += o.ecma ? "]" : "}";
  }
  void operator()(const Amf0Array& a) const {
    out += "[";
    for (size_t i = 0; i < a.items.size(); ++i) {
      if (i) out += ", ";
      render_into(a.items[i], out, depth + 1);
    }
    out += "]";
  }
  void operator()(const Amf0Date& d) const { out += fmt::format("date({})", d.ms); }
};

void render_into(const Amf0Value& value, std::string& out, size_t depth) {
  // Values built in code can nest deeper than decoded ones, so the limit is checked here too; only
  // the part too deep becomes an ellipsis.
  if (depth > AMF0_MAX_DEPTH) {
    out += "…";
    return;
  }
  std::visit(Renderer{out, depth}, value.v);
}

}  // namespace

// Defined here because Amf0Value is still incomplete where the header declares the struct. Member
// order counts, so the same members in another order are not equal.
bool Amf0Object::operator==(const Amf0Object& o) const { return ecma == o.ecma && members == o.members; }
bool Amf0Array::operator==(const Amf0Array& o) const { return items == o.items; }

const Amf0Value* Amf0Object::find(std::string_view key) const {
  // The first of repeated names wins. The pointer leads into members and lasts only until that
  // vector changes or goes away.
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

std::string Amf0Value::render() const {
  std::string out;
  render_into(*this, out, 0);
  return out;
}

void amf0_write(const Amf0Value& value, std::vector<uint8_t>& out) { write_value(value, out); }

std::vector<uint8_t> amf0_encode(std::span<const Amf0Value> values) {
  std::vector<uint8_t> out;
  for (const auto& v : values) write_value(v, out);
  return out;
}

// An empty body is no error and gives an empty list.
Result<std::vector<Amf0Value>> amf0_decode_all(std::span<const uint8_t> body) {
  Reader r(body);
  std::vector<Amf0Value> values;
  while (!r.done()) values.push_back(TRY(r.value(0)));
  return values;
}

}  // namespace vantora::broadcast_rtmp
