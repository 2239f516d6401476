#include "app/records/record.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/base/panic.h"

namespace vantora::records {

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_found(found), expected);
}

std::string invalid_length(size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& texts) {
  std::string out = fmt::format("unknown variant `{}`, ", cut_for_message(found));
  if (texts.empty()) return out + "there are no variants";
  if (texts.size() == 1) return out + fmt::format("expected `{}`", texts[0]);
  if (texts.size() == 2) return out + fmt::format("expected `{}` or `{}`", texts[0], texts[1]);
  out += "expected one of ";
  for (size_t i = 0; i < texts.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", texts[i]);
  return out;
}

bool fail_type(In in, std::string_view expected, ReadError& err) {
  err.message = invalid_type(in.v, expected);
  if (in.span) err.offset = in.v.is_structured() ? in.span->start : in.span->end;
  return false;
}

bool fail_value(In in, std::string_view expected, ReadError& err) {
  err.message = invalid_value(in.v, expected);
  if (in.span) err.offset = in.span->end;
  return false;
}

bool pair_shape_check(In in, ReadError& err) {
  if (!in.v.is_array()) return fail_type(in, "a tuple of size 2", err);
  size_t n = in.v.size();
  if (n < 2) {
    err.message = invalid_length(n, "a tuple of size 2");
    if (in.span) err.offset = in.span->end;
    return false;
  }
  if (n > 2) return detail::fail_too_long(in, 2, err);
  return true;
}

namespace detail {

bool fail_too_long(In in, size_t declared, ReadError& err) {
  if (in.span) {
    // Read straight from text, the reader stops at the first extra element.
    err.message = "trailing characters";
    err.offset = in.span->items[declared].start + 1;
  } else {
    err.message = invalid_length(in.v.size(), "fewer elements in array");
  }
  return false;
}

bool fail_array_short(In in, size_t position, const std::string& expected, ReadError& err) {
  err.message = invalid_length(position, expected);
  if (in.span) err.offset = in.span->end;
  return false;
}

bool fail_missing(In in, std::string_view key, ReadError& err) {
  err.message = missing_field(key);
  if (in.span) err.offset = in.span->end;
  return false;
}

bool fail_duplicate(size_t key_end, std::string_view key, ReadError& err) {
  err.message = duplicate_field(key);
  err.offset = key_end;
  return false;
}

bool fail_in_field(std::string_view key, ReadError& err) {
  if (err.path.empty()) err.path = std::string(key);
  else err.path = fmt::format("{}.{}", key, err.path);
  return false;
}

}  // namespace detail

RecordShape::RecordShape(std::string_view name, std::vector<std::string_view> keys,
                         std::vector<std::string_view> aliases)
    : name_(name),
      expected_(fmt::format("struct {}", name)),
      array_expected_(fmt::format("struct {} with {} elements", name, keys.size())) {
  if (keys.size() > 256) base::panic("a record has at most 256 fields");
  for (size_t i = 0; i < keys.size(); ++i) {
    sorted_.emplace_back(keys[i], static_cast<int>(i));
    if (i < aliases.size() && !aliases[i].empty())
      sorted_.emplace_back(aliases[i], static_cast<int>(i));
  }
  std::sort(sorted_.begin(), sorted_.end());
  for (size_t i = 1; i < sorted_.size(); ++i) {
    if (sorted_[i].first == sorted_[i - 1].first)
      base::panic(fmt::format("record {} declares the key {} twice", name, sorted_[i].first));
  }
}

int RecordShape::find(std::string_view key) const {
  // Few fields: a linear scan beats the binary search's branches.
  if (sorted_.size() <= 8) {
    for (const auto& [k, i] : sorted_)
      if (k == key) return i;
    return -1;
  }
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  if (it != sorted_.end() && it->first == key) return it->second;
  return -1;
}

}  // namespace vantora::records
