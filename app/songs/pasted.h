#pragma once
// A song read from pasted text: page clutter removed, the stretch of lines
// that looks most like lyrics chosen, headings above it dropped, title,
// author and a copyright line taken from the text. Never fails.
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/error.h"
#include "app/songs/records.h"

namespace vantora::songs {

inline constexpr size_t PASTE_MAX_BYTES = 524288;

FetchedSong song_read_pasted(std::string_view text, const std::optional<std::string>& source_url);
// The same, with a paste over PASTE_MAX_BYTES refused in words rather than
// read in part.
Result<FetchedSong> read_pasted_song(std::string_view text, const std::optional<std::string>& source_url);

bool is_site_boilerplate_line(std::string_view line);
bool is_lyric_line(std::string_view line);
bool is_heading_line(std::string_view line);
std::optional<std::string> unquote_line(std::string_view line);

}  // namespace vantora::songs
