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

using TitleAuthor = std::pair<std::string, std::optional<std::string>>;

// Up to n user songs (newest first), then up to n shipped ones by title.
Result<std::vector<Song>> list_songs(user_db::SongsDb& db, int64_t n);
// Ranked full-text hits (user first), or the LIKE fallback when there are
// none; at most `limit`.
Result<std::vector<Song>> search_songs(user_db::SongsDb& db, std::string_view query, int64_t limit = SEARCH_LIMIT);
// "user" reads the user database; any other text the shipped one.
Result<std::optional<Song>> get_song(user_db::SongsDb& db, std::string_view source, int64_t id);
Result<Song> upsert_song(user_db::SongsDb& db, const SongInput& input);
// All in one transaction: every item stays, or none.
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
