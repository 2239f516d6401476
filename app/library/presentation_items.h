#pragma once
// One library entry per saved presentation, brought in step at listing time.
#include <string>
#include <utility>
#include <vector>

#include "app/db/connection.h"
#include "app/library/store.h"
#include "app/presentations/store.h"

namespace vantora::library {

struct PresentationAddition {
  std::string presentation_id;
  std::string name;
  std::string created_at;
  bool operator==(const PresentationAddition&) const = default;
};

// What the entries lack against the presentations.
struct PresentationItemDiff {
  std::vector<PresentationAddition> additions;
  std::vector<std::string> removals;                         // entry ids
  std::vector<std::pair<std::string, std::string>> renames;  // entry id, presentation name
  bool empty() const { return additions.empty() && removals.empty() && renames.empty(); }
};

PresentationItemDiff diff_presentation_items(const std::vector<LibraryItem>& items,
                                             const std::vector<presentations::PresentationSummary>& presentations);

// Additions, then removals, then renames; the first failure stops the rest.
Result<void> sync_presentation_items(db::Connection& db, const PresentationItemDiff& diff);

// The listing on the held connection: presentations read, entries read,
// brought in step when they differ (a failure there is logged and the
// listing goes on), and every entry answered with its presence and, for
// presentations, their picture.
Result<std::vector<LibraryItemView>> list_library_with_presentations(db::Connection& db);

}  // namespace vantora::library
