/*
 * Makes a stream out of a one-shot recogniser by running it again and again over a growing buffer.
 * feed adds samples, updates the level tracker and, after each second of audio, compares the new
 * words with hypothesis_; missed_speech, the pause searches or forced_cut then choose a cut, and
 * commit moves the words before it to main_. Word times and committed_until_ count from the
 * buffer's first sample, so trimming its front means shifting them too. finalize leaves the last
 * words pending and stores the audio tail in the WindowCarry for the next stream.
 */
#include "app/transcription/local/window.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "app/transcription/local/segmenter.h"

namespace vantora::transcription_local {
namespace {

constexpr size_t LEVEL_BLOCK = 800;
constexpr size_t RUN_EVERY = 16000;
constexpr int64_t GAP_MS = 400;
// A word is settled when it ends at least this long before the buffer's end; speech nearer the end
// may be cut off and read differently by the next run.
constexpr int64_t SETTLE_MS = 2000;
constexpr int64_t PAUSE_MS = 300;
// From 15 s a plain pause is enough for a cut, from 30 s none is needed, and from 60 s words are
// committed even if the runs disagree.
constexpr int64_t PAUSE_CUT_FROM_MS = 15000;
constexpr int64_t FORCED_CUT_MS = 30000;
constexpr int64_t NO_AGREEMENT_MS = 60000;
constexpr int64_t CONTEXT_MS = 3000;
constexpr int64_t MARGIN_MS = 150;
constexpr int64_t MOST_CONTEXT_MS = 6000;
constexpr size_t EMPTY_BUFFER_LIMIT = 128000;
constexpr size_t EMPTY_BUFFER_KEEP = 64000;
constexpr int64_t FINAL_TOLERANCE_MS = 1000;
constexpr int GAP_REPAIRS = 4;

// Length of the common prefix by trimmed text, ignoring times. "For God so" against "For God is
// so" gives 2.
size_t agreement(const std::vector<LocalWord>& a, const std::vector<LocalWord>& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && trim_unicode(a[n].text) == trim_unicode(b[n].text)) ++n;
  return n;
}

bool ends_with_mark(std::string_view text, std::string_view marks) {
  std::string t = trim_unicode(text);
  return !t.empty() && marks.find(t.back()) != std::string_view::npos;
}

int64_t latest_end(const std::vector<LocalWord>& words) {
  int64_t e = 0;
  for (const auto& w : words) e = std::max(e, w.end_ms);
  return e;
}

// Drops words heard again in the context audio before the cut. The midpoint decides: with a cut at
// 2000, a word at 1700-2200 (1950) goes and one at 1800-2300 (2050) stays.
std::vector<LocalWord> after_cut(std::vector<LocalWord> words, int64_t committed_until) {
  std::erase_if(words, [&](const LocalWord& w) { return (w.start_ms + w.end_ms) / 2 < committed_until; });
  return words;
}

// The four clean-up patterns, compiled once and shared.
struct Rewrites {
  std::unique_ptr<icu::RegexPattern> glued, space_before_mark, mark_before_digit, spaced_colon;
  Rewrites() {
    UErrorCode st = U_ZERO_ERROR;
    UParseError pe;
    glued.reset(icu::RegexPattern::compile(u"(\\p{L}{2,})(\\d)", pe, st));
    // The mark must precede a space or the end, so "three :16" is left for the colon pattern.
    space_before_mark.reset(icu::RegexPattern::compile(u"\\s+([.,;:?!])(\\s|$)", pe, st));
    mark_before_digit.reset(icu::RegexPattern::compile(u"\\s+([,;])(\\d)", pe, st));
    spaced_colon.reset(icu::RegexPattern::compile(
        u"(?i)\\b(\\d+|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)\\s+:(\\d)", pe, st));
  }
};
const Rewrites& rewrites() {
  static const Rewrites r;
  return r;
}

icu::UnicodeString replace_all(const icu::RegexPattern& p, const icu::UnicodeString& text, const char16_t* with) {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(text, st));
  if (U_FAILURE(st)) return text;
  icu::UnicodeString out = m->replaceAll(icu::UnicodeString(with), st);
  return U_FAILURE(st) ? text : out;
}

// Computes each replacement from its match, since a spelled-out number has to become digits:
// "Three :16" ends as "3:16". An ICU error returns the text unchanged.
icu::UnicodeString join_spaced_colons(const icu::RegexPattern& p, const icu::UnicodeString& text) {
  static constexpr std::array<const char16_t*, 12> NUMBERS = {u"one", u"two",   u"three", u"four", u"five",   u"six",
                                                              u"seven", u"eight", u"nine",  u"ten",  u"eleven", u"twelve"};
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(text, st));
  if (U_FAILURE(st)) return text;
  icu::UnicodeString out;
  while (m->find()) {
    icu::UnicodeString number = m->group(1, st);
    icu::UnicodeString lower = number;
    lower.toLower();
    for (size_t i = 0; i < NUMBERS.size(); ++i) {
      if (lower == icu::UnicodeString(NUMBERS[i])) number = icu::UnicodeString::fromUTF8(std::to_string(i + 1));
    }
    icu::UnicodeString replacement = number + u":" + m->group(2, st);
    // A literal replacement: '$' and '\' have meanings there.
    icu::UnicodeString escaped;
    for (int32_t i = 0; i < replacement.length(); ++i) {
      char16_t c = replacement.charAt(i);
      if (c == u'$' || c == u'\\') escaped += u'\\';
      escaped += c;
    }
    m->appendReplacement(out, escaped, st);
  }
  m->appendTail(out);
  return U_FAILURE(st) ? text : out;
}

}  // namespace

std::string window_words_text(const std::vector<LocalWord>& words) {
  std::string joined;
  for (const auto& w : words) {
    std::string t = trim_unicode(w.text);
    if (t.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  const Rewrites& r = rewrites();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(joined);
  // This pass has to come before the colon pass, which wants a word boundary ahead of the digits:
  // "John3 :16" has none until it reads "John 3 :16", which then becomes "John 3:16".
  u = replace_all(*r.glued, u, u"$1 $2");
  u = replace_all(*r.space_before_mark, u, u"$1$2");
  u = replace_all(*r.mark_before_digit, u, u"$1 $2");
  u = join_spaced_colons(*r.spaced_colon, u);
  std::string out;
  u.toUTF8String(out);
  return out;
}

// After stripping punctuation from both ends, accepts a token that starts with a digit ("3:16",
// "16th") or whose hyphenated parts are all listed. "Twenty-three," passes; "one--two" fails on
// its empty part.
bool is_number_word(std::string_view word) {
  static constexpr std::array<std::string_view, 31> NUMBER_WORDS = {
      "one",     "two",     "three",    "four",     "five",    "six",    "seven",  "eight",
      "nine",    "ten",     "eleven",   "twelve",   "thirteen", "fourteen", "fifteen", "sixteen",
      "seventeen", "eighteen", "nineteen", "twenty", "thirty",  "forty",  "fifty",  "sixty",
      "seventy", "eighty",  "ninety",   "hundred",  "first",   "second", "third"};
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  int32_t b = 0, e = u.length();
  auto keeps = [](UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  };
  while (b < e && !keeps(u.char32At(b))) b = u.moveIndex32(b, 1);
  while (e > b && !keeps(u.char32At(u.moveIndex32(e, -1)))) e = u.moveIndex32(e, -1);
  icu::UnicodeString core = u.tempSubStringBetween(b, e);
  core.toLower();
  if (core.isEmpty()) return false;
  if (u_isdigit(core.char32At(0))) return true;
  std::string text;
  core.toUTF8String(text);
  size_t at = 0;
  while (true) {
    size_t dash = text.find('-', at);
    std::string_view part = std::string_view(text).substr(at, dash == std::string::npos ? std::string::npos : dash - at);
    if (part.empty() || std::find(NUMBER_WORDS.begin(), NUMBER_WORDS.end(), part) == NUMBER_WORDS.end()) return false;
    if (dash == std::string::npos) return true;
    at = dash + 1;
  }
}

// Takes the carried audio and cut and resets them in the carry, so they are used once. The buffer
// must be filled before duration_ms can bound the cut. carry must not be null.
WindowRecognizer::WindowRecognizer(WindowRunner runner, std::shared_ptr<WindowCarry> carry)
    : runner_(std::move(runner)), carry_(std::move(carry)) {
  buffer_ = std::move(carry_->audio);
  carry_->audio.clear();
  committed_until_ = std::clamp<int64_t>(carry_->cut_ms, 0, duration_ms());
  carry_->cut_ms = 0;
  peak_ = carry_->peak;
  noise_floor_ = carry_->noise_floor;
}

// The levels return here rather than in finalize, so the next stream must be built after this one
// is destroyed to start from them.
WindowRecognizer::~WindowRecognizer() {
  carry_->peak = peak_;
  carry_->noise_floor = noise_floor_;
}

int64_t WindowRecognizer::duration_ms() const { return static_cast<int64_t>(buffer_.size()) * 1000 / 16000; }

// The highest of three bounds applies: with a floor of 0.002 and a peak of 0.2 it is 18 % of the
// peak, 0.036. The fixed 0.004 serves while no peak is known.
bool WindowRecognizer::voiced(float rms) const {
  return rms > std::max(2.0f * noise_floor_, std::max(0.18f * peak_, 0.004f));
}

static float block_rms(const float* s, size_t n) {
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += s[i] * s[i];
  return std::sqrt(sum / static_cast<float>(n));
}

bool WindowRecognizer::track_levels(const float* samples, size_t count) {
  bool any = false;
  for (size_t at = 0; at < count; at += LEVEL_BLOCK) {
    float rms = block_rms(samples + at, std::min(LEVEL_BLOCK, count - at));
    // Comes before the updates, so a block is judged by the levels of the blocks before it.
    any = voiced(rms) || any;
    // The peak rises at once and halves in about 5 s of 50 ms blocks; the floor falls at once and
    // needs about 14 s to double. Its lower bound keeps it off zero, from which multiplying could
    // not raise it.
    peak_ = std::max(0.993f * peak_, rms);
    noise_floor_ = rms < noise_floor_ ? std::max(rms, 0.000001f) : noise_floor_ * 1.0025f;
  }
  return any;
}

// Quiet means at most one voiced block in five: of the 8 blocks in 400 ms one may be voiced, two
// may not. An empty stretch is quiet. The levels used are the current ones, not those from when
// the audio arrived.
bool WindowRecognizer::is_quiet_stretch(int64_t from_ms, int64_t to_ms) const {
  size_t a = std::min(static_cast<size_t>(std::max<int64_t>(from_ms, 0)) * 16, buffer_.size());
  size_t b = std::min(static_cast<size_t>(std::max<int64_t>(to_ms, 0)) * 16, buffer_.size());
  size_t blocks = 0, voiced_blocks = 0;
  for (size_t at = a; at < b; at += LEVEL_BLOCK) {
    ++blocks;
    if (voiced(block_rms(buffer_.data() + at, std::min(LEVEL_BLOCK, b - at)))) ++voiced_blocks;
  }
  return blocks >= 5 * voiced_blocks;
}

// Times count from `sample`, so a caller passing more than 0 must shift them. An empty result can
// also mean failure: check `error` first.
std::vector<LocalWord> WindowRecognizer::recognise_from(size_t sample, EngineResult<void>& error) {
  sample = std::min(sample, buffer_.size());
  auto words = runner_(buffer_.data() + sample, buffer_.size() - sample);
  if (!words) {
    error = std::unexpected(words.error());
    return {};
  }
  return std::move(*words);
}

// Decides whether the pause after word i may be cut without a sentence end. Numbers on either
// side, an unmarked capitalised word and the listed joiners refuse it, so that a spoken reference
// is not split between two commits.
bool WindowRecognizer::is_pause_cut(const std::vector<LocalWord>& w, size_t i, size_t agreed, int64_t dur) const {
  if (i >= agreed || i + 1 >= w.size() || w[i].end_ms > dur - SETTLE_MS) return false;
  if (w[i + 1].start_ms - w[i].end_ms < PAUSE_MS || !is_quiet_stretch(w[i].end_ms, w[i + 1].start_ms)) return false;
  if (is_number_word(w[i + 1].text)) return false;
  std::string word = trim_unicode(w[i].text);
  if (is_number_word(word)) return false;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(word);
  if (!u.isEmpty() && u_isupper(u.char32At(0)) && !ends_with_mark(word, ".,:;?!")) return false;
  u.toLower();
  std::string lower;
  u.toUTF8String(lower);
  for (const char* joiner : {"and", "verse", "verses", "chapter", "chapters"}) {
    if (lower == joiner) return false;
  }
  return true;
}

// Picks where the kept audio starts, to give the next run context. Going back from word n - 1, it
// stops at a word starting 3 s or more before the cut and takes the middle of the gap ahead of it.
// For words at 100-600, 700-1000 and 4400-4900 and a cut at 4900, that is 650.
int64_t WindowRecognizer::keep_point(const std::vector<LocalWord>& w, size_t n, int64_t cut) const {
  std::optional<int64_t> keep;
  for (size_t m = n > 0 ? n - 1 : 0; m >= 1; --m) {
    if (w[m].start_ms <= cut - CONTEXT_MS) {
      keep = (w[m - 1].end_ms + w[m].start_ms) / 2;
      break;
    }
  }
  int64_t k = keep ? *keep : (w.empty() ? cut : w[0].start_ms - MARGIN_MS);
  k = std::min(k, cut);
  if (k < 0) k = 0;
  // Context beyond 6 s is given up entirely rather than shortened, since any other point might
  // fall inside a word.
  if (cut - k > MOST_CONTEXT_MS) k = cut;
  return k;
}

// Gaps are measured from the furthest end so far, so overlapping words open no false gap. `at`
// receives the start of the stretch and is untouched when none is found.
std::optional<size_t> WindowRecognizer::missed_speech(const std::vector<LocalWord>& w, int64_t dur,
                                                      int64_t* at) const {
  int64_t e = committed_until_;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i].start_ms - e > GAP_MS - 1 && !is_quiet_stretch(e, w[i].start_ms)) {
      if (at) *at = e;
      return i;
    }
    e = std::max(e, w[i].end_ms);
  }
  if (dur - e > GAP_MS - 1 && !is_quiet_stretch(e, dur)) {
    if (at) *at = e;
    return w.size();
  }
  return std::nullopt;
}

// Audio from keep to cut stays as context, so keep must not exceed cut. With keep 5000 and cut
// 8000, a pending word at 8400 moves to 3400 and committed_until_ becomes 3000, which lets
// after_cut drop the context's words later.
void WindowRecognizer::commit(const std::vector<LocalWord>& words, size_t n, size_t agreed, int64_t cut, int64_t keep) {
  std::vector<LocalWord> head(words.begin(), words.begin() + static_cast<ptrdiff_t>(n));
  std::vector<LocalWord> rest(words.begin() + static_cast<ptrdiff_t>(n), words.end());
  std::string text = window_words_text(head);
  if (!text.empty()) {
    if (!main_.empty() && main_.back() != ' ') main_ += ' ';
    main_ += text;
  }
  if (!main_.empty() && main_.back() != ' ') main_ += ' ';
  pending_ = window_words_text(rest);
  for (auto& w : rest) {
    w.start_ms -= keep;
    w.end_ms -= keep;
  }
  hypothesis_ = std::move(rest);
  agreed_ = agreed >= n ? agreed - n : 0;
  size_t drop = static_cast<size_t>(std::max<int64_t>(keep, 0)) * 16;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(std::min(drop, buffer_.size())));
  committed_until_ = cut - keep;
}

// Bounds the window when no pause would do. At 30 s with 5 agreed words and the sixth starting at
// 27000, it cuts at 27000 and leaves 3 s. Keep equals cut, so no context remains.
void WindowRecognizer::forced_cut(const std::vector<LocalWord>& w, size_t agreed, int64_t dur) {
  size_t n = 0;
  while (n < w.size() && w[n].end_ms <= dur - SETTLE_MS) ++n;
  if (dur < NO_AGREEMENT_MS) n = std::min(n, agreed);
  int64_t cut = dur - SETTLE_MS;
  if (n < w.size() && w[n].start_ms <= dur - SETTLE_MS) cut = w[n].start_ms;
  cut = std::max(cut, n > 0 ? w[n - 1].end_ms : 0);
  cut = std::max<int64_t>(cut, 0);
  commit(w, n, agreed, cut, cut);
}

// Returns true if the new samples were voiced or a run changed a text. After a runner error the
// audio stays buffered and is heard again once another second has arrived.
EngineResult<bool> WindowRecognizer::feed(const float* samples, size_t count) {
  bool voiced_feed = false;
  if (count > 0) {
    buffer_.insert(buffer_.end(), samples, samples + count);
    since_run_ += count;
    voiced_feed = track_levels(samples, count);
  }
  if (since_run_ < RUN_EVERY) return voiced_feed;
  since_run_ = 0;
  const size_t main_before = main_.size();
  const std::string pending_before = pending_;
  EngineResult<void> error;
  auto words = after_cut(recognise_from(0, error), committed_until_);
  if (!error) return std::unexpected(error.error());
  const int64_t dur = duration_ms();
  const size_t agreed = agreement(hypothesis_, words);
  // agreed_ must be computed before hypothesis_ is replaced, or the words would be compared with
  // themselves.
  auto no_commit = [&] {
    pending_ = window_words_text(words);
    agreed_ = agreement(hypothesis_, words);
    hypothesis_ = words;
  };

  if (words.empty()) {
    // A run without words does not erase pending text; from 30 s on, the last hypothesis is cut in
    // its place.
    if (!pending_.empty()) {
      if (dur >= FORCED_CUT_MS) forced_cut(std::vector<LocalWord>(hypothesis_), agreed_, dur);
    } else if (buffer_.size() >= EMPTY_BUFFER_LIMIT) {
      size_t dropped = buffer_.size() - EMPTY_BUFFER_KEEP;
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(dropped));
      committed_until_ = std::max<int64_t>(committed_until_ - static_cast<int64_t>(dropped) * 1000 / 16000, 0);
    }
  } else if (dur >= FORCED_CUT_MS) {
    forced_cut(words, agreed, dur);
  } else {
    std::optional<size_t> b = missed_speech(words, dur);
    // Speech was missed ahead of the first word, so committing any word would skip it.
    if (b && *b == 0) {
      no_commit();
    } else if (b && *b < words.size() && *b - 1 < agreed && words[*b - 1].end_ms <= dur - SETTLE_MS) {
      // Cutting at the end of the last word before the gap makes the next run begin with the
      // missed speech.
      commit(words, *b, agreed, words[*b - 1].end_ms, words[*b - 1].end_ms);
    } else {
      // Keeps the cuts below ahead of a missed stretch, so its audio stays in the buffer.
      const size_t last = b ? *b - 1 : words.size() - 1;
      bool done = false;
      for (size_t k = last; k-- > 0;) {
        if (k < agreed && words[k].end_ms <= dur - SETTLE_MS && words[k + 1].start_ms - words[k].end_ms >= PAUSE_MS &&
            is_quiet_stretch(words[k].end_ms, words[k + 1].start_ms) && ends_with_mark(words[k].text, ".?!")) {
          int64_t cut = (words[k].end_ms + words[k + 1].start_ms) / 2;
          commit(words, k + 1, agreed, cut, keep_point(words, k + 1, cut));
          done = true;
          break;
        }
      }
      if (!done && dur >= PAUSE_CUT_FROM_MS) {
        std::optional<size_t> best;
        for (size_t i = 0; i < last; ++i) {
          if (!is_pause_cut(words, i, agreed, dur)) continue;
          int64_t pause = words[i + 1].start_ms - words[i].end_ms;
          // Between equal pauses the later one wins, which commits more text.
          if (!best || pause >= words[*best + 1].start_ms - words[*best].end_ms) best = i;
        }
        if (best) {
          int64_t cut = (words[*best].end_ms + words[*best + 1].start_ms) / 2;
          commit(words, *best + 1, agreed, cut, keep_point(words, *best + 1, cut));
          done = true;
        }
      }
      if (!done) no_commit();
    }
  }
  return voiced_feed || main_.size() != main_before || pending_ != pending_before;
}

EngineResult<void> WindowRecognizer::finalize() {
  if (since_run_ != 0 && !buffer_.empty()) {
    since_run_ = 0;
    EngineResult<void> error;
    auto words = after_cut(recognise_from(0, error), committed_until_);
    if (!error) return error;
    // The last run is refused if it lost the tail: an old end at 4900 against a new one at 600
    // exceeds the 1000 ms tolerance.
    if (!words.empty() && (hypothesis_.empty() || latest_end(hypothesis_) <= latest_end(words) + FINAL_TOLERANCE_MS)) {
      hypothesis_ = std::move(words);
    }
  }
  const int64_t dur = duration_ms();
  for (int repair = 0; repair < GAP_REPAIRS; ++repair) {
    int64_t e = 0;
    auto b = missed_speech(hypothesis_, dur, &e);
    if (!b) break;
    EngineResult<void> error;
    // Hears the buffer again from the missed stretch to its end. The words found replace those
    // from index *b on; if there are none, the old ones stay.
    auto more = recognise_from(static_cast<size_t>(std::max<int64_t>(e, 0)) * 16, error);
    if (!error) return error;
    if (more.empty()) break;
    hypothesis_.resize(*b);
    for (auto& w : more) {
      w.start_ms += e;
      w.end_ms += e;
      hypothesis_.push_back(std::move(w));
    }
  }
  int64_t cut, keep;
  if (hypothesis_.empty()) {
    cut = std::max<int64_t>(committed_until_, 0);
    keep = std::max<int64_t>(dur - CONTEXT_MS, 0);
  } else {
    pending_ = window_words_text(hypothesis_);
    cut = std::max(latest_end(hypothesis_), committed_until_);
    keep = keep_point(hypothesis_, hypothesis_.size(), cut);
  }
  size_t from = static_cast<size_t>(keep) * 16;
  carry_->audio = from >= buffer_.size() ? std::vector<float>()
                                         : std::vector<float>(buffer_.begin() + static_cast<ptrdiff_t>(from), buffer_.end());
  // Relative to the carried audio: with 10000 ms, no words and a cut at 8000, keep is 7000 and the
  // next stream's cut is 1000.
  carry_->cut_ms = std::max<int64_t>(cut - keep, 0);
  return {};
}

StreamTexts WindowRecognizer::text() {
  // The second text brings a leading space where main_ lacks one, so the third is a plain
  // concatenation.
  const bool joiner = !main_.empty() && main_.back() != ' ' && !pending_.empty();
  std::string second = (joiner ? " " : "") + pending_;
  return {main_, second, main_ + second};
}

EngineResult<std::unique_ptr<LocalStream>> open_window_recognizer(LocalRunOptions& options) {
  auto session = options.session;
  WindowRunner runner = [session](const float* samples, size_t count) -> EngineResult<std::vector<LocalWord>> {
    // Held for the run and for reading its words, since another run on the session in between
    // could replace them.
    std::lock_guard g(session->lock);
    if (auto r = run_once(*session->session, samples, count); !r) return std::unexpected(r.error());
    std::vector<LocalWord> out;
    for (auto& w : session_words(*session->session)) out.push_back({w.text, w.start_ms, std::max(w.start_ms, w.end_ms)});
    return out;
  };
  // Stored in options too, so a later stream opened with them continues from the same carry.
  if (!options.carry) options.carry = std::make_shared<WindowCarry>();
  return std::make_unique<WindowRecognizer>(std::move(runner), options.carry);
}

}  // namespace vantora::transcription_local
