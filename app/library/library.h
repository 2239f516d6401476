#pragma once
// The media library's command bodies: listing (with one entry per saved
// presentation), adding, copying, relinking, patching, marking as used,
// removing to the trash, reading a file's head, thumbnails, scanning a
// folder and collections.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/library/asset_scope.h"
#include "app/library/media_folder.h"
#include "app/library/store.h"
#include "app/shell/error.h"

namespace vantora::platform {
class Trash;
}

namespace vantora::library {

// The most library_read_head ever reads.
inline constexpr uint64_t READ_HEAD_MAX_BYTES = 16ull * 1024 * 1024;

// Runs one unit of work on the user database under its slot's lock.
using UserDb = std::function<Result<void>(const std::function<Result<void>(db::Connection&)>&)>;

// What the bodies need from the program; tests give their own.
struct Ports {
  UserDb user_db;
  Folders folders;
  AssetScope scope;                       // the asset step; may be empty
  platform::Trash* trash = nullptr;       // the desktop's trash
  std::function<std::string()> now_text;  // RFC 3339 UTC, whole seconds, "Z"
};

// One unit of work on the user database with a value.
template <class T, class F>
Result<T> on_user_db(const Ports& ports, F&& work) {
  std::optional<T> out;
  auto done = ports.user_db([&](db::Connection& db) -> Result<void> {
    Result<T> r = work(db);
    if (!r) return fail(std::move(r).error());
    out.emplace(std::move(*r));
    return {};
  });
  if (!done) return fail(std::move(done).error());
  return std::move(*out);
}

// The current time as the library stores it.
std::string library_now_text(int64_t unix_ms);

Result<std::vector<LibraryItemView>> library_list(const Ports& ports);
Result<LibraryAddResult> library_add(const Ports& ports, const std::vector<std::string>& paths,
                                     const std::optional<std::string>& collection, bool copy,
                                     const std::string& origin);
Result<std::optional<LibraryItemView>> library_copy_into_folder(const Ports& ports, const std::string& id);
Result<std::optional<LibraryItemView>> library_relink(const Ports& ports, const std::string& id,
                                                      const std::string& path);
Result<std::optional<LibraryItemView>> library_update(const Ports& ports, const std::string& id,
                                                      const LibraryPatch& patch);
Result<int64_t> library_mark_used(const Ports& ports, const std::vector<std::string>& ids);
Result<LibraryRemoveResult> library_remove(const Ports& ports, const std::vector<std::string>& ids,
                                           const std::optional<std::vector<std::string>>& trash_files);
Result<std::vector<uint8_t>> library_read_head(const Ports& ports, const std::string& path, uint64_t max_bytes);
Result<std::string> library_save_thumb(const Ports& ports, const std::string& id, const std::vector<uint8_t>& data);
Result<std::vector<std::string>> library_scan_folder(const Ports& ports, const std::string& path, bool recursive);

Result<std::vector<LibraryCollection>> library_collections_list(const Ports& ports);
Result<void> library_collection_save(const Ports& ports, const std::string& name, int64_t position);
Result<void> library_collection_rename(const Ports& ports, const std::string& from, const std::string& to);
Result<void> library_collection_remove(const Ports& ports, const std::string& name);

// The asset step: the path into the scope, the outcome ignored.
void asset_step(const Ports& ports, const std::string& path);

}  // namespace vantora::library
