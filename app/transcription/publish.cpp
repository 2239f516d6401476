#include "app/transcription/publish.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "app/records/json.h"
#include "app/shell/log.h"
#include "app/transcription/services.h"

namespace vantora::transcription {

namespace {

bool is_word_char(UChar32 c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toLower().toUTF8String(out);
  return out;
}

// Calls fn(word, is_word) for each maximal run of letters and each other
// character, in order, as byte ranges of `text`.
template <class F>
void split_words(std::string_view text, F&& fn) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0, word_start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && is_word_char(c)) {
      if (word_start < 0) word_start = at;
      continue;
    }
    if (word_start >= 0) fn(text.substr(word_start, at - word_start), true);
    word_start = -1;
    fn(text.substr(at, i - at), false);
  }
  if (word_start >= 0) fn(text.substr(word_start), true);
}

std::vector<std::string> misheard_words(std::string_view text) {
  std::vector<std::string> out;
  if (lower(text).find("iiah") == std::string::npos) return out;
  split_words(text, [&](std::string_view w, bool is_word) {
    if (is_word && lower(w) == "iiah") out.emplace_back(w);
  });
  return out;
}

uint64_t retime(uint64_t t, const ItemTiming::Cloud& c) {
  return t <= c.audio_sent_ms ? c.now_ms - std::min(c.now_ms, c.audio_sent_ms - t) : c.now_ms;
}

void emit_transcript_update(state::AppState& state, const Ports& p, std::string text, bool is_final,
                            uint64_t generation, std::vector<TimedWord> words, std::string source) {
  const uint64_t now = now_unix_ms(state);
  // The last words of a stopped run (a final answered to the closing
  // message) are shown too: Stop moved the counter on by one, and a new
  // Start has not moved it again.
  const uint64_t current = p.session_generation->load();
  if (generation == current || (is_final && generation + 1 == current)) {
    p.emit("transcript_update", records::to_json(TranscriptUpdate{text, now, is_final}));
  }
  SpeechFlags& flags = speech_flags(state);
  PublishedItem item{std::move(text), std::move(words), std::move(source), now, flags.run_epoch.load(), generation,
                     is_final, flags.catching_up.load()};
  p.publish(std::move(item));
}

}  // namespace

std::optional<std::string> correct_misheard_words(std::string_view text) {
  if (lower(text).find("iiah") == std::string::npos) return std::nullopt;
  std::string out;
  bool changed = false;
  split_words(text, [&](std::string_view w, bool is_word) {
    if (is_word && lower(w) == "iiah") {
      out += "Isaiah";
      changed = true;
    } else {
      out += w;
    }
  });
  if (!changed) return std::nullopt;
  return out;
}

ProviderItem correct_transcript_item(ProviderItem item) {
  if (auto t = correct_misheard_words(item.text)) item.text = std::move(*t);
  if (item.is_final)
    for (auto& w : item.words)
      if (auto t = correct_misheard_words(w.text)) w.text = std::move(*t);
  return item;
}

uint64_t now_unix_ms(state::AppState& state) {
  const int64_t ms = ports(state).clock->unix_ms();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::optional<std::string> publish_transcript_item(state::AppState& state, ProviderItem item, uint64_t generation,
                                                   const ItemTiming& timing) {
  const Ports p = ports(state);
  if (item.is_final) {
    auto heard = misheard_words(item.text);
    if (!heard.empty()) {
      std::string list = "[";
      for (size_t i = 0; i < heard.size(); ++i) list += fmt::format("{}\"{}\"", i ? ", " : "", heard[i]);
      list += "]";
      write_diag_log("stt", fmt::format("the speech service wrote {}: put right before the transcript", list), "info");
    }
  }
  item = correct_transcript_item(std::move(item));
  if (!item.is_final) {
    emit_transcript_update(state, p, std::move(item.text), false, generation, {},
                           timing.cloud ? "cloud" : "this-computer");
    return std::nullopt;
  }
  if (timing.cloud)
    for (auto& w : item.words) {
      w.start_ms = retime(w.start_ms, *timing.cloud);
      w.end_ms = retime(w.end_ms, *timing.cloud);
    }
  std::string text = item.text;
  emit_transcript_update(state, p, std::move(item.text), true, generation, std::move(item.words),
                         timing.cloud ? "cloud" : "this-computer");
  return text;
}

void publish_speaker_pause(state::AppState& state, uint64_t generation, uint32_t quiet_ms) {
  const Ports p = ports(state);
  if (quiet_ms == 0 || generation != p.session_generation->load()) return;
  SpeechFlags& flags = speech_flags(state);
  PublishedItem item;
  item.source = "this-computer";
  item.timestamp = now_unix_ms(state);
  item.run_epoch = flags.run_epoch.load();
  item.generation = generation;
  item.late = flags.catching_up.load();
  item.speaker_quiet_ms = quiet_ms;
  p.publish(std::move(item));
}

std::string_view provider_name(CloudProvider p) { return p == CloudProvider::Deepgram ? "Deepgram" : "AssemblyAI"; }

uint64_t count_words(std::string_view text) {
  uint64_t n = 0;
  bool in = false;
  for (unsigned char c : text) {
    const bool space = std::isspace(c);
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

std::string log_latency_summary(const CloudLatencyStats& s, std::string_view label) {
  std::string summary = "no word timings yet";
  if (!s.lag_samples.empty()) {
    auto sorted = s.lag_samples;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    auto at = [&](double q) {
      size_t pos = static_cast<size_t>(std::ceil(q * static_cast<double>(n)));
      pos = std::clamp<size_t>(pos, 1, n);
      return sorted[pos - 1] / 1000.0;
    };
    summary = fmt::format("new words appear {:.2f} s after they are spoken (median; 90% within {:.2f} s, {} words timed)",
                          at(0.5), at(0.9), n);
  }
  return fmt::format("Transcription, {} {}: {:.1f} min of audio, {} words in {} finals; {}", provider_name(s.provider),
                     label, static_cast<double>(s.audio_ms) / 60000.0, s.words, s.finals, summary);
}

void cloud_session_drop(const CloudLatencyStats& s) {
  if (s.audio_ms > 0) write_diag_log("stt", log_latency_summary(s, "this session"), "info");
}

}  // namespace vantora::transcription
