#pragma once
// The library's records and every query on library_items and
// library_collections. Each query runs on the user database connection the
// caller holds (under the user database slot's lock).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::library {

inline constexpr const char* PRESENTATION_PATH_PREFIX = "presentation:";

struct LibraryItem {
  std::string id;
  std::string name;
  std::string kind;  // "image", "video", "pdf", "pptx" or "presentation"
  std::string path;  // as stored; "presentation:<id>" for a presentation
  std::optional<int64_t> size_bytes;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> collection;
  std::vector<std::string> tags;
  std::optional<std::string> thumb_path;
  std::string added_at;  // RFC 3339 UTC, whole seconds, "Z"
  std::optional<std::string> last_used_at;
  int64_t use_count = 0;
  std::string origin;
  bool owned = false;
  bool operator==(const LibraryItem&) const = default;
};

// An entry as the pages get it: the entry's keys, then whether its file is
// there and, for presentations in the listing, their picture.
struct LibraryItemView {
  std::string id;
  std::string name;
  std::string kind;
  std::string path;
  std::optional<int64_t> size_bytes;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> collection;
  std::vector<std::string> tags;
  std::optional<std::string> thumb_path;
  std::string added_at;
  std::optional<std::string> last_used_at;
  int64_t use_count = 0;
  std::string origin;
  bool owned = false;
  bool exists = false;
  std::optional<std::string> thumb_data;
};
VANTORA_RECORD(LibraryItemView);

struct LibraryCollection {
  std::string name;
  int64_t position = 0;
  bool operator==(const LibraryCollection&) const = default;
};
VANTORA_RECORD(LibraryCollection);

struct LibraryPatch {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> collection = std::nullopt;
  bool clear_collection = false;
  std::optional<std::vector<std::string>> tags = std::nullopt;
  std::optional<int64_t> duration_ms = std::nullopt;
};
VANTORA_RECORD(LibraryPatch);

// A path with the reason it was skipped or kept.
struct LibraryFileReason {
  std::string path;
  std::string reason;
  bool operator==(const LibraryFileReason&) const = default;
};
VANTORA_RECORD(LibraryFileReason);

struct LibraryAddResult {
  std::vector<LibraryItemView> added;
  std::vector<LibraryItemView> existing;
  std::vector<LibraryFileReason> skipped;
};
VANTORA_RECORD(LibraryAddResult);

struct LibraryRemoveResult {
  uint64_t removed = 0;
  std::vector<std::string> trashed;
  std::vector<LibraryFileReason> kept;
};
VANTORA_RECORD(LibraryRemoveResult);

bool is_presentation_path(std::string_view path);

// The view with `exists` worked out (presentations always exist; a file
// must be a regular file once links are followed) and no picture.
LibraryItemView library_item_presence(const LibraryItem& item);
LibraryItemView library_item_presence(LibraryItem&& item);

// A random version-4 UUID, lower-case and hyphenated.
std::string new_item_id();

Result<std::optional<LibraryItem>> get_library_item(db::Connection& db, const std::string& id);
Result<std::optional<LibraryItem>> find_library_item_by_path(db::Connection& db, const std::string& path);
Result<std::vector<LibraryItem>> list_library_items(db::Connection& db);
// The owned entries (copies the program made), for matching a file added again.
Result<std::vector<LibraryItem>> list_owned_library_items(db::Connection& db);
Result<void> insert_library_item(db::Connection& db, const LibraryItem& item);
Result<std::vector<LibraryItem>> delete_library_item(db::Connection& db, const std::vector<std::string>& ids);
Result<int64_t> patch_library_item(db::Connection& db, const std::string& id, const LibraryPatch& patch);
Result<void> set_library_item_file(db::Connection& db, const std::string& id, const std::string& path,
                                   std::optional<int64_t> size, bool owned);
Result<int64_t> mark_library_items_used(db::Connection& db, const std::vector<std::string>& ids,
                                        const std::string& now);
Result<void> set_library_item_thumb(db::Connection& db, const std::string& id, const std::string& thumb_path);

Result<std::vector<LibraryCollection>> list_library_collections(db::Connection& db);
Result<void> save_library_collection(db::Connection& db, const std::string& name, int64_t position);
Result<void> rename_library_collection(db::Connection& db, const std::string& from, const std::string& to);
Result<void> delete_library_collection(db::Connection& db, const std::string& name);

}  // namespace vantora::library
