#include <charconv>

#include "app/bible/parsers/parsers.h"
#include "app/scripture/books.h"
#include "app/shell/text.h"

namespace vantora::bible {

std::optional<int64_t> book_number_from_token(std::string_view token) {
  std::string_view t = trim_unicode(token);
  if (t.empty()) return std::nullopt;
  bool digits = true;
  for (char c : t) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // A number is never looked up as a name, whatever its value.
    int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size() || n < 1 || n > 66) return std::nullopt;
    return n;
  }
  auto n = scripture::book_token_number(t);
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace vantora::bible
