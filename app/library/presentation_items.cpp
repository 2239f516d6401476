/*
 * Keeps the library's presentation entries matched to the saved presentations. The two are tied by
 * path alone: an entry's path is PRESENTATION_PATH_PREFIX followed by the presentation's id.
 * Listing reads both sides, compares them in memory, writes the differences and reads the entries
 * again, so a listing with nothing to mend makes no writes.
 */
#include "app/library/presentation_items.h"

#include <unordered_map>
#include <unordered_set>

#include "app/shell/log.h"

namespace vantora::library {

PresentationItemDiff diff_presentation_items(const std::vector<LibraryItem>& items,
                                             const std::vector<presentations::PresentationSummary>& presentations) {
  std::unordered_map<std::string, const presentations::PresentationSummary*> by_path;
  by_path.reserve(presentations.size());
  // The map holds pointers into the caller's vector, which must stay unchanged while they are in
  // use.
  for (const auto& p : presentations) by_path.emplace(PRESENTATION_PATH_PREFIX + p.id, &p);
  PresentationItemDiff diff;
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    // Entries for ordinary files drop out here, so they can end up in neither removals nor
    // renames.
    if (!is_presentation_path(item.path)) continue;
    auto it = by_path.find(item.path);
    if (it == by_path.end()) {
      diff.removals.push_back(item.id);
      continue;
    }
    seen.insert(item.path);
    if (item.name != it->second->name) diff.renames.emplace_back(item.id, it->second->name);
  }
  for (const auto& p : presentations) {
    // With presentations a and b and an entry for a alone, seen holds a, and b becomes an
    // addition.
    if (!seen.contains(PRESENTATION_PATH_PREFIX + p.id)) diff.additions.push_back({p.id, p.name, p.created_at});
  }
  return diff;
}

Result<void> sync_presentation_items(db::Connection& db, const PresentationItemDiff& diff) {
  for (const auto& a : diff.additions) {
    LibraryItem item;
    item.id = new_item_id();
    item.name = a.name;
    item.kind = "presentation";
    item.path = PRESENTATION_PATH_PREFIX + a.presentation_id;
    item.added_at = a.created_at;
    item.origin = "presentation";
    if (auto r = insert_library_item(db, item); !r) return r;
  }
  // The deleted rows come back on success but are not needed; just the error is passed on.
  if (auto r = delete_library_item(db, diff.removals); !r) return fail(std::move(r).error());
  for (const auto& [id, name] : diff.renames) {
    LibraryPatch patch;
    patch.name = name;
    if (auto r = patch_library_item(db, id, patch); !r) return fail(std::move(r).error());
  }
  return {};
}

Result<std::vector<LibraryItemView>> list_library_with_presentations(db::Connection& db) {
  auto shows = presentations::list_presentations(db);
  if (!shows) return fail(std::move(shows).error());
  auto items = list_library_items(db);
  if (!items) return fail(std::move(items).error());
  PresentationItemDiff diff = diff_presentation_items(*items, *shows);
  if (!diff.empty()) {
    if (auto synced = sync_presentation_items(db, diff); !synced) {
      write_diag_log("library", "presentations not brought in step: " + fmt_app_error(synced.error()), "warn");
    }
    // Read again even after a failed sync, because the steps before the failure may already have
    // changed the table.
    items = list_library_items(db);
    if (!items) return fail(std::move(items).error());
  }
  std::unordered_map<std::string, const std::string*> thumbs;
  thumbs.reserve(shows->size());
  for (const auto& p : *shows) {
    if (p.thumb) thumbs.emplace(PRESENTATION_PATH_PREFIX + p.id, &*p.thumb);
  }
  std::vector<LibraryItemView> out;
  out.reserve(items->size());
  for (auto& item : *items) {
    // The item is moved from here, so the picture is looked up by the path of the finished view,
    // not by item.path.
    out.push_back(library_item_presence(std::move(item)));
    if (auto t = thumbs.find(out.back().path); t != thumbs.end()) out.back().thumb_data = *t->second;
  }
  return out;
}

}  // namespace vantora::library
