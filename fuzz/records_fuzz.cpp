// The records reader: the strict JSON reader, the record reading of a small
// record with every kind of field, from text (with positions) and from a
// parsed value, and the writers read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json.h"
#include "app/records/record.h"

namespace fuzzing {

struct Inner {
  std::string name;
  std::optional<int64_t> size;
  bool operator==(const Inner&) const = default;
};
VANTORA_RECORD(Inner);

struct Outer {
  std::string text;
  int64_t count = 0;
  uint32_t small = 0;
  double ratio = 0;
  bool flag = false;
  std::vector<std::string> words;
  std::optional<Inner> inner;
  std::vector<Inner> list;
  bool operator==(const Outer&) const = default;
};
VANTORA_RECORD(Outer);

using namespace vantora::records;
constexpr auto DEFAULTED = Presence::Defaulted;

const RecordDesc<Inner>& record_desc(Inner*) {
  static const RecordDesc<Inner> d("Inner", {field<&Inner::name>("name"), field<&Inner::size>("size")});
  return d;
}

const RecordDesc<Outer>& record_desc(Outer*) {
  static const RecordDesc<Outer> d(
      "Outer", {field<&Outer::text>("text"), field<&Outer::count>("count"), field<&Outer::small>("small", DEFAULTED),
                field<&Outer::ratio>("ratio", DEFAULTED), field<&Outer::flag>("flag", DEFAULTED),
                field<&Outer::words>("words", DEFAULTED), field<&Outer::inner>("inner"),
                field<&Outer::list>("list", DEFAULTED)});
  return d;
}

}  // namespace fuzzing

namespace {
void check(bool holds) {
  if (!holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantora::records;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_json(text);
  if (parsed) {
    // What our writer makes reads back to the same value.
    const std::string written = write_json(*parsed);
    auto again = parse_json(written);
    check(again.has_value());
    check(write_json(*again) == written);
    (void)write_json_pretty(*parsed);
    (void)describe_found(*parsed);
    auto from_value = from_json<fuzzing::Outer>(*parsed);
    if (from_value) check(from_json_text<fuzzing::Outer>(to_json(*from_value)).value() == *from_value);
  }
  auto from_text = from_json_text<fuzzing::Outer>(text);
  if (from_text) check(parsed.has_value());
  else (void)from_text.error().text();
  return 0;
}
