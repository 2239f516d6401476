#include "app/transcription/providers.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/records/json.h"

namespace vantora::transcription {

using records::Json;

const std::array<std::string_view, 53> STT_KEY_TERMS = {
    "Habakkuk",    "Zephaniah", "Obadiah",     "Philemon",    "Lamentations", "Nahum",     "Haggai",
    "Ecclesiastes", "Philippians", "Colossians", "Thessalonians", "Corinthians", "Ephesians", "Galatians",
    "Revelation",  "Deuteronomy", "Leviticus",  "Chronicles",  "Nehemiah",     "Zechariah", "Malachi",
    "Ezekiel",     "Genesis",   "Exodus",      "Numbers",     "Joshua",       "Judges",    "Psalms",
    "Proverbs",    "Isaiah",    "Jeremiah",    "Daniel",      "Matthew",      "Romans",    "Hebrews",
    "Timothy",     "Titus",     "James",       "Peter",       "Jude",         "chapter",   "verse",
    "scripture",   "KJV",       "ESV",         "NIV",         "NKJV",         "NLT",       "CSB",
    "MSG",         "HCSB",      "GNT",         "AMP"};

namespace {

// Frames nest far less than this; a deeper one is garbage and would only
// cost the parser's stack.
constexpr int MAX_FRAME_DEPTH = 64;

std::optional<Json> parse_frame(std::string_view frame) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : frame) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') {
      if (++depth > MAX_FRAME_DEPTH) return std::nullopt;
    } else if (c == '}' || c == ']') --depth;
  }
  Json j = Json::parse(frame, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Seconds to whole ms, halves away from zero, clamped to the u64 range.
uint64_t seconds_to_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

std::string trimmed(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

const Json* first_alternative(const Json& m) {
  if (!m.is_object()) return nullptr;
  auto ch = m.find("channel");
  if (ch == m.end() || !ch->is_object()) return nullptr;
  auto alts = ch->find("alternatives");
  if (alts == ch->end() || !alts->is_array() || alts->empty()) return nullptr;
  return &(*alts)[0];
}

const Json* alternative_words(const Json& m) {
  const Json* alt = first_alternative(m);
  if (!alt || !alt->is_object()) return nullptr;
  auto w = alt->find("words");
  if (w == alt->end() || !w->is_array()) return nullptr;
  return &*w;
}

std::optional<TimedWord> read_deepgram_word(const Json& w) {
  if (!w.is_object()) return std::nullopt;
  auto text_it = w.find("punctuated_word");
  if (text_it == w.end()) text_it = w.find("word");
  if (text_it == w.end() || !text_it->is_string()) return std::nullopt;
  std::string text = trimmed(text_it->get_ref<const std::string&>());
  auto s = w.find("start"), e = w.find("end");
  if (s == w.end() || e == w.end() || !s->is_number() || !e->is_number()) return std::nullopt;
  const double start = s->get<double>(), end = e->get<double>();
  if (start < 0 || text.empty() || !std::isfinite(start) || !std::isfinite(end)) return std::nullopt;
  TimedWord t{std::move(text), seconds_to_ms(start), seconds_to_ms(end)};
  t.end_ms = std::max(t.end_ms, t.start_ms);
  return t;
}

std::vector<TimedWord> read_deepgram_result(const Json& m) {
  std::vector<TimedWord> out;
  if (const Json* words = alternative_words(m))
    for (const auto& w : *words)
      if (auto t = read_deepgram_word(w)) out.push_back(std::move(*t));
  return out;
}

std::optional<uint64_t> read_deepgram_alternative(const Json& m) {
  const Json* words = alternative_words(m);
  if (!words) return std::nullopt;
  std::optional<uint64_t> best;
  for (const auto& w : *words) {
    if (!w.is_object()) continue;
    auto e = w.find("end");
    if (e == w.end() || !e->is_number()) continue;
    const uint64_t ms = seconds_to_ms(e->get<double>());
    if (!best || ms > *best) best = ms;
  }
  return best;
}

ProviderMessage read_deepgram(std::string_view frame) {
  ProviderMessage out;
  auto parsed = parse_frame(frame);
  if (!parsed) return out;
  const Json& m = *parsed;
  out.audio_end_ms = read_deepgram_alternative(m);
  const Json* alt = first_alternative(m);
  if (!alt || !alt->is_object()) return out;
  auto t = alt->find("transcript");
  if (t == alt->end() || !t->is_string() || t->get_ref<const std::string&>().empty()) return out;
  bool is_final = true;
  if (auto f = m.find("is_final"); f != m.end() && f->is_boolean()) is_final = f->get<bool>();
  if (is_final) out.items.push_back(ProviderItem::final_item(t->get<std::string>(), read_deepgram_result(m)));
  else out.items.push_back(ProviderItem::interim(t->get<std::string>()));
  return out;
}

std::optional<uint64_t> non_negative_integer(const Json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer() && j.get<int64_t>() >= 0) return static_cast<uint64_t>(j.get<int64_t>());
  return std::nullopt;
}

std::optional<uint64_t> field_uint(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return non_negative_integer(*it);
}

bool field_bool(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::optional<uint64_t> assemblyai_audio_end(const Json& words) {
  if (!words.is_array()) return std::nullopt;
  std::optional<uint64_t> best;
  for (const auto& w : words) {
    if (!w.is_object()) continue;
    if (auto e = field_uint(w, "end"); e && (!best || *e > *best)) best = e;
  }
  return best;
}

std::optional<TimedWord> read_assemblyai_word(const Json& w) {
  if (!w.is_object()) return std::nullopt;
  auto t = w.find("text");
  if (t == w.end() || !t->is_string()) return std::nullopt;
  auto s = field_uint(w, "start"), e = field_uint(w, "end");
  if (!s || !e) return std::nullopt;
  std::string text = trimmed(t->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return make_timed_word(text, *s, *e);
}

std::vector<TimedWord> read_assemblyai_words(const Json& turn) {
  std::vector<TimedWord> out;
  auto w = turn.find("words");
  if (w == turn.end() || !w->is_array()) return out;
  for (const auto& x : *w)
    if (auto t = read_assemblyai_word(x)) out.push_back(std::move(*t));
  return out;
}

void read_turn(AssemblyAiTurnState& st, const Json& m, ProviderMessage& out) {
  const uint64_t order = field_uint(m, "turn_order").value_or(0);
  const bool end_of_turn = field_bool(m, "end_of_turn");
  const bool formatted = field_bool(m, "turn_is_formatted");
  std::string text;
  if (auto t = m.find("transcript"); t != m.end() && t->is_string()) text = trimmed(t->get_ref<const std::string&>());
  const Json empty_array = Json::array();
  auto wit = m.find("words");
  const Json& words = wit != m.end() ? *wit : empty_array;
  out.audio_end_ms = assemblyai_audio_end(words);
  if (st.last_final_order && order <= *st.last_final_order) return;
  if (st.held && st.held->order < order) {
    HeldTurn h = std::move(*st.held);
    st.held.reset();
    if (auto item = flush_held_turn(st, h.order, h.text, std::move(h.words))) out.items.push_back(std::move(*item));
  }
  if (end_of_turn && formatted) {
    st.held.reset();
    if (auto item = flush_held_turn(st, order, text, read_assemblyai_words(m))) out.items.push_back(std::move(*item));
    return;
  }
  if (end_of_turn) st.held = HeldTurn{text, order, read_assemblyai_words(m)};
  std::string pending;
  if (words.is_array())
    for (const auto& w : words) {
      if (!w.is_object()) continue;
      auto f = w.find("word_is_final");
      if (f == w.end() || !f->is_boolean() || f->get<bool>()) continue;
      auto t = w.find("text");
      if (t == w.end() || !t->is_string()) continue;
      if (!pending.empty()) pending += ' ';
      pending += t->get_ref<const std::string&>();
    }
  std::string interim = text;
  if (!interim.empty() && !pending.empty()) interim += ' ';
  interim += pending;
  if (interim.empty() || interim == st.last_interim_text) return;
  st.last_interim_text = interim;
  out.items.push_back(ProviderItem::interim(std::move(interim)));
}

}  // namespace

TimedWord make_timed_word(std::string_view text, uint64_t start_ms, uint64_t end_ms) {
  return {std::string(text), start_ms, std::max(start_ms, end_ms)};
}

std::string deepgram_socket_url(uint32_t rate, const TranscriptionOptions& o, bool opt_out, const ProviderHosts& hosts) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  const std::string& l = o.language;
  const bool english = l.empty() || l == "en" || (l.size() >= 3 && l.starts_with("en-"));
  std::string url = fmt::format(
      "wss://{}/v1/listen?model=nova-3&encoding=linear16&sample_rate={}&channels=1&interim_results={}&smart_format={}"
      "&punctuate={}&profanity_filter={}&language={}&utterance_end_ms=5000&endpointing=1500&vad_events=true",
      hosts.deepgram, rate, b(o.interim_results), b(o.smart_format), b(o.punctuate), b(o.profanity_filter),
      english ? "en" : "multi");
  for (auto term : STT_KEY_TERMS) {
    url += "&keyterm=";
    url += term;
  }
  if (opt_out) url += "&mip_opt_out=true";
  return url;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) && c < 128) out += static_cast<char>(c);
    else if (c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string assemblyai_socket_url(uint32_t rate, std::string_view token, const ProviderHosts& hosts) {
  std::string terms = "[";
  for (size_t i = 0; i < STT_KEY_TERMS.size(); ++i) {
    if (i) terms += ',';
    terms += '"';
    terms += STT_KEY_TERMS[i];
    terms += '"';
  }
  terms += ']';
  const std::pair<std::string_view, std::string> pairs[] = {
      {"token", std::string(token)},
      {"speech_model", "universal-streaming-english"},
      {"encoding", "pcm_s16le"},
      {"sample_rate", std::to_string(rate)},
      {"format_turns", "true"},
      {"keyterms_prompt", terms}};
  std::string url = fmt::format("wss://{}/v3/ws", hosts.assemblyai);
  char sep = '?';
  for (const auto& [k, v] : pairs) {
    url += sep;
    url += form_urlencode(k);
    url += '=';
    url += form_urlencode(v);
    sep = '&';
  }
  return url;
}

std::optional<ProviderItem> flush_held_turn(AssemblyAiTurnState& st, uint64_t order, std::string_view text,
                                            std::vector<TimedWord> words) {
  if (st.last_final_order && order <= *st.last_final_order) return std::nullopt;
  std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  st.last_final_order = order;
  st.last_interim_text.clear();
  return ProviderItem::final_item(std::move(t), std::move(words));
}

std::optional<ProviderItem> finish_assemblyai_turns(AssemblyAiTurnState& st) {
  if (st.held) {
    HeldTurn h = std::move(*st.held);
    st.held.reset();
    return flush_held_turn(st, h.order, h.text, std::move(h.words));
  }
  std::string last = std::move(st.last_interim_text);
  st.last_interim_text.clear();
  if (last.empty()) return std::nullopt;
  return ProviderItem::final_item(std::move(last));
}

ProviderNotice assemblyai_close_text(uint16_t code, std::string_view reason) {
  if (!reason.empty()) return {code != 1008, fmt::format("AssemblyAI: {} ({})", reason, code)};
  return {code != 1008, fmt::format("AssemblyAI closed the connection ({})", code)};
}

ProviderMessage parse_assemblyai_message(AssemblyAiTurnState& st, std::string_view frame) {
  ProviderMessage out;
  auto parsed = parse_frame(frame);
  if (!parsed || !parsed->is_object()) return out;
  const Json& m = *parsed;
  if (auto e = m.find("error"); e != m.end() && e->is_string()) {
    uint64_t code = field_uint(m, "error_code").value_or(3005);
    if (code >= 65536) code = 3005;
    if (auto item = finish_assemblyai_turns(st)) out.items.push_back(std::move(*item));
    out.notice = assemblyai_close_text(static_cast<uint16_t>(code), e->get_ref<const std::string&>());
    return out;
  }
  auto type = m.find("type");
  if (type == m.end() || !type->is_string()) return out;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "Termination") {
    if (auto item = finish_assemblyai_turns(st)) out.items.push_back(std::move(*item));
    out.notice = ProviderNotice{true, "AssemblyAI ended the session"};
  } else if (t == "Turn") {
    read_turn(st, m, out);
  }
  return out;
}

ProviderMessage parse_deepgram_message(ReaderState& state, std::string_view frame) {
  if (auto* a = std::get_if<AssemblyAiTurnState>(&state)) return parse_assemblyai_message(*a, frame);
  return read_deepgram(frame);
}

}  // namespace vantora::transcription
