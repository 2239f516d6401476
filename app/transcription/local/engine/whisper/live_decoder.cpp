#include "app/transcription/local/engine/whisper/live_decoder.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <string_view>

namespace vantora::transcribe_engine {
namespace {

constexpr int64_t MS = 16;  // samples
// An interim of less speech than this is mostly a guess at one word; and
// the voice detector takes half a second to tell steady noise from speech.
constexpr int64_t INTERIM_SPEECH_MS = 600;
constexpr int64_t INTERIM_EVERY_MAX = 16000 * 2;
// Interims take at most this share of the time the audio does.
constexpr double INTERIM_SHARE = 1.0 / 3;
// Longer than the gaps between words, shorter than the quiet that ends an
// utterance.
constexpr int64_t PAUSE_INTERIM_MS = 200;
// Audio kept before the onset the voice detector may still reach back to.
constexpr int64_t KEEP_BEFORE = Utterances::PRE_ROLL + 16000 / 4;

// The books whisper writes as other words without help ("Ecclesiast",
// "Haggot", "turn to" for Deuteronomy): the common ones it knows already, and
// every word of the prompt costs each decode.
constexpr std::string_view BOOKS =
    "Leviticus, Deuteronomy, Nehemiah, Psalm, Proverbs, Ecclesiastes, Lamentations, Ezekiel, Hosea, Joel, Amos, "
    "Obadiah, Micah, Nahum, Habakkuk, Zephaniah, Haggai, Zechariah, Malachi, Acts, Galatians, Ephesians, "
    "Philippians, Colossians, Thessalonians, Philemon, Titus, Jude.";
constexpr size_t PROMPT_CONTEXT = 160;  // bytes of the settled text before
constexpr size_t FEED_PIECE = 16000 / 10;  // samples the voice detector reads between looks at the flag

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Lower-case letters, digits and apostrophes of one word, for comparing.
std::string normal(std::string_view word) {
  std::string out;
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '\'' || u >= 0x80) out += static_cast<char>(std::tolower(u));
  }
  return out;
}

// The bytes a UTF-8 text lacks at its end to finish its last character.
size_t missing_utf8(std::string_view s) {
  for (size_t back = 1; back <= std::min<size_t>(4, s.size()); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return len > back ? len - back : 0;
  }
  return 0;
}

// whisper's byte-level tokens may split a character; a token of the
// transcript always holds whole ones.
std::vector<DecodedToken> whole_characters(std::vector<DecodedToken> tokens) {
  std::vector<DecodedToken> out;
  for (auto& t : tokens) {
    if (!out.empty() && missing_utf8(out.back().text) > 0) {
      out.back().text += t.text;
      out.back().end_ms = std::max(out.back().end_ms, t.end_ms);
      out.back().log_prob += t.log_prob;
      continue;
    }
    out.push_back(std::move(t));
  }
  if (!out.empty() && missing_utf8(out.back().text) > 0) out.pop_back();
  return out;
}

// Sound notes: "[BLANK_AUDIO]", "(music)", "♪", whatever tokens they span.
std::vector<DecodedToken> without_notes(std::vector<DecodedToken> tokens) {
  std::vector<DecodedToken> out;
  int depth = 0;
  for (auto& t : tokens) {
    bool note = depth > 0 || t.text.find("\xE2\x99\xAA") != std::string::npos ||
                t.text.find("\xE2\x99\xAB") != std::string::npos;
    for (char c : t.text) {
      if (c == '[' || c == '(') {
        ++depth;
        note = true;
      } else if ((c == ']' || c == ')') && depth > 0) {
        --depth;
        note = true;
      }
    }
    if (!note) out.push_back(std::move(t));
  }
  return out;
}

// Token indices where each word begins.
std::vector<size_t> word_starts(const std::vector<DecodedToken>& tokens) {
  std::vector<size_t> out;
  bool open = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& s = tokens[i].text;
    const bool lead = !s.empty() && is_space(s.front());
    const bool blank = std::all_of(s.begin(), s.end(), is_space);
    if (blank) {
      if (!s.empty()) open = false;
      continue;
    }
    if (!open || lead || out.empty()) out.push_back(i);
    open = !is_space(s.back());
  }
  return out;
}

std::vector<std::string> normal_words(const std::vector<DecodedToken>& tokens, const std::vector<size_t>& starts) {
  std::vector<std::string> words;
  for (size_t w = 0; w < starts.size(); ++w) {
    const size_t end = w + 1 < starts.size() ? starts[w + 1] : tokens.size();
    std::string text;
    for (size_t i = starts[w]; i < end; ++i) text += tokens[i].text;
    words.push_back(normal(text));
  }
  return words;
}

bool has_digit(const std::string& word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whisper looping inside one word: a number and its mark again and again
// with no space ("13.13.13.13."), which no one says; the first stays.
std::vector<DecodedToken> without_number_runs(std::vector<DecodedToken> tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    for (size_t n = 1; n <= 3 && i + 3 * n <= tokens.size(); ++n) {
      bool digits = false, same = true;
      for (size_t k = 0; k < n && same; ++k) {
        digits = digits || has_digit(tokens[i + k].text);
        same = normal(tokens[i + k].text) == normal(tokens[i + n + k].text) &&
               normal(tokens[i + k].text) == normal(tokens[i + 2 * n + k].text) &&
               tokens[i + n + k].text.find(' ') == std::string::npos;
      }
      if (digits && same) {
        tokens.resize(i + n);
        return tokens;
      }
    }
  }
  return tokens;
}

// A short phrase said more than three times in a row, or a longer one twice,
// is whisper looping: what follows is left out ("holy, holy, holy" and
// "praise the Lord, praise the Lord" stay; a sentence does not come twice).
// A phrase with a number in it comes once ("verse 6 verse 6" is whisper
// stuck on the verse), a lone number at most twice ("John 1 1").
std::vector<DecodedToken> without_loops(std::vector<DecodedToken> tokens) {
  tokens = without_number_runs(std::move(tokens));
  const auto starts = word_starts(tokens);
  const auto words = normal_words(tokens, starts);
  for (size_t i = 0; i < words.size(); ++i) {
    for (size_t n = 1; n <= 16; ++n) {
      const bool numbered = i + n <= words.size() && std::any_of(words.begin() + static_cast<ptrdiff_t>(i),
                                                                 words.begin() + static_cast<ptrdiff_t>(i + n), has_digit);
      const size_t allowed = numbered ? (n == 1 ? 2 : 1) : n >= 4 ? 1 : 3;
      if (i + (allowed + 1) * n > words.size()) continue;
      size_t times = 1;
      while (i + (times + 1) * n <= words.size() &&
             std::equal(words.begin() + static_cast<ptrdiff_t>(i), words.begin() + static_cast<ptrdiff_t>(i + n),
                        words.begin() + static_cast<ptrdiff_t>(i + times * n))) {
        ++times;
      }
      if (times > allowed) {
        tokens.resize(starts[i + allowed * n]);
        return tokens;
      }
    }
  }
  // Many words from few: a loop of phrases too long to line up.
  if (words.size() >= 16) {
    std::set<std::string> distinct(words.begin(), words.end());
    if (distinct.size() * 4 < words.size()) return {};
  }
  return tokens;
}

std::string joined_words(const std::vector<DecodedToken>& tokens) {
  std::string all;
  for (const auto& t : tokens) all += t.text;
  std::string out, word;
  for (char c : all + " ") {
    if (is_space(c)) {
      if (auto n = normal(word); !n.empty()) out += (out.empty() ? "" : " ") + n;
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// What whisper writes on silence and noise. Said by a speaker, these come
// in an utterance of real length that whisper hears as speech.
bool silence_phrase(const std::string& words) {
  static const std::set<std::string> PHRASES = {
      "you", "thank you", "thank you very much", "thanks for watching", "thank you for watching",
      "thank you so much for watching", "please subscribe", "bye", "bye bye", "so", "oh", "uh", "um", "hmm",
      "the end", "i'm sorry", "okay", "subtitles by the amara org community", "music"};
  return PHRASES.contains(words);
}

double seconds_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// A decode stopped at its token limit went round: from where its first
// words come again, it is the loop (cut short by the limit, so no phrase
// repeats whole for without_loops to find).
std::vector<DecodedToken> without_loop_restart(std::vector<DecodedToken> tokens) {
  constexpr size_t OPENING = 3;
  const auto starts = word_starts(tokens);
  const auto words = normal_words(tokens, starts);
  if (words.size() < 2 * OPENING) return tokens;
  for (size_t j = OPENING; j + OPENING <= words.size(); ++j) {
    if (std::equal(words.begin(), words.begin() + OPENING, words.begin() + static_cast<ptrdiff_t>(j))) {
      tokens.resize(starts[j]);
      break;
    }
  }
  return tokens;
}

std::vector<DecodedToken> kept_tokens(const std::vector<DecodedSegment>& segments, int64_t speech_ms) {
  std::vector<DecodedToken> tokens;
  float doubt = 0;
  for (const auto& s : segments) {
    if (s.tokens.empty()) continue;
    double sum = 0;
    for (const auto& t : s.tokens) sum += t.log_prob;
    const double mean = sum / static_cast<double>(s.tokens.size());
    // whisper's own no-speech rule, and a stricter one for a segment it is
    // sure holds none.
    if ((s.no_speech_prob > 0.6f && mean < -0.7) || s.no_speech_prob > 0.85f) continue;
    doubt = std::max(doubt, s.no_speech_prob);
    auto kept = s.stopped ? without_loop_restart(s.tokens) : s.tokens;
    tokens.insert(tokens.end(), kept.begin(), kept.end());
  }
  tokens = without_loops(without_notes(whole_characters(std::move(tokens))));
  const std::string words = joined_words(tokens);
  if (words.empty()) return {};
  if (silence_phrase(words) && (speech_ms < 600 || doubt > 0.3f)) return {};
  return tokens;
}

std::vector<DecodedToken> without_echo(std::vector<DecodedToken> tokens, std::string_view settled) {
  const auto starts = word_starts(tokens);
  const auto words = normal_words(tokens, starts);
  std::vector<std::string> before;
  {
    std::string word;
    for (char c : std::string(settled) + " ") {
      if (is_space(c)) {
        if (auto n = normal(word); !n.empty()) before.push_back(n);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  // The longest run of the settled text's last words that the final begins
  // with, four words or more.
  for (size_t m = std::min(words.size(), before.size()); m >= 4; --m) {
    if (std::equal(words.begin(), words.begin() + static_cast<ptrdiff_t>(m),
                   before.end() - static_cast<ptrdiff_t>(m))) {
      tokens.erase(tokens.begin(), m < starts.size() ? tokens.begin() + static_cast<ptrdiff_t>(starts[m]) : tokens.end());
      return tokens;
    }
  }
  return tokens;
}

std::vector<TimedText> words_of(const std::vector<TimedText>& tokens) {
  std::vector<TimedText> out;
  bool open = false;
  for (const auto& t : tokens) {
    const bool lead = !t.text.empty() && is_space(t.text.front());
    const size_t b = t.text.find_first_not_of(" \t\n\r");
    if (b == std::string::npos) {
      if (!t.text.empty()) open = false;
      continue;
    }
    const std::string piece = t.text.substr(b, t.text.find_last_not_of(" \t\n\r") - b + 1);
    if (open && !lead) {
      out.back().text += piece;
      out.back().end_ms = std::max(out.back().end_ms, t.end_ms);
    } else {
      out.push_back({piece, t.start_ms, std::max(t.start_ms, t.end_ms)});
    }
    open = !is_space(t.text.back());
  }
  return out;
}

LiveDecoder::LiveDecoder(VoiceDetector& detector, DecodeFn decode, LiveOptions options)
    : utterances_(detector), decode_(std::move(decode)), options_(std::move(options)),
      interim_every_(options_.interim_every), history_(options_.said_before) {
  if (!options_.clock) options_.clock = seconds_now;
}

Status LiveDecoder::feed(const float* samples, size_t count, const AbortCheck& abort, bool& text_changed,
                         bool& settled_changed) {
  quiet_report_ms_ = 0;
  if (Status s = settle_ended(abort, text_changed, settled_changed); s != TRANSCRIBE_OK) return s;
  // A long feed goes through in pieces, so that a raised flag is seen within
  // one piece's work and not after the voice detector has read the whole of
  // it; only the last piece may get an interim, which one in the middle
  // would be out of date before anyone saw it.
  size_t at = 0;
  do {
    // A raised flag stops the next feed even when there is nothing to decode.
    if (abort && abort()) return TRANSCRIBE_ABORTED;
    const size_t n = std::min(FEED_PIECE, count - at);
    if (Status s = feed_piece(samples + at, n, at + n >= count, abort, text_changed, settled_changed);
        s != TRANSCRIBE_OK) {
      return s;
    }
    at += n;
  } while (at < count);
  // The speaker is still quiet at the end of this audio: that goes out now,
  // and the final after it at the next feed. Only when an interim has
  // shown every word: a verse an older one held may lack its last ("verse
  // nine" of "nineteen"), and the final must have its say first.
  if (ended_ && ended_->heard_whole) {
    const int64_t end = audio_base_ + static_cast<int64_t>(audio_.size());
    quiet_report_ms_ = std::max<int64_t>((end - ended_->speech_end) / MS, 1);
  }
  return TRANSCRIBE_OK;
}

Status LiveDecoder::settle_ended(const AbortCheck& abort, bool& text_changed, bool& settled_changed) {
  if (!ended_) return TRANSCRIBE_OK;
  const Ended e = *ended_;
  if (Status s = on_end(e, abort, settled_changed); s != TRANSCRIBE_OK) return s;
  ended_.reset();
  keep_audio_from(e.end - KEEP_BEFORE);
  if (!tail_.empty()) {
    tail_.clear();
    text_changed = true;
  }
  return TRANSCRIBE_OK;
}

Status LiveDecoder::feed_piece(const float* samples, size_t count, bool last, const AbortCheck& abort,
                               bool& text_changed, bool& settled_changed) {
  audio_.insert(audio_.end(), samples, samples + count);
  for (const auto& edge : utterances_.feed(samples, count)) {
    // The speaker went on: the utterance before is settled first, in order.
    if (Status s = settle_ended(abort, text_changed, settled_changed); s != TRANSCRIBE_OK) return s;
    if (edge.kind == SpeechEdge::Kind::Begin) {
      begin_ = edge.sample;
      interim_at_ = edge.sample;
      continue;
    }
    // Too little speech to decode (a cough, a door) says nothing of a pause.
    // An utterance cut for length goes straight on (a Begin follows at once).
    if (edge.speech_ms >= Utterances::LEAST_SPEECH_MS) {
      const int64_t speech_end = edge.cut ? edge.sample : edge.sample - Utterances::TAIL;
      ended_ = Ended{begin_, edge.sample, edge.speech_ms, speech_end, interim_at_ >= speech_end};
    }
    begin_ = -1;
    // Its words stay as the tail until the final replaces them.
    if (!ended_ && !tail_.empty()) {
      tail_.clear();
      text_changed = true;
    }
  }
  const int64_t end = audio_base_ + static_cast<int64_t>(audio_.size());
  if (begin_ < 0) {
    keep_audio_from(end - KEEP_BEFORE);
    return TRANSCRIBE_OK;
  }
  text_changed = true;
  if (!last || utterances_.speech_ms() < INTERIM_SPEECH_MS) return TRANSCRIBE_OK;
  const int64_t quiet = utterances_.quiet_ms() * MS;
  if (quiet >= PAUSE_INTERIM_MS * MS) {
    // The speaker has paused, perhaps on a reference: one interim of all they
    // said goes out now, where the final waits for the pause to be long
    // enough to end the utterance and then takes longer to decode. Once the
    // last words are in an interim, nothing more until the final; and at
    // most twice the usual pace, however often the speaker breathes.
    if (interim_at_ >= end - quiet || end - interim_at_ < interim_every_ / 2) return TRANSCRIBE_OK;
    return interim(abort, text_changed);
  }
  if (end - interim_at_ < interim_every_) return TRANSCRIBE_OK;
  return interim(abort, text_changed);
}

Status LiveDecoder::finish(const AbortCheck& abort) {
  bool text_changed = false, settled_changed = false;
  if (Status s = settle_ended(abort, text_changed, settled_changed); s != TRANSCRIBE_OK) return s;
  if (begin_ < 0) return TRANSCRIBE_OK;
  const int64_t end = audio_base_ + static_cast<int64_t>(audio_.size());
  const Ended open{begin_, end, utterances_.speech_ms(), end};
  begin_ = -1;
  Status s = on_end(open, abort, settled_changed);
  tail_.clear();
  return s;
}

Status LiveDecoder::interim(const AbortCheck& abort, bool& text_changed) {
  const int64_t end = audio_base_ + static_cast<int64_t>(audio_.size());
  if (begin_ < audio_base_) return TRANSCRIBE_OK;  // never: the audio is kept from the onset on
  DecodeRequest r;
  r.samples = audio_.data() + (begin_ - audio_base_);
  r.count = static_cast<size_t>(end - begin_);
  r.final = false;
  // The books, not the words before: unprompted, an interim writes a rare
  // book as other words ("New Toronto" for Deuteronomy), and a verse that
  // could have gone up from it waits for the final, or goes up after the one
  // said next. The words before would make every interim dearer still.
  if (options_.prompt_books) r.prompt = std::string(BOOKS);
  std::vector<DecodedSegment> segments;
  const double t0 = options_.clock();
  if (Status s = decode_(r, abort, segments); s != TRANSCRIBE_OK) return s;
  // A slower machine gets interims further apart, so the finals keep up.
  const double took = options_.clock() - t0;
  interim_every_ =
      std::clamp(static_cast<int64_t>(took / INTERIM_SHARE * 16000), options_.interim_every, INTERIM_EVERY_MAX);
  interim_at_ = end;
  std::string text;
  for (const auto& t : kept_tokens(segments, utterances_.speech_ms())) text += t.text;
  if (!settled_.empty() && !text.empty() && !is_space(text.front())) text.insert(0, 1, ' ');
  if (text != tail_) {
    tail_ = std::move(text);
    text_changed = true;
  }
  return TRANSCRIBE_OK;
}

Status LiveDecoder::on_end(const Ended& ended, const AbortCheck& abort, bool& settled_changed) {
  const int64_t begin = ended.begin, end = ended.end, speech_ms = ended.speech_ms;
  if (begin < audio_base_ || end <= begin) return TRANSCRIBE_OK;
  if (speech_ms < Utterances::LEAST_SPEECH_MS) return TRANSCRIBE_OK;
  DecodeRequest r;
  r.samples = audio_.data() + (begin - audio_base_);
  r.count = static_cast<size_t>(std::min<int64_t>(end, audio_base_ + static_cast<int64_t>(audio_.size())) - begin);
  r.final = true;
  r.prompt = prompt();
  std::vector<DecodedSegment> segments;
  if (Status s = decode_(r, abort, segments); s != TRANSCRIBE_OK) return s;
  auto kept = without_echo(kept_tokens(segments, speech_ms), history_);
  if (kept.empty()) return TRANSCRIBE_OK;
  // The same line again is whisper repeating its prompt, not the speaker.
  if (!last_final_.empty() && joined_words(kept) == last_final_ && last_final_.find(' ') != std::string::npos) {
    return TRANSCRIBE_OK;
  }
  last_final_ = joined_words(kept);
  if (!is_space(kept.front().text.front())) kept.front().text.insert(0, 1, ' ');
  const int64_t offset_ms = begin / MS;
  const int64_t length_ms = (end - begin) / MS;
  std::vector<TimedText> tokens;
  int64_t last_start = 0;
  for (const auto& t : kept) {
    // Times stay inside the utterance and in order, whatever the timestamps.
    const int64_t start = std::clamp<int64_t>(t.start_ms, last_start, length_ms);
    const int64_t stop = std::clamp<int64_t>(t.end_ms, start, length_ms);
    last_start = start;
    tokens.push_back({t.text, offset_ms + start, offset_ms + stop});
    settled_ += t.text;
    history_ += t.text;
  }
  if (history_.size() > 2 * PROMPT_CONTEXT) history_.erase(0, history_.size() - 2 * PROMPT_CONTEXT);
  results_.tokens.insert(results_.tokens.end(), tokens.begin(), tokens.end());
  if (options_.word_timings) {
    auto words = words_of(tokens);
    results_.words.insert(results_.words.end(), words.begin(), words.end());
  }
  settled_changed = true;
  return TRANSCRIBE_OK;
}

std::string LiveDecoder::prompt() const {
  std::string out = options_.prompt_books ? std::string(BOOKS) : std::string();
  if (history_.empty() || !options_.prompt_context) return out;
  size_t from = history_.size() > PROMPT_CONTEXT ? history_.size() - PROMPT_CONTEXT : 0;
  // From a word's start, so the prompt holds no half word.
  while (from > 0 && from < history_.size() && !is_space(history_[from - 1])) ++from;
  out += history_.substr(from);
  return out;
}

void LiveDecoder::keep_audio_from(int64_t sample) {
  if (begin_ >= 0) sample = std::min(sample, begin_);
  if (ended_) sample = std::min(sample, ended_->begin);
  const int64_t drop = std::clamp<int64_t>(sample - audio_base_, 0, static_cast<int64_t>(audio_.size()));
  // Erased in steps of a second or more, not on every feed.
  if (drop < 16000) return;
  audio_.erase(audio_.begin(), audio_.begin() + drop);
  audio_base_ += drop;
}

}  // namespace vantora::transcribe_engine
