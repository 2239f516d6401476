/*
 * Runs the store's song operations on the user-database slot. Writes go straight to with_songs_db;
 * reads go through read_songs, which can fall back to the shipped collection, so a new operation
 * has to pick its side by whether it changes data.
 */
#include "app/songs/slot.h"

#include "app/state/app_state.h"

namespace vantora::songs {

using user_db::SongsDb;
using user_db::with_songs_db;

namespace {

// Reads answer the shipped songs while the user's file is damaged, so the
// hymns a service needs are still there; writes keep the damage's error.
template <class Work>
auto read_songs(state::AppState& state, Work&& work) {
  // work is passed on without being moved, because it may have to run a second time below.
  auto r = with_songs_db(state, work);
  if (r || !user_db::is_user_file_damaged(r.error())) return r;
  auto shipped = user_db::open_shipped_songs_only(user_db::shipped_songs_db_path(state::resources_for_open(state)));
  // If the shipped file will not open either, the caller gets the first error, which tells of the
  // damage.
  if (!shipped) return r;
  // Naming the type of r keeps both kinds of return the same, as the deduced return type requires.
  return decltype(r)(work(*shipped));
}

}  // namespace

Result<std::vector<Song>> songs_db_songs_list(state::AppState& state, std::optional<int64_t> limit) {
  return read_songs(state, [&](SongsDb& db) { return list_songs(db, limit.value_or(DEFAULT_LIST_LIMIT)); });
}

Result<void> songs_db_song_delete(state::AppState& state, int64_t id, const std::optional<std::string>& source) {
  return with_songs_db(state, [&](SongsDb& db) { return delete_song(db, id, source); });
}

Result<int64_t> songs_db_songs_import(state::AppState& state, const std::vector<SongImportInput>& songs) {
  return with_songs_db(state, [&](SongsDb& db) { return insert_songs(db, songs); });
}

Result<std::vector<Song>> songs_db_songs_search(state::AppState& state, std::string_view query) {
  return read_songs(state, [&](SongsDb& db) { return search_songs(db, query, SEARCH_LIMIT); });
}

Result<Song> songs_db_song_upsert(state::AppState& state, const SongInput& song) {
  return with_songs_db(state, [&](SongsDb& db) { return upsert_song(db, song); });
}

Result<std::vector<TitleAuthor>> songs_db_song_existing_keys(state::AppState& state) {
  return read_songs(state, [&](SongsDb& db) { return song_title_author_keys(db); });
}

Result<std::optional<Song>> songs_db_song_get(state::AppState& state, std::string_view source, int64_t id) {
  return read_songs(state, [&](SongsDb& db) { return get_song(db, source, id); });
}

Result<int64_t> songs_import(state::AppState& state, const std::vector<SongImportInput>& songs) {
  // Importing nothing therefore succeeds even while the user's file is damaged.
  if (songs.empty()) return 0;
  return songs_db_songs_import(state, songs);
}

}  // namespace vantora::songs
