/*
 * Turns the growing text of a speech stream into final sentences and an interim line, puts
 * wall-clock times on the words of the finals, and hands items on for publication. The caller
 * keeps one SegmenterState per stream; its byte offset into the main text marks what has already
 * been cut, each call resumes there, and the final flush resets it. Timing keeps a separate cursor
 * counted in words, so finals have to be timed in the order they were cut. Publishing first checks
 * whether the run may still send.
 */
#include "app/transcription/local/segmenter.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "app/transcription/engine.h"
#include "app/transcription/publish.h"

namespace vantora::transcription_local {
namespace {

struct Char {
  char32_t c;
  size_t at, end;  // byte span
};

// The characters of `text`; bytes that do not decode count as U+FFFD.
std::vector<Char> decode(std::string_view text) {
  std::vector<Char> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // U8_NEXT moves i past at least one byte and gives a negative value for ill-formed input, so the
  // loop ends on any bytes and the spans cover the text without gaps.
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back({c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<size_t>(start), static_cast<size_t>(i)});
  }
  return out;
}

bool is_letter_or_digit(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool has_letter_or_digit(std::string_view text) {
  for (const auto& ch : decode(text)) {
    if (is_letter_or_digit(ch.c)) return true;
  }
  return false;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  auto chars = decode(text);
  size_t i = 0;
  while (i < chars.size()) {
    while (i < chars.size() && is_unicode_space(chars[i].c)) ++i;
    if (i == chars.size()) break;
    size_t b = chars[i].at;
    while (i < chars.size() && !is_unicode_space(chars[i].c)) ++i;
    size_t e = i < chars.size() ? chars[i].at : text.size();
    out.push_back(text.substr(b, e - b));
  }
  return out;
}

// A consumed offset that no longer fits the text starts the cutting again.
size_t fit_offset(size_t consumed, std::string_view main) {
  if (consumed > main.size()) return 0;
  // An offset on a UTF-8 continuation byte would cut a character in two: in U+00E9 (C3 A9) offset
  // 1 gives A9 & C0 = 80, so cutting restarts at 0. An offset equal to the size is valid and means
  // all is cut.
  if (consumed < main.size() && (static_cast<uint8_t>(main[consumed]) & 0xC0) == 0x80) return 0;
  return consumed;
}

// `word` comes without its full stop. A single letter counts too, so the initial in "J. Smith"
// does not end a sentence.
bool is_abbreviation(std::string_view word) {
  static constexpr std::array<std::string_view, 10> WORDS = {"mr", "ms", "dr", "st", "vs", "no", "mrs", "rev", "bro", "sis"};
  std::string lower(word);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::find(WORDS.begin(), WORDS.end(), lower) != WORDS.end()) return true;
  auto chars = decode(word);
  return chars.size() == 1 && u_hasBinaryProperty(static_cast<UChar32>(chars[0].c), UCHAR_ALPHABETIC);
}

// The byte offset just past the first sentence end in `rest`, or none.
std::optional<size_t> sentence_end(std::string_view rest, std::string_view second) {
  auto chars = decode(rest);
  for (size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i].c;
    if (c != U'.' && c != U'?' && c != U'!') continue;
    // A mark at the very end of the text waits, since more may follow, and the one inside "3.5"
    // has no space after it.
    if (i + 1 >= chars.size() || !is_unicode_space(chars[i + 1].c)) continue;
    std::string_view after = rest.substr(chars[i].end);
    if (!has_letter_or_digit(after) && (second.empty() || !has_letter_or_digit(second))) continue;
    auto before = split_words(rest.substr(0, chars[i].at));
    if (c == U'.' && !before.empty() && is_abbreviation(before.back())) continue;
    // Fewer than three words do not stand alone; the scan goes on and they join the next sentence.
    // "Amen. God is good. He" passes over the first stop and ends after "good.", with four words
    // before it.
    if (before.size() < 3) continue;
    return chars[i].end;
  }
  return std::nullopt;
}

}  // namespace

bool is_unicode_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string trim_unicode(std::string_view text) {
  auto chars = decode(text);
  size_t b = 0, e = chars.size();
  while (b < e && is_unicode_space(chars[b].c)) ++b;
  while (e > b && is_unicode_space(chars[e - 1].c)) --e;
  if (b == e) return {};
  return std::string(text.substr(chars[b].at, chars[e - 1].end - chars[b].at));
}

std::vector<Piece> split_sentences(SegmenterState& state, std::string_view main, std::string_view second) {
  std::vector<Piece> out;
  state.consumed = fit_offset(state.consumed, main);
  // Each end is at least 1, so the loop advances. With main "He is here. Then" and second " we",
  // the first pass gives the final "He is here." and consumed 11; the next finds no end, which
  // leaves the interim "Then we".
  while (auto end = sentence_end(main.substr(state.consumed), second)) {
    out.push_back({true, trim_unicode(main.substr(state.consumed, *end))});
    state.consumed += *end;
    state.last_interim.clear();
  }
  // The two parts are joined with no space added, so `second` has to bring its own.
  std::string interim = trim_unicode(std::string(main.substr(state.consumed)) + std::string(second));
  if (!interim.empty() && interim != state.last_interim) {
    state.last_interim = interim;
    out.push_back({false, std::move(interim)});
  }
  return out;
}

std::optional<std::string> take_closed_utterance(SegmenterState& state, std::string_view main, std::string_view second) {
  if (!trim_unicode(second).empty()) return std::nullopt;
  const size_t consumed = fit_offset(state.consumed, main);
  std::string rest = trim_unicode(main.substr(consumed));
  if (rest.empty()) return std::nullopt;
  state.consumed = main.size();
  state.last_interim.clear();
  return rest;
}

std::optional<std::string> flush_segmenter(SegmenterState& state, std::string_view main, std::string_view third) {
  const size_t consumed = fit_offset(state.consumed, main);
  std::string_view rest = main.substr(consumed);
  // `third` replaces the main text when it has the same bytes up to the cut and something other
  // than space after it. If it differs earlier, the offset does not fit it, and the main text's
  // tail is used.
  if (third.size() >= consumed && third.substr(0, consumed) == main.substr(0, consumed) &&
      !trim_unicode(third.substr(consumed)).empty()) {
    rest = third.substr(consumed);
  }
  std::string out = trim_unicode(rest);
  state = {};
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {
// Needs at least one mark, and marks that rise in samples_fed for the binary search. 16 samples
// are 1 ms: with one mark of 3200 samples at clock 10000, stream time 150 is sample 2400 and gives
// 10000 - 800 / 16 = 9950; time 250 lies past the mark and gives 10050.
int64_t mark_time(const std::vector<FeedMark>& marks, int64_t stream_ms) {
  const int64_t p = 16 * stream_ms;
  auto it = std::lower_bound(marks.begin(), marks.end(), p,
                             [](const FeedMark& m, int64_t v) { return m.samples_fed < v; });
  if (it == marks.end()) --it;
  return it->clock_ms - (it->samples_fed - p) / 16;
}
}  // namespace

std::optional<LocalWord> lookup_word_span(const std::vector<FeedMark>& marks, const LocalWord& word) {
  if (marks.empty()) return std::nullopt;
  const int64_t start = mark_time(marks, word.start_ms);
  const int64_t end = std::max(mark_time(marks, word.end_ms), start);
  return LocalWord{word.text, start, end};
}

WordMatch words_match_at(const std::vector<LocalWord>& words, size_t index, std::string_view piece) {
  auto parts = split_words(piece);
  WordMatch m;
  m.count = parts.size();
  if (m.count == 0 || index + m.count > words.size()) return m;
  for (size_t i = 0; i < m.count; ++i) {
    if (words[index + i].text != parts[i]) return m;
  }
  m.run = std::vector<LocalWord>(words.begin() + static_cast<ptrdiff_t>(index),
                                 words.begin() + static_cast<ptrdiff_t>(index + m.count));
  return m;
}

std::vector<transcription::TimedWord> words_for_piece(AudioTimeline& timeline, const std::vector<LocalWord>& words,
                                                      std::string_view piece) {
  WordMatch m = words_match_at(words, timeline.word_cursor, piece);
  // Moving on after a mismatch too costs this piece its times but keeps the cursor in step for
  // later ones.
  timeline.word_cursor += m.count;
  std::vector<transcription::TimedWord> out;
  if (!m.run) return out;
  for (const auto& w : *m.run) {
    auto span = lookup_word_span(timeline.entries, w);
    if (!span) continue;
    // Clamped before the cast, since a negative time would wrap to a huge unsigned value.
    const int64_t s = std::max<int64_t>(span->start_ms, 0);
    const int64_t e = std::max(span->end_ms, s);
    out.push_back({w.text, static_cast<uint64_t>(s), static_cast<uint64_t>(e)});
  }
  return out;
}

void publish_local_item(const PublishContext& ctx, std::string text, bool is_final,
                        std::vector<transcription::TimedWord> words) {
  if (ctx.app == nullptr || !ctx.running) return;
  const uint64_t now = transcription::session_generation(*ctx.app).load();
  // For a run of generation 4: while it runs at 4, items go out; once stopped and at 5, a final
  // still does but an interim does not; at 6 nothing does.
  const bool live = ctx.running->load() && now == ctx.generation;
  // The words a Stop cut short (the Stop moved the generation on by one)
  // still end the stopped run as its last final.
  const bool last_of_stopped_run = is_final && !ctx.running->load() && now == ctx.generation + 1;
  if (!live && !last_of_stopped_run) return;
  for (auto& w : words) {
    if (w.start_ms < 1) w.start_ms = 0;
    if (w.end_ms < 1) w.end_ms = 0;
  }
  transcription::speech_flags(*ctx.app).catching_up.store(LOCAL_CATCHING_UP.load());
  transcription::ProviderItem item = is_final ? transcription::ProviderItem::final_item(std::move(text), std::move(words))
                                              : transcription::ProviderItem::interim(std::move(text));
  (void)transcription::publish_transcript_item(*ctx.app, std::move(item), ctx.generation,
                                               transcription::ItemTiming::on_device());
}

void publish_local_pause(const PublishContext& ctx, uint32_t quiet_ms) {
  // A pause has no exception for a stopped run, unlike a final.
  if (ctx.app == nullptr || !ctx.running || !ctx.running->load()) return;
  transcription::speech_flags(*ctx.app).catching_up.store(LOCAL_CATCHING_UP.load());
  transcription::publish_speaker_pause(*ctx.app, ctx.generation, quiet_ms);
}

}  // namespace vantora::transcription_local
