#pragma once
// Splitting request targets the way the overlay and the remote read them:
// the path is everything before the first "?", the query everything after
// it; nothing is percent-decoded.
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::overlay {

std::string_view target_path(std::string_view target);
// Empty when the target has no "?".
std::string_view target_query(std::string_view target);

// The query's pieces split at every "&" and then at their first "=";
// pieces without "=" are skipped.
std::vector<std::pair<std::string_view, std::string_view>> query_params(std::string_view query);

}  // namespace vantora::overlay
