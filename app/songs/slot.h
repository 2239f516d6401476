#pragma once
// The units of work of the songs on the user-database slot: each takes the
// slot's lock (opening user-songs.db and the shipped songs.db on first use),
// runs one operation of the store and answers its result unchanged.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/songs/store.h"

namespace vantora::state {
class AppState;
}

namespace vantora::songs {

Result<std::vector<Song>> songs_db_songs_list(state::AppState& state, std::optional<int64_t> limit);
Result<void> songs_db_song_delete(state::AppState& state, int64_t id,
                                  const std::optional<std::string>& source = {});
Result<int64_t> songs_db_songs_import(state::AppState& state, const std::vector<SongImportInput>& songs);
Result<std::vector<Song>> songs_db_songs_search(state::AppState& state, std::string_view query);
Result<Song> songs_db_song_upsert(state::AppState& state, const SongInput& song);
Result<std::vector<TitleAuthor>> songs_db_song_existing_keys(state::AppState& state);
Result<std::optional<Song>> songs_db_song_get(state::AppState& state, std::string_view source, int64_t id);

// The body of songs_import: an empty list answers 0 without opening the
// database.
Result<int64_t> songs_import(state::AppState& state, const std::vector<SongImportInput>& songs);

}  // namespace vantora::songs
