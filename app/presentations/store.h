#pragma once
// Saved presentations in the user database, as far as other parts of the
// program read them: the listing without the decks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::presentations {

struct PresentationSummary {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  int64_t slide_count = 0;
  std::optional<std::string> thumb;  // a data URL
  bool operator==(const PresentationSummary&) const = default;
};

// Every presentation without its deck, latest change first, then by name.
Result<std::vector<PresentationSummary>> list_presentations(db::Connection& db);

}  // namespace vantora::presentations
