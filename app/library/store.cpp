/*
 * Reads and writes the library's two tables and describes its records for JSON. Item queries share
 * one column list and one row mapper, while changes are small statements on a connection the
 * caller holds. No function here opens a transaction, so a caller that needs several statements to
 * succeed or fail together must hold one itself. Items refer to their collection by name, which is
 * why renaming or deleting a collection touches both tables.
 */
#include "app/library/store.h"

#include <sys/stat.h>

#include <random>

#include "app/records/json.h"
#include "app/shell/text.h"

namespace vantora::library {

using records::field;
using records::Presence;

// The quoted names are the JSON keys, so changing one changes what readers of the record see.
// thumbData is left out when unset. The descriptor is a function static: built at the first call
// and shared afterwards.
VANTORA_RECORD(LibraryItemView) {
  static const records::RecordDesc<LibraryItemView> d(
      "LibraryItemView", {
                             field<&LibraryItemView::id>("id"),
                             field<&LibraryItemView::name>("name"),
                             field<&LibraryItemView::kind>("kind"),
                             field<&LibraryItemView::path>("path"),
                             field<&LibraryItemView::size_bytes>("sizeBytes"),
                             field<&LibraryItemView::duration_ms>("durationMs"),
                             field<&LibraryItemView::collection>("collection"),
                             field<&LibraryItemView::tags>("tags"),
                             field<&LibraryItemView::thumb_path>("thumbPath"),
                             field<&LibraryItemView::added_at>("addedAt"),
                             field<&LibraryItemView::last_used_at>("lastUsedAt"),
                             field<&LibraryItemView::use_count>("useCount"),
                             field<&LibraryItemView::origin>("origin"),
                             field<&LibraryItemView::owned>("owned"),
                             field<&LibraryItemView::exists>("exists"),
                             field<&LibraryItemView::thumb_data>("thumbData").omit_if_unset(),
                         });
  return d;
}

VANTORA_RECORD(LibraryCollection) {
  static const records::RecordDesc<LibraryCollection> d(
      "LibraryCollection", {field<&LibraryCollection::name>("name"), field<&LibraryCollection::position>("position")});
  return d;
}

VANTORA_RECORD(LibraryPatch) {
  static const records::RecordDesc<LibraryPatch> d(
      "LibraryPatch", {
                          field<&LibraryPatch::name>("name"),
                          field<&LibraryPatch::collection>("collection"),
                          field<&LibraryPatch::clear_collection>("clearCollection", Presence::Defaulted),
                          field<&LibraryPatch::tags>("tags"),
                          field<&LibraryPatch::duration_ms>("durationMs"),
                      });
  return d;
}

VANTORA_RECORD(LibraryFileReason) {
  static const records::RecordDesc<LibraryFileReason> d(
      "LibraryFileReason", {field<&LibraryFileReason::path>("path"), field<&LibraryFileReason::reason>("reason")});
  return d;
}

VANTORA_RECORD(LibraryAddResult) {
  static const records::RecordDesc<LibraryAddResult> d(
      "LibraryAddResult", {field<&LibraryAddResult::added>("added"), field<&LibraryAddResult::existing>("existing"),
                           field<&LibraryAddResult::skipped>("skipped")});
  return d;
}

VANTORA_RECORD(LibraryRemoveResult) {
  static const records::RecordDesc<LibraryRemoveResult> d(
      "LibraryRemoveResult",
      {field<&LibraryRemoveResult::removed>("removed"), field<&LibraryRemoveResult::trashed>("trashed"),
       field<&LibraryRemoveResult::kept>("kept")});
  return d;
}

namespace {

// The order is a contract with map_row, which reads by index, and with insert_library_item, which
// binds by position: id is index 0 and ?1, owned is index 13 and ?14. A new column must be added
// in all three places.
constexpr const char* COLUMNS =
    "id, name, kind, path, size_bytes, duration_ms, collection, tags_json, thumb_path, added_at, last_used_at, "
    "use_count, origin, owned";

// The tail is pasted into the SQL as it stands, so it should be fixed text with values passed as
// parameters.
std::string select_from(std::string_view tail) {
  return std::string("SELECT ") + COLUMNS + " FROM library_items " + std::string(tail);
}

// A tags text that is not an array of strings reads as no tags.
std::vector<std::string> read_tags(const std::string& text) {
  auto parsed = records::parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> tags;
  for (const auto& t : *parsed) {
    // One wrong element drops the whole list: ["a", 1] gives no tags, not "a".
    if (!t.is_string()) return {};
    tags.push_back(t.get<std::string>());
  }
  return tags;
}

std::string write_tags(const std::vector<std::string>& tags) {
  records::Json arr = records::Json::array();
  for (const auto& t : tags) arr.push_back(t);
  return records::write_json(arr);
}

// Stops at the first column that cannot be read and answers that error for the row. Columns that
// may be NULL are read as optionals, so NULL becomes an unset value and not a failure.
Result<LibraryItem> map_row(const db::Row& r) {
  LibraryItem item;
  auto id = r.get<std::string>(0);
  if (!id) return fail(id.error());
  item.id = std::move(*id);
  auto name = r.get<std::string>(1);
  if (!name) return fail(name.error());
  item.name = std::move(*name);
  auto kind = r.get<std::string>(2);
  if (!kind) return fail(kind.error());
  item.kind = std::move(*kind);
  auto path = r.get<std::string>(3);
  if (!path) return fail(path.error());
  item.path = std::move(*path);
  auto size = r.get<std::optional<int64_t>>(4);
  if (!size) return fail(size.error());
  item.size_bytes = *size;
  auto duration = r.get<std::optional<int64_t>>(5);
  if (!duration) return fail(duration.error());
  item.duration_ms = *duration;
  auto collection = r.get<std::optional<std::string>>(6);
  if (!collection) return fail(collection.error());
  item.collection = std::move(*collection);
  auto tags = r.get<std::optional<std::string>>(7);
  if (!tags) return fail(tags.error());
  if (*tags) item.tags = read_tags(**tags);
  auto thumb = r.get<std::optional<std::string>>(8);
  if (!thumb) return fail(thumb.error());
  item.thumb_path = std::move(*thumb);
  auto added = r.get<std::string>(9);
  if (!added) return fail(added.error());
  item.added_at = std::move(*added);
  auto used = r.get<std::optional<std::string>>(10);
  if (!used) return fail(used.error());
  item.last_used_at = std::move(*used);
  auto count = r.get<int64_t>(11);
  if (!count) return fail(count.error());
  item.use_count = *count;
  auto origin = r.get<std::string>(12);
  if (!origin) return fail(origin.error());
  item.origin = std::move(*origin);
  auto owned = r.get<int64_t>(13);
  if (!owned) return fail(owned.error());
  // Any non-zero number counts as owned, the same test as in list_owned_library_items.
  item.owned = *owned != 0;
  return item;
}

// Unset and whitespace-only are the same here, so a patch cannot store a blank name or collection.
bool is_blank(const std::optional<std::string>& s) { return !s || trim_unicode(*s).empty(); }

}  // namespace

bool is_presentation_path(std::string_view path) { return path.starts_with(PRESENTATION_PATH_PREFIX); }

// Works on a copy, so the caller's item stays whole. The temporary is an rvalue and therefore
// picks the overload below, not this one again.
LibraryItemView library_item_presence(const LibraryItem& item) { return library_item_presence(LibraryItem(item)); }

LibraryItemView library_item_presence(LibraryItem&& item) {
  // Filled by position, so the order must follow the field order of LibraryItemView. The last two
  // values are exists, settled below, and thumb_data, which the presentation listing fills in
  // later.
  LibraryItemView v{std::move(item.id),         std::move(item.name),       std::move(item.kind),
                    std::move(item.path),       item.size_bytes,            item.duration_ms,
                    std::move(item.collection), std::move(item.tags),       std::move(item.thumb_path),
                    std::move(item.added_at),   std::move(item.last_used_at), item.use_count,
                    std::move(item.origin),     item.owned,                 false,
                    std::nullopt};
  if (is_presentation_path(v.path)) {
    // The path names a database row and not a file, so stat would report it missing.
    v.exists = true;
  } else {
    struct stat st{};
    // stat follows symbolic links, so a link to a regular file exists while a folder or a dangling
    // link does not. The answer holds for this moment only.
    v.exists = !v.path.empty() && ::stat(v.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  return v;
}

// Builds a random version 4 UUID from two 64-bit numbers. Each thread has its own generator,
// seeded once from random_device, so calls need no lock.
std::string new_item_id() {
  static thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }());
  uint64_t hi = gen(), lo = gen();
  // Clears bits 12 to 15 and sets them to 4: last four digits of abcd become 4bcd.
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  // Forces the top two bits to 10, so the first digit of the fourth group is 8, 9, a or b. A
  // leading f, binary 1111, becomes 1011, which is b.
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // Writes count digits downward from the given nibble, where 15 is the highest. put(hi, 7, 4)
  // shifts by 28, 24, 20 and 16 and so writes bits 31 to 16. The groups of 8, 4, 4, 4 and 12
  // digits use up both numbers exactly.
  auto put = [&](uint64_t v, int from_nibble, int count) {
    for (int i = 0; i < count; ++i) out += HEX[(v >> (4 * (from_nibble - i))) & 0xF];
  };
  put(hi, 15, 8);
  out += '-';
  put(hi, 7, 4);
  out += '-';
  put(hi, 3, 4);
  out += '-';
  put(lo, 15, 4);
  out += '-';
  put(lo, 11, 12);
  return out;
}

// An unknown id is a success holding an empty optional; an error means that the query or the
// reading of the row failed.
Result<std::optional<LibraryItem>> get_library_item(db::Connection& db, const std::string& id) {
  return db.query_optional(select_from("WHERE id = ?1"), {id}, map_row);
}

// At most one row can match, since path is UNIQUE.
Result<std::optional<LibraryItem>> find_library_item_by_path(db::Connection& db, const std::string& path) {
  return db.query_optional(select_from("WHERE path = ?1"), {path}, map_row);
}

Result<std::vector<LibraryItem>> list_library_items(db::Connection& db) {
  // added_at is text and sorts as text, so newest first depends on dates written in one ISO style.
  // Equal dates fall back to the name.
  return db.query_map(select_from("ORDER BY added_at DESC, name ASC"), {}, map_row);
}

Result<std::vector<LibraryItem>> list_owned_library_items(db::Connection& db) {
  return db.query_map(select_from("WHERE owned <> 0"), {}, map_row);
}

// A plain insert: an id or path already in the table breaks its key and comes back as an error,
// with the old row unchanged.
Result<void> insert_library_item(db::Connection& db, const LibraryItem& item) {
  auto r = db.execute(std::string("INSERT INTO library_items (") + COLUMNS +
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                      {item.id, item.name, item.kind, item.path, item.size_bytes, item.duration_ms, item.collection,
                       write_tags(item.tags), item.thumb_path, item.added_at, item.last_used_at, item.use_count,
                       item.origin, item.owned ? 1 : 0});
  if (!r) return fail(std::move(r).error());
  return {};
}

Result<std::vector<LibraryItem>> delete_library_item(db::Connection& db, const std::vector<std::string>& ids) {
  std::vector<LibraryItem> removed;
  for (const auto& id : ids) {
    // The row is read before it is deleted so that the caller still learns its path and ownership
    // afterwards. An unknown id, or the second mention of a repeated one, is skipped. If a later
    // id fails, just the error is returned, not the rows already removed.
    auto item = get_library_item(db, id);
    if (!item) return fail(std::move(item).error());
    if (!*item) continue;
    if (auto d = db.execute("DELETE FROM library_items WHERE id = ?1", {id}); !d) return fail(std::move(d).error());
    removed.push_back(std::move(**item));
  }
  return removed;
}

// Each field present gets its own UPDATE, and the result adds up the rows those touched, not the
// number of items. A new name and new tags for one existing entry give 2; an unknown id gives 0.
Result<int64_t> patch_library_item(db::Connection& db, const std::string& id, const LibraryPatch& patch) {
  int64_t changed = 0;
  auto run = [&](std::string_view sql, db::Params params) -> Result<void> {
    auto n = db.execute(sql, params);
    if (!n) return fail(std::move(n).error());
    changed += *n;
    return {};
  };
  if (!is_blank(patch.name)) {
    if (auto r = run("UPDATE library_items SET name = ?2 WHERE id = ?1", {id, trim_unicode(*patch.name)}); !r)
      return fail(std::move(r).error());
  }
  // Clearing wins when the patch also names a collection. A blank collection without the flag
  // changes nothing.
  if (patch.clear_collection) {
    if (auto r = run("UPDATE library_items SET collection = NULL WHERE id = ?1", {id}); !r)
      return fail(std::move(r).error());
  } else if (!is_blank(patch.collection)) {
    if (auto r = run("UPDATE library_items SET collection = ?2 WHERE id = ?1", {id, trim_unicode(*patch.collection)});
        !r)
      return fail(std::move(r).error());
  }
  // A given list replaces the old one whole: " a " and " " are stored as ["a"], and an empty list
  // removes all tags. Duplicates are kept. An unset list leaves the stored tags alone.
  if (patch.tags) {
    std::vector<std::string> clean;
    for (const auto& t : *patch.tags) {
      std::string_view trimmed = trim_unicode(t);
      if (!trimmed.empty()) clean.emplace_back(trimmed);
    }
    if (auto r = run("UPDATE library_items SET tags_json = ?2 WHERE id = ?1", {id, write_tags(clean)}); !r)
      return fail(std::move(r).error());
  }
  // Tests for presence, not value, so a duration of 0 is written.
  if (patch.duration_ms) {
    if (auto r = run("UPDATE library_items SET duration_ms = ?2 WHERE id = ?1", {id, *patch.duration_ms}); !r)
      return fail(std::move(r).error());
  }
  return changed;
}

Result<void> set_library_item_file(db::Connection& db, const std::string& id, const std::string& path,
                                   std::optional<int64_t> size, bool owned) {
  // Path, size and ownership change in one statement, so no reader sees a new path with the old
  // ownership. An unset size is stored as NULL, and a path held by another entry makes the update
  // fail.
  auto r = db.execute("UPDATE library_items SET path = ?2, size_bytes = ?3, owned = ?4 WHERE id = ?1",
                      {id, path, size, owned ? 1 : 0});
  if (!r) return fail(std::move(r).error());
  return {};
}

Result<int64_t> mark_library_items_used(db::Connection& db, const std::vector<std::string>& ids,
                                        const std::string& now) {
  int64_t changed = 0;
  for (const auto& id : ids) {
    // The count is raised inside the SQL, without a read first. An id given twice counts twice: a
    // use_count of 3 becomes 5, and 2 is added to the result.
    auto n = db.execute("UPDATE library_items SET last_used_at = ?2, use_count = use_count + 1 WHERE id = ?1",
                        {id, now});
    if (!n) return fail(std::move(n).error());
    changed += *n;
  }
  return changed;
}

Result<void> set_library_item_thumb(db::Connection& db, const std::string& id, const std::string& thumb_path) {
  // An id that matches no row is still a success, as the number of changed rows is not looked at.
  auto r = db.execute("UPDATE library_items SET thumb_path = ?2 WHERE id = ?1", {id, thumb_path});
  if (!r) return fail(std::move(r).error());
  return {};
}

Result<std::vector<LibraryCollection>> list_library_collections(db::Connection& db) {
  return db.query_map("SELECT name, position FROM library_collections ORDER BY position ASC, name ASC", {},
                      [](const db::Row& r) -> Result<LibraryCollection> {
                        auto name = r.get<std::string>(0);
                        if (!name) return fail(name.error());
                        auto pos = r.get<int64_t>(1);
                        if (!pos) return fail(pos.error());
                        return LibraryCollection{std::move(*name), *pos};
                      });
}

Result<void> save_library_collection(db::Connection& db, const std::string& name, int64_t position) {
  // Saving a name that exists moves that collection to the new position instead of failing on the
  // key.
  auto r = db.execute(
      "INSERT INTO library_collections (name, position) VALUES (?1, ?2) "
      "ON CONFLICT(name) DO UPDATE SET position = excluded.position",
      {name, position});
  if (!r) return fail(std::move(r).error());
  return {};
}

Result<void> rename_library_collection(db::Connection& db, const std::string& from, const std::string& to) {
  // The collection row goes first: if the new name is already taken, its primary key makes this
  // fail before any item has moved.
  if (auto r = db.execute("UPDATE library_collections SET name = ?2 WHERE name = ?1", {from, to}); !r)
    return fail(std::move(r).error());
  // Runs even when no collection row matched, so items carrying a name without a row are renamed
  // too.
  if (auto r = db.execute("UPDATE library_items SET collection = ?2 WHERE collection = ?1", {from, to}); !r)
    return fail(std::move(r).error());
  return {};
}

Result<void> delete_library_collection(db::Connection& db, const std::string& name) {
  if (auto r = db.execute("DELETE FROM library_collections WHERE name = ?1", {name}); !r)
    return fail(std::move(r).error());
  // The items themselves stay in the library and merely lose their collection.
  if (auto r = db.execute("UPDATE library_items SET collection = NULL WHERE collection = ?1", {name}); !r)
    return fail(std::move(r).error());
  return {};
}

}  // namespace vantora::library
