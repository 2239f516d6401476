/*
 * Carries out the Library commands on what the caller's Ports supply: rows through the user
 * database, files through the app folders, the asset scope and the trash. Commands that store a
 * file put it in place first, then write its row, then admit it to the scope; a copy made along
 * the way is deleted again if the row cannot be written. Removal runs the other way, rows first
 * and files after, so trouble with a file no longer fails the command but is reported in its
 * result. Database errors end the command that meets them.
 */
#include "app/library/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "app/base/file.h"
#include "app/base/whole_file.h"
#include "app/library/media_kind.h"
#include "app/library/presentation_items.h"
#include "app/shell/log.h"
#include "app/shell/system/recycle_bin.h"
#include "app/shell/text.h"
#include "app/shell/time_text.h"
#include "app/shell/utilities.h"

namespace vantora::library {

namespace {

// Attributes after following links; nothing when they cannot be read.
std::optional<struct stat> attributes(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Follows links, so a link to a file counts and a dangling one does not. Directories are what this
// rules out.
bool is_regular_file(const std::string& path) {
  auto st = attributes(path);
  return st && !S_ISDIR(st->st_mode);
}

std::optional<int64_t> file_size(const std::string& path) {
  auto st = attributes(path);
  if (!st) return std::nullopt;
  return static_cast<int64_t>(st->st_size);
}

// "photo.png" itself or one of its numbered copies ("photo (3).png").
bool is_copy_name_of(const std::string& candidate, const std::string& name) {
  if (candidate == name) return true;
  // The copy-name pattern is taken from numbered_name itself, so both agree on where the number
  // goes. "photo.png" gives "photo (2).png", where " (2)" starts at 5: head is the first 7
  // characters, tail begins at 8, after the digit.
  const std::string two = numbered_name(name, 2);
  const size_t open = two.find(" (2)");
  const std::string head = two.substr(0, open + 2);  // "photo ("
  const std::string tail = two.substr(open + 3);     // ").png"
  // Leaves at least one character between head and tail, which digits.front() below depends on.
  // "photo (13).png" has 14 characters against 7 + 5, leaving "13"; "photo ().png" has 12 and
  // stops here.
  if (candidate.size() <= head.size() + tail.size()) return false;
  if (!candidate.starts_with(head) || !candidate.ends_with(tail)) return false;
  std::string_view digits(candidate.data() + head.size(), candidate.size() - head.size() - tail.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         digits.front() != '0';
}

// Compares in blocks of 64 KiB once the sizes agree. A failed read, reads of unequal length or a
// file that ends early all count as different, so doubt leads to a new copy rather than to a wrong
// match. Two empty files are equal without entering the loop.
bool same_content(const std::string& a, const std::string& b) {
  auto fa = base::RegularFile::open(a);
  auto fb = base::RegularFile::open(b);
  if (!fa || !fb || fa->size() != fb->size()) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (uint64_t at = 0; at < fa->size();) {
    auto na = fa->read_at(at, ba.data(), ba.size());
    auto nb = fb->read_at(at, bb.data(), bb.size());
    if (!na || !nb || *na != *nb || *na == 0) return false;
    if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
    at += *na;
  }
  return true;
}

// The owned copy an earlier add made of this source: same name (or one of
// its numbered forms), same size, same bytes. The source path itself is not
// stored, so the file is recognised by what it holds.
Result<std::optional<LibraryItem>> find_owned_copy(const Ports& ports, const std::string& source) {
  auto size = file_size(source);
  if (!size) return std::optional<LibraryItem>{};
  const std::string name = std::filesystem::path(source).filename().string();
  auto owned = on_user_db<std::vector<LibraryItem>>(ports, [](db::Connection& db) {
    return list_owned_library_items(db);
  });
  if (!owned) return fail(std::move(owned).error());
  for (auto& item : *owned) {
    // Cheapest tests first, so file contents are read just for candidates that agree in name and
    // size. The size in the row can be out of date, hence the second look at the disk; a row
    // without a size does not match.
    if (item.size_bytes != size) continue;
    if (!is_copy_name_of(std::filesystem::path(item.path).filename().string(), name)) continue;
    if (file_size(item.path) != size || !same_content(item.path, source)) continue;
    return std::optional<LibraryItem>(std::move(item));
  }
  return std::optional<LibraryItem>{};
}

// Reads the row back after a change, so the caller sees what was stored. An id without a row gives
// an empty optional, not an error.
Result<std::optional<LibraryItemView>> view_of(const Ports& ports, const std::string& id) {
  auto item = on_user_db<std::optional<LibraryItem>>(ports, [&](db::Connection& db) {
    return get_library_item(db, id);
  });
  if (!item) return fail(std::move(item).error());
  if (!*item) return std::optional<LibraryItemView>{};
  return std::optional<LibraryItemView>(library_item_presence(**item));
}

// library_save_thumb makes a file name of the id. With no '.' or '/' allowed, an id such as "../x"
// is refused and the name stays a single component of the thumbnails folder.
bool is_safe_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Removes a copy this call made when its entry could not be stored, so a
// failure leaves no stray file in the media folder.
void drop_fresh_copy(const std::string& copy) {
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
}

}  // namespace

// Whole seconds, so calls within the same second can give equal texts. The product in nanoseconds
// fits int64_t until the year 2262.
std::string library_now_text(int64_t unix_ms) {
  return format_rfc3339_opts(utc_from_unix_ns(unix_ms * 1'000'000), SecondsFormat::Secs, true);
}

// The scope's refusal is dropped on purpose: whether a page may load the file does not decide
// whether the command succeeded.
void asset_step(const Ports& ports, const std::string& path) { (void)asset_allow_media(ports.scope, path); }

Result<std::vector<LibraryItemView>> library_list(const Ports& ports) {
  return on_user_db<std::vector<LibraryItemView>>(ports, list_library_with_presentations);
}

Result<LibraryAddResult> library_add(const Ports& ports, const std::vector<std::string>& paths,
                                     const std::optional<std::string>& collection, bool copy,
                                     const std::string& origin) {
  std::optional<std::string> coll;
  // A blank collection means none, and " Trips " is stored as "Trips". A blank origin becomes
  // "library", while any other origin is kept untrimmed.
  if (collection && !trim_unicode(*collection).empty()) coll = std::string(trim_unicode(*collection));
  const std::string origin_text = trim_unicode(origin).empty() ? std::string("library") : origin;
  LibraryAddResult out;
  for (const auto& path : paths) {
    // Problems of a single file, here and in the next check, go to `skipped` and the loop carries
    // on with the rest.
    auto kind = library_kind_for_path(path);
    if (!kind) {
      out.skipped.push_back({path, std::string(unsupported_media_reason(path))});
      continue;
    }
    if (!is_regular_file(path)) {
      out.skipped.push_back({path, "was not found"});
      continue;
    }
    // A database, media-folder or copy failure ends the command: it is not
    // the file's fault, and the next file would meet it too. What earlier
    // files stored stays.
    auto one = [&]() -> Result<void> {
      // Looked up under the path as given, before anything is copied. Without `copy`, a path
      // listed twice finds the row its first turn inserted and lands in `existing`.
      auto found = on_user_db<std::optional<LibraryItem>>(ports, [&](db::Connection& db) {
        return find_library_item_by_path(db, path);
      });
      if (!found) return fail(std::move(found).error());
      if (*found) {
        asset_step(ports, (*found)->path);
        out.existing.push_back(library_item_presence(**found));
        return {};
      }
      std::string stored = path;
      if (copy) {
        auto dir = resolve_media_dir(ports.folders);
        if (!dir) return fail(std::move(dir).error());
        // A file inside the media folder is stored where it is; only one
        // from outside may have been copied in before.
        auto earlier = canonical_inside(path, *dir) ? Result<std::optional<LibraryItem>>(std::nullopt)
                                                    : find_owned_copy(ports, path);
        // With `copy`, the row holds the path of the copy, so adding the same outside file again
        // misses the lookup above and is recognised here by its content.
        if (!earlier) return fail(std::move(earlier).error());
        if (*earlier) {
          asset_step(ports, (*earlier)->path);
          out.existing.push_back(library_item_presence(**earlier));
          return {};
        }
        auto copied = copy_into_media_dir(ports.folders, path);
        if (!copied) return fail(std::move(copied).error());
        stored = copied->string();
      }
      // `moved` means that a new file was made, which this call may delete on failure and the
      // entry will own. It compares paths, not text: `stored` can be another spelling of the
      // source, and then it is the user's own file.
      const bool moved = !same_path(stored, path);
      // Any difference in spelling calls for a second lookup, since the first one asked for
      // `path`. Without it, a file already entered under its stored path could get a second row.
      if (stored != path) {
        auto held = on_user_db<std::optional<LibraryItem>>(ports, [&](db::Connection& db) {
          return find_library_item_by_path(db, stored);
        });
        if (!held) {
          // The test on `moved` matters: without it, a database error could delete the user's
          // original.
          if (moved) drop_fresh_copy(stored);
          return fail(std::move(held).error());
        }
        if (*held) {
          out.existing.push_back(library_item_presence(**held));
          return {};
        }
      }
      LibraryItem item;
      item.id = new_item_id();
      // Named after the source, so a copy that had to be numbered does not show its number.
      item.name = library_display_name(path);
      item.kind = std::string(*kind);
      item.path = stored;
      item.size_bytes = file_size(stored);
      item.collection = coll;
      item.added_at = ports.now_text();
      item.origin = origin_text;
      // library_remove trashes owned files and no others, so a file that was entered where it lay
      // must not be marked.
      item.owned = moved;
      auto inserted = ports.user_db([&](db::Connection& db) { return insert_library_item(db, item); });
      if (!inserted) {
        if (moved) drop_fresh_copy(stored);
        return fail(std::move(inserted).error());
      }
      asset_step(ports, stored);
      out.added.push_back(library_item_presence(item));
      return {};
    }();
    // Each `return {}` above leaves just the lambda and the loop goes on to the next path; an
    // error is what ends the command.
    if (!one) return fail(std::move(one).error());
  }
  return out;
}

// Copies an entry's file into the media folder and points the entry at the copy. The file at the
// old path is left where it was.
Result<std::optional<LibraryItemView>> library_copy_into_folder(const Ports& ports, const std::string& id) {
  auto item = on_user_db<std::optional<LibraryItem>>(ports, [&](db::Connection& db) {
    return get_library_item(db, id);
  });
  if (!item) return fail(std::move(item).error());
  if (!*item) return std::optional<LibraryItemView>{};
  const std::string old_path = (*item)->path;
  if (!is_regular_file(old_path)) return fail(AppError::not_found(old_path));
  auto copied = copy_into_media_dir(ports.folders, old_path);
  if (!copied) return fail(std::move(copied).error());
  const std::string new_path = copied->string();
  const bool moved = !same_path(new_path, old_path);
  // When the file was already in place, the flag keeps its value: a file the user put there does
  // not become owned, and an earlier copy stays so.
  const bool owned = moved ? true : (*item)->owned;
  auto set = ports.user_db([&](db::Connection& db) {
    return set_library_item_file(db, id, new_path, file_size(new_path), owned);
  });
  if (!set) {
    if (moved) drop_fresh_copy(new_path);
    return fail(std::move(set).error());
  }
  asset_step(ports, new_path);
  return view_of(ports, id);
}

Result<std::optional<LibraryItemView>> library_relink(const Ports& ports, const std::string& id,
                                                      const std::string& path) {
  if (!library_kind_for_path(path)) {
    return fail(AppError::invalid_input(library_display_name(path) + " " +
                                        std::string(unsupported_media_reason(path))));
  }
  if (!is_regular_file(path)) return fail(AppError::not_found(path));
  auto set = ports.user_db([&](db::Connection& db) {
    // The new file is the user's own, so ownership is cleared even if the entry had an owned copy
    // before; library_remove will then leave the file alone.
    return set_library_item_file(db, id, path, file_size(path), false);
  });
  if (!set) return fail(std::move(set).error());
  asset_step(ports, path);
  return view_of(ports, id);
}

Result<std::optional<LibraryItemView>> library_update(const Ports& ports, const std::string& id,
                                                      const LibraryPatch& patch) {
  // The row count is not looked at: for an unknown id, view_of finds no row and returns an empty
  // optional.
  auto patched = on_user_db<int64_t>(ports, [&](db::Connection& db) { return patch_library_item(db, id, patch); });
  if (!patched) return fail(std::move(patched).error());
  return view_of(ports, id);
}

Result<int64_t> library_mark_used(const Ports& ports, const std::vector<std::string>& ids) {
  // Read once, so all the ids get the same time.
  const std::string now = ports.now_text();
  return on_user_db<int64_t>(ports, [&](db::Connection& db) { return mark_library_items_used(db, ids, now); });
}

Result<LibraryRemoveResult> library_remove(const Ports& ports, const std::vector<std::string>& ids,
                                           const std::optional<std::vector<std::string>>& trash_files) {
  // The thumbnails folder first: when it cannot be had, no row is deleted,
  // so no thumbnail is left behind without its entry.
  auto thumbs = library_thumbs_dir(ports.folders);
  if (!thumbs) return fail(std::move(thumbs).error());
  auto removed = on_user_db<std::vector<LibraryItem>>(ports, [&](db::Connection& db) {
    return delete_library_item(db, ids);
  });
  if (!removed) return fail(std::move(removed).error());
  std::unordered_set<std::string> to_trash;
  // These are ids, not paths, as the lookup by item.id below shows. Without a list the set stays
  // empty and no media file is touched.
  if (trash_files) to_trash.insert(trash_files->begin(), trash_files->end());
  LibraryRemoveResult out;
  out.removed = removed->size();
  for (const auto& item : *removed) {
    // The thumbnail path comes from the row, so it is deleted only when it resolves inside the
    // thumbnails folder. A failed delete does not stop the removal.
    if (item.thumb_path && canonical_inside(*item.thumb_path, *thumbs)) {
      std::error_code ignored;
      std::filesystem::remove(*item.thumb_path, ignored);
    }
    if (!item.owned || !to_trash.contains(item.id)) continue;
    auto st = attributes(item.path);
    // The recorded size tells whether this is still the file that was stored: 2048 in the row and
    // 2050 on disk keeps it. A missing or negative size proves nothing and keeps it too. A file
    // that is gone passes on to the checks below.
    if (st && (!item.size_bytes || *item.size_bytes < 0 || *item.size_bytes != static_cast<int64_t>(st->st_size))) {
      out.kept.push_back({item.name, "the file changed since Vantora made it"});
      continue;
    }
    std::string reason;
    if (st && !S_ISDIR(st->st_mode)) {
      // With no trash to move to, the file stays where it is; it is not deleted outright instead.
      if (!ports.trash) {
        reason = "its drive has no Recycle Bin";
      } else if (auto moved = move_to_recycle_bin(item.path, *ports.trash); moved) {
        out.trashed.push_back(item.name);
        continue;
      } else {
        reason = moved.error();
      }
    } else {
      reason = "not a file";
    }
    // Looks again before reporting. A file that was already gone, or vanished during a failed
    // move, was not kept, so it appears in neither list.
    if (attributes(item.path)) {
      write_diag_log("library", "kept " + item.path + ": " + reason, "warn");
      out.kept.push_back({item.name, reason});
    }
  }
  return out;
}

Result<std::vector<uint8_t>> library_read_head(const Ports& ports, const std::string& path, uint64_t max_bytes) {
  // Looked up by the path as the caller wrote it, not the resolved one. An entry allows a file
  // anywhere on disk; without one, the file must lie in the media or the converted folder.
  auto entry = on_user_db<std::optional<LibraryItem>>(ports, [&](db::Connection& db) {
    return find_library_item_by_path(db, path);
  });
  if (!entry) return fail(std::move(entry).error());
  auto converted = converted_dir(ports.folders);
  if (!converted) return fail(std::move(converted).error());
  auto media = resolve_media_dir(ports.folders);
  if (!media) return fail(std::move(media).error());
  const AppError refused = AppError::invalid_input("not a Library file");
  // Containment is judged on the resolved path, so neither ".." nor a link
  // inside an allowed folder reaches a file outside it.
  auto canonical = canonical_path(path);
  if (!canonical) {
    // A path with an entry is reported as missing. One without gets the same refusal as a
    // forbidden file, so the answer does not reveal whether it exists.
    if (*entry) return fail(AppError::io(std::strerror(ENOENT)));
    return fail(refused);
  }
  // Both names must be media: a link "a.png" to "notes.txt" fails on the second.
  if (!library_kind_for_path(path) || !library_kind_for_path(*canonical)) return fail(refused);
  const bool allowed =
      entry->has_value() || canonical_inside(*canonical, *media) || canonical_inside(*canonical, *converted);
  if (!allowed) return fail(refused);
  // The canonical path had no links when it was resolved, so a link found now was put there since
  // and is refused, not followed.
  auto file = base::RegularFile::open(*canonical, {.refuse_links = true});
  if (!file) return fail(AppError::io(file.error().message));
  // The smallest of the three sizes the buffer: asking for 1,000,000 bytes of a 300-byte file
  // allocates 300. The constant holds the memory down whatever the caller asks.
  const uint64_t want = std::min({max_bytes, READ_HEAD_MAX_BYTES, file->size()});
  std::vector<uint8_t> bytes(want);
  uint64_t got = 0;
  while (got < want) {
    auto n = file->read_at(got, bytes.data() + got, want - got);
    if (!n) return fail(AppError::io(n.error().message));
    // A read may return less than asked, so the loop goes on from `got`. Zero means the file
    // became shorter since it was opened; the resize below then cuts off the unfilled zeros.
    if (*n == 0) break;
    got += *n;
  }
  bytes.resize(got);
  return bytes;
}

Result<std::string> library_save_thumb(const Ports& ports, const std::string& id, const std::vector<uint8_t>& data) {
  if (data.empty()) return fail(AppError::invalid_input("empty thumbnail"));
  if (!is_safe_id(id)) return fail(AppError::invalid_input("unsafe id"));
  auto dir = library_thumbs_dir(ports.folders);
  if (!dir) return fail(std::move(dir).error());
  const std::filesystem::path file = *dir / (id + ".jpg");
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  // Written before the row is set, so the row does not point at a thumbnail that failed to save.
  // The name depends on the id alone, so a new thumbnail takes the place of the earlier one.
  if (auto written = write_file_replacing(file, bytes); !written) return fail(std::move(written).error());
  const std::string text = file.string();
  auto set = ports.user_db([&](db::Connection& db) { return set_library_item_thumb(db, id, text); });
  if (!set) return fail(std::move(set).error());
  asset_step(ports, text);
  return text;
}

Result<std::vector<std::string>> library_scan_folder(const Ports& ports, const std::string& path, bool recursive) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fail(AppError::not_found(path));
  struct Found {
    std::string name;
    std::string path;
    size_t folder;  // index into `canonical_folders`
    bool plain;     // a plain file, not a link
  };
  std::vector<Found> found;
  // One slot per folder that could be opened, empty where its path did not resolve. Entries hold
  // an index because the vector may reallocate as the walk goes on.
  std::vector<std::optional<fs::path>> canonical_folders;
  std::vector<fs::path> folders{fs::path(path)};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    // Parts of copies cut short (a kill, a power cut) go now.
    (void)base::remove_abandoned_parts(folder);
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that cannot be opened is passed over before it takes a slot. This holds for the
    // starting folder too, which then gives an empty list.
    if (ec) continue;
    const size_t folder_index = canonical_folders.size();
    canonical_folders.push_back(canonical_path(folder));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& e = *it;
      std::string name = e.path().filename().string();
      // Names starting with a dot are left out, folders as well as files, so nothing beneath a
      // hidden folder is listed.
      if (name.starts_with('.')) continue;
      std::error_code e2;
      // A linked folder is not walked: a link back up would never end.
      if (e.is_directory(e2)) {
        if (recursive && !e.is_symlink(e2)) folders.push_back(e.path());
        continue;
      }
      if (library_kind_for_path(e.path())) {
        const bool plain = e.is_regular_file(e2) && !e.is_symlink(e2);
        found.push_back({std::move(name), e.path().string(), folder_index, plain});
      }
    }
  }
  // Sorted by file name alone across all folders; files with equal names stay in the order the
  // walk found them.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return natural_compare(a.name, b.name) < 0; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) {
    // The asset step; an entry of a folder whose canonical path is known
    // needs no resolution of its own.
    const auto& dir = canonical_folders[f.folder];
    if (dir) (void)asset_allow_listed_media(ports.scope, *dir, f.path, f.plain);
    else asset_step(ports, f.path);
    // Moved out last, as the asset step still reads f.path.
    out.push_back(std::move(f.path));
  }
  return out;
}

Result<std::vector<LibraryCollection>> library_collections_list(const Ports& ports) {
  return on_user_db<std::vector<LibraryCollection>>(ports, list_library_collections);
}

Result<void> library_collection_save(const Ports& ports, const std::string& name, int64_t position) {
  std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return fail(AppError::invalid_input("a collection needs a name"));
  // The trimmed name is the one saved, so " Trips " and "Trips" mean the same collection.
  const std::string n(trimmed);
  return ports.user_db([&](db::Connection& db) { return save_library_collection(db, n, position); });
}

Result<void> library_collection_rename(const Ports& ports, const std::string& from, const std::string& to) {
  std::string_view trimmed = trim_unicode(to);
  if (trimmed.empty()) return fail(AppError::invalid_input("a collection needs a name"));
  const std::string t(trimmed);
  // `from` is used exactly as given, while `to` is trimmed. Leaving `from` out of the check lets a
  // collection be renamed to itself: "Trips" to "Trips " finds no other holder of the name.
  return ports.user_db([&](db::Connection& db) -> Result<void> {
    // Names are unique: onto another collection's name is refused in words,
    // not with the database's constraint text.
    auto taken = db.query_optional("SELECT 1 FROM library_collections WHERE name = ?1 AND name <> ?2", {t, from},
                                   [](const db::Row& r) { return r.get<int64_t>(0); });
    if (!taken) return fail(std::move(taken).error());
    if (*taken)
      return fail(AppError::invalid_input("a collection called \u201c" + t + "\u201d already exists; choose another name"));
    return rename_library_collection(db, from, t);
  });
}

Result<void> library_collection_remove(const Ports& ports, const std::string& name) {
  return ports.user_db([&](db::Connection& db) { return delete_library_collection(db, name); });
}

}  // namespace vantora::library
