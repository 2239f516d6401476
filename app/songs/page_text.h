#pragma once
// Reading a song out of the text of a web page, without building a document
// tree: a few forward scanners over the page and an ASCII-lower-cased copy
// of it (positions are the same in both). Plain computation: nothing is
// kept between calls and nothing fails except by answering none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/ascii.h"
#include "app/songs/records.h"

namespace vantora::songs {

inline constexpr size_t PAGE_MAX_BYTES = 2097152;

std::optional<FetchedSong> extract_song_from_html(std::string_view page, std::string_view source_url);

// The pieces, shared with the reader of pasted text.
std::string decode_entities(std::string_view text);
std::string strip_tags(std::string_view fragment, bool keep_line_breaks);
std::string normalize_song_text(std::string_view text);
bool passes_lyric_test(std::string_view text);
uint64_t lyric_score(std::string_view text);
std::optional<std::string> pick_best_lyrics(const std::vector<std::string>& candidates);
std::optional<std::string> html_to_text(std::string_view inner_html);
std::vector<std::string> collect_marked_elements(std::string_view html, const std::vector<std::string_view>& markers);
std::optional<std::string> element_inner_html(std::string_view html, std::string_view lower, size_t pos,
                                              std::string_view name);
std::optional<std::string> meta_content(std::string_view html, std::string_view marker);
std::optional<std::string> json_ld_string(std::string_view text, std::string_view key);
std::string clean_page_title(std::string_view text);
std::pair<std::string, std::optional<std::string>> split_title_by_phrase(std::string_view title);

// Small text helpers of both readers.
std::string ascii_upper_copy(std::string_view s);
// Unicode white space collapsed to single spaces, trimmed.
std::string collapse_white_space(std::string_view s);
size_t count_words(std::string_view s);
std::vector<std::string_view> split_lines(std::string_view s);

}  // namespace vantora::songs
