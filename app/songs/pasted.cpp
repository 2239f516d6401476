#include "app/songs/pasted.h"

#include <array>
#include <vector>

#include "app/shell/size_text.h"
#include "app/shell/text.h"
#include "app/songs/page_text.h"
#include "app/songs/unicode.h"

namespace vantora::songs {

namespace {

// The two MAX_CHARS limits are compared with utf8_length, while AUTHOR_MAX is compared with size()
// and so counts bytes.
constexpr size_t LYRIC_LINE_MAX_CHARS = 120;
constexpr size_t QUOTED_HEADING_MAX_CHARS = 80;
constexpr int HEADINGS_SKIPPED = 3;
constexpr size_t ABOVE_LINES = 6;
constexpr size_t ARTIST_WORDS = 6;
constexpr size_t AUTHOR_MAX = 119;

// Compared with the whole line after ASCII lower-casing, so entries must be lower case.
constexpr std::array<std::string_view, 29> WHOLE_LINES = {
    "search",        "menu",           "home",          "lyrics",       "share",         "print",
    "embed",         "advertisement",  "sign in",       "log in",       "register",      "comments",
    "related songs", "related",        "more",          "follow",       "subscribe",     "contact us",
    "advertise here", "privacy policy", "cookie policy", "dmca policy", "terms of use",  "about us",
    "songs",         "albums",         "artists",       "top songs",    "you might also like"};

constexpr std::array<std::string_view, 20> BEGINNINGS = {
    "submit corrections", "correct these lyrics", "writer(s)",      "written by:",
    "thanks to ",         "lyrics licensed by",   "lyrics powered by", "all rights reserved",
    "copyright ",         "\u00A9",               "share on ",      "share this",
    "follow us",          "subscribe to",         "this site uses cookies", "we and our partners",
    "add to playlist",    "read more",            "watch the video", "play the song"};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}
bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

// The offset works because the trimmed view points into s: for "  ab " it is 2, plus 2 bytes of
// text, so the first 4 bytes stay. Leading space is kept.
std::string_view trim_end(std::string_view s) {
  // Trailing white space, found by trimming both ends and keeping the start.
  std::string_view t = trim_unicode(s);
  if (t.empty()) return s.substr(0, 0);
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

// Brings CR and CR LF to LF and no-break spaces to plain ones, so later steps know one line end.
// "a\r\nb\r" gives the two lines "a" and "b". The lines are copied out because the split parts are
// views into the local string.
std::vector<std::string> prepare_lines(std::string_view text) {
  std::string_view head = utf8_prefix(text, PASTE_MAX_BYTES);
  std::string s;
  s.reserve(head.size());
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '\r') {
      s += '\n';
      if (i + 1 < head.size() && head[i + 1] == '\n') ++i;
    } else if (c == '\xC2' && i + 1 < head.size() && head[i + 1] == '\xA0') {
      s += ' ';
      ++i;
    } else {
      s += c;
    }
  }
  std::vector<std::string> lines;
  auto parts = split_lines(s);
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a final LF adds no line
  for (auto p : parts) lines.emplace_back(trim_end(p));
  return lines;
}

bool has_letter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // utf8_next moves i forward, which is why the loop header has no step.
    char32_t c = utf8_next(s, i);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (c >= 0xAA && c != 0xFFFD && is_alphabetic(c)) return true;
  }
  return false;
}

// Covers lines first up to but not including end. A stored score is above zero, since
// add_lyrics_block drops the rest.
struct Block {
  uint64_t score;
  size_t first;
  size_t end;
  bool has_empty_line;
};

std::string join_range(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

void add_lyrics_block(const std::vector<std::string>& lines, size_t first, size_t end, std::vector<Block>& blocks) {
  // Two cuts in a row, or a cut on the last line, leave an empty range.
  if (first >= end) return;
  std::string text = normalize_song_text(join_range(lines, first, end));
  uint64_t score = lyric_score(text);
  if (score > 0) blocks.push_back({score, first, end, text.find("\n\n") != std::string::npos});
}

// One pass from left to right that does not look at its own output, so three line feeds with
// "\n\n" to "\n" leave two. from must not be empty, or the search would find the same place
// forever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, pos)) {
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

}  // namespace

bool is_site_boilerplate_line(std::string_view line) {
  std::string_view t = trim_unicode(line);
  if (t.empty()) return false;
  // A single character is taken for an index letter or a button. A lone "O" between two lyric
  // lines still survives, because song_read_pasted does not cut there.
  if (utf8_length(t) == 1) return true;
  for (std::string_view sep : {" | ", " \u203A ", " \u00BB "})
    if (t.find(sep) != std::string_view::npos) return true;
  std::string low = base::ascii_lower(t);
  for (auto w : WHOLE_LINES)
    if (low == w) return true;
  for (auto b : BEGINNINGS)
    if (starts_with(low, b)) return true;
  return false;
}

bool is_lyric_line(std::string_view line) {
  std::string_view t = trim_unicode(line);
  if (t.empty() || utf8_length(t) > LYRIC_LINE_MAX_CHARS) return false;
  if (!has_letter(t) || is_site_boilerplate_line(t)) return false;
  return t.size() < 4 || !starts_with(t, "http");
}

// Both quotes must be of the same kind. The minimum sizes, 2 bytes for straight quotes and 6 for
// curly ones at 3 bytes each, stop one mark from serving as both ends.
std::optional<std::string> unquote_line(std::string_view line) {
  std::string_view t = trim_unicode(line);
  std::string_view inner;
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    inner = t.substr(1, t.size() - 2);
  } else if (t.size() >= 6 && starts_with(t, "\u201C") && ends_with(t, "\u201D")) {
    inner = t.substr(3, t.size() - 6);
  } else {
    return std::nullopt;
  }
  inner = trim_unicode(inner);
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

// A short sung line in quotes also passes, so the caller limits how many headings it skips.
bool is_heading_line(std::string_view line) {
  std::string_view t = trim_unicode(line);
  if (auto q = unquote_line(t); q && utf8_length(*q) <= QUOTED_HEADING_MAX_CHARS) return true;
  return t.size() >= 7 && ends_with(base::ascii_lower(t), " lyrics");
}

FetchedSong song_read_pasted(std::string_view text, const std::optional<std::string>& source_url) {
  const std::vector<std::string> lines = prepare_lines(text);
  const size_t n = lines.size();

  // Blocks between the boilerplate lines that cut; a boilerplate line with
  // lyric lines on both sides stays in its block.
  std::vector<Block> blocks;
  size_t start = 0;
  for (size_t j = 0; j < n; ++j) {
    if (!is_site_boilerplate_line(lines[j])) continue;
    // The first and last line always cut, and testing for them first keeps j - 1 and j + 1 in
    // range. Blank lines and other boilerplate are not lyric lines, so boilerplate beside either
    // cuts too.
    bool cut = j == 0 || !is_lyric_line(lines[j - 1]) || j + 1 == n || !is_lyric_line(lines[j + 1]);
    if (!cut) continue;
    add_lyrics_block(lines, start, j, blocks);
    start = j + 1;
  }
  add_lyrics_block(lines, start, n, blocks);

  std::string lyrics;
  size_t above_end = 0;
  // No block scored: everything but boilerplate is kept, and above_end stays 0, so the title falls
  // to the first line with text.
  if (blocks.empty()) {
    std::vector<std::string> kept;
    for (const auto& l : lines)
      if (!is_site_boilerplate_line(l)) kept.push_back(l);
    lyrics = normalize_song_text(join(kept, "\n"));
  } else {
    bool any_empty = false;
    for (const auto& b : blocks) any_empty = any_empty || b.has_empty_line;
    const Block* chosen = nullptr;
    for (const auto& b : blocks) {
      // Stanzas count for more than length: with scores of 20 without a blank line and 8 with one,
      // the 8 wins. Among equals the later block is taken.
      if (any_empty && !b.has_empty_line) continue;
      if (!chosen || b.score >= chosen->score) chosen = &b;
    }
    size_t s = chosen->first, e = chosen->end;
    while (s < e && !is_lyric_line(lines[s])) ++s;
    while (e > s && !is_lyric_line(lines[e - 1])) --e;
    int skipped = 0;
    while (s < e && skipped < HEADINGS_SKIPPED) {
      if (is_blank(lines[s])) {
        ++s;
        continue;
      }
      if (!is_heading_line(lines[s])) break;
      // Two heading-like lines in direct succession are kept as words, as in a verse whose lines
      // are all quoted.
      if (s + 1 < n && !is_blank(lines[s + 1]) && is_heading_line(lines[s + 1])) break;
      ++s;
      ++skipped;
    }
    lyrics = normalize_song_text(join_range(lines, s, e));
    // Skipped headings now lie above the lyrics, where the title search will meet them.
    above_end = s;
  }

  // A paste with a blank line after every line was double-spaced.
  {
    size_t stanzas = 0, single = 0;
    size_t pos = 0;
    for (;;) {
      size_t at = lyrics.find("\n\n", pos);
      std::string_view piece = std::string_view(lyrics).substr(pos, at == std::string::npos ? std::string::npos : at - pos);
      if (!is_blank(piece)) {
        ++stanzas;
        if (trim_unicode(piece).find('\n') == std::string_view::npos) ++single;
      }
      if (at == std::string::npos) break;
      pos = at + 2;
    }
    // At least three quarters of four or more pieces must be single lines: 6 of 8 passes (24 >=
    // 24), 2 of 4 does not (8 < 12). Real stanza breaks in such a paste are lost with the others.
    if (stanzas >= 4 && 4 * single >= 3 * stanzas) lyrics = normalize_song_text(replace_all(lyrics, "\n\n", "\n"));
  }

  std::vector<std::string_view> above;
  // Walks upwards, so above[0] is the line nearest to the lyrics. Testing i before the decrement
  // lets the unsigned index stop at 0.
  for (size_t i = above_end; i-- > 0 && above.size() < ABOVE_LINES;)
    if (!is_blank(lines[i])) above.push_back(lines[i]);
  std::optional<std::string> candidate, artist;
  // The nearest quoted line is the title, and the artist is sought only higher up: "John Newton
  // Lyrics" over a quoted "Amazing Grace" gives both.
  for (size_t i = 0; i < above.size() && !candidate; ++i) {
    auto q = unquote_line(above[i]);
    if (!q) continue;
    candidate = std::move(q);
    for (size_t k = i + 1; k < above.size(); ++k) {
      std::string_view t = trim_unicode(above[k]);
      if (t.size() < 7 || !(ends_with(t, " Lyrics") || ends_with(t, " lyrics"))) continue;
      std::string_view before = t.substr(0, t.size() - 7);
      if (before.size() > AUTHOR_MAX || is_blank(before)) continue;
      artist = std::string(trim_unicode(before));
      break;
    }
  }
  if (!candidate) {
    for (auto a : above)
      if (is_lyric_line(a)) {
        candidate = std::string(trim_unicode(a));
        break;
      }
  }
  if (!candidate) {
    for (const auto& l : lines)
      if (!is_blank(l)) {
        candidate = l;
        break;
      }
  }

  std::string title = "Untitled";
  std::optional<std::string> author;
  if (candidate) {
    auto [t, phrase_author] = split_title_by_phrase(clean_page_title(*candidate));
    std::string cleaned = clean_page_title(t);
    std::optional<std::string> dash_author;
    title = cleaned;
    // Only a dash that survived the cleaning gets here, and it is read as artist first: "Song - a
    // tail of four words" becomes the title "a tail of four words" by "Song".
    if (size_t dash = cleaned.find(" - "); dash != std::string::npos) {
      std::string_view before = trim_unicode(std::string_view(cleaned).substr(0, dash));
      std::string_view after = trim_unicode(std::string_view(cleaned).substr(dash + 3));
      if (!before.empty() && !after.empty() && count_words(before) <= ARTIST_WORDS) {
        title = clean_page_title(after);
        dash_author = std::string(before);
      }
    }
    if (title.empty()) title = "Untitled";
    // The phrase in the title outranks the artist line, and the dash comes last. The check below
    // may then discard the winner; the next in rank does not step in.
    author = phrase_author ? phrase_author : artist ? artist : dash_author;
    if (author && (author->empty() || author->size() > AUTHOR_MAX)) author.reset();
  }

  std::optional<std::string> copyright;
  for (const auto& l : lines) {
    std::string_view t = trim_unicode(l);
    if (t.size() >= 200) continue;
    bool sign = t.find("\u00A9") != std::string_view::npos;
    bool word = t.size() >= 10 && starts_with(base::ascii_lower(t), "copyright ");
    bool ccli = ascii_upper_copy(t).find("CCLI") != std::string::npos;
    if (sign || word || ccli) {
      copyright = std::string(t);
      break;
    }
  }
  return FetchedSong{std::move(title), std::move(author), std::move(lyrics), std::move(copyright),
                     source_url.value_or("")};
}

Result<FetchedSong> read_pasted_song(std::string_view text, const std::optional<std::string>& source_url) {
  // Refuses a long paste outright, where song_read_pasted called directly would cut it to
  // PASTE_MAX_BYTES. A paste of exactly that size is read.
  if (text.size() > PASTE_MAX_BYTES)
    return fail(AppError::invalid_input("The pasted text is " + size_text(text.size()) + "; Vantora reads at most " +
                                        size_text(PASTE_MAX_BYTES) +
                                        " at a time, far more than one song. Paste the words of one song."));
  return song_read_pasted(text, source_url);
}

}  // namespace vantora::songs
