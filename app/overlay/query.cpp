/*
 * Cuts a request target into path, query and name-value pairs. The results are views into the
 * caller's text, which must outlive them.
 */
#include "app/overlay/query.h"

namespace vantora::overlay {

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view target_query(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

// For example, "t=a=b&x&=1" gives ("t", "a=b") and ("", "1"); an empty query gives no pairs.
std::vector<std::pair<std::string_view, std::string_view>> query_params(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) out.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace vantora::overlay
