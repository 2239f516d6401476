#pragma once
// The song store: queries over both databases of SongsDb (user songs first,
// then the shipped collection) and the writes, which touch the user
// database only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/error.h"
#include "app/songs/records.h"
#include "app/user_db/user_db.h"

namespace vantora::songs {

inline constexpr int64_t DEFAULT_LIST_LIMIT = 200;
inline constexpr int64_t SEARCH_LIMIT = 40;
// A song's words are a few kilobytes; its other fields a line each. Saving
// or importing past these is refused in words, never cut.
inline constexpr size_t SONG_LYRICS_MAX_BYTES = 524288;
inline constexpr size_t SONG_FIELD_MAX_BYTES = 4096;

using TitleAuthor = std::pair<std::string, std::optional<std::string>>;

// Up to n user songs (newest first), then up to n shipped ones by title.
Result<std::vector<Song>> list_songs(user_db::SongsDb& db, int64_t n);
// Ranked full-text hits (user first), or the LIKE fallback when there are
// none; at most `limit`. A query over SEARCH_MAX_CHARS (app/shell/text.h) is
// refused.
Result<std::vector<Song>> search_songs(user_db::SongsDb& db, std::string_view query, int64_t limit = SEARCH_LIMIT);
// "user" reads the user database; any other text the shipped one.
Result<std::optional<Song>> get_song(user_db::SongsDb& db, std::string_view source, int64_t id);
// A song over the sizes above is refused before anything is written.
Result<Song> upsert_song(user_db::SongsDb& db, const SongInput& input);
// All in one transaction: every item stays, or none (none when one of them
// is over the sizes above).
Result<int64_t> insert_songs(user_db::SongsDb& db, const std::vector<SongImportInput>& items);
Result<std::vector<TitleAuthor>> song_title_author_keys(user_db::SongsDb& db);
// Deletes a user song. A `source` other than "user" names a shipped song,
// which cannot be deleted: nothing happens, and the user song that shares
// its id stays.
Result<void> delete_song(user_db::SongsDb& db, int64_t id, const std::optional<std::string>& source = {});

// The FTS5 expression of a typed query: every word quoted, the last one a
// prefix; empty when the query has no word.
std::string build_song_match_query(std::string_view query);

}  // namespace vantora::songs
