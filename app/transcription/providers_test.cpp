#include "app/transcription/providers.h"

#include <gtest/gtest.h>

#include <random>

namespace vantora::transcription {
namespace {

ProviderMessage deepgram(std::string_view frame) {
  ReaderState s = DeepgramReader{};
  return parse_deepgram_message(s, frame);
}

TEST(DeepgramUrl, DefaultOptionsWithoutTrainingInTheirOrder) {
  TranscriptionOptions o;
  o.language = "en-US";
  std::string expected =
      "wss://api.deepgram.com/v1/listen?model=nova-3&encoding=linear16&sample_rate=16000&channels=1"
      "&interim_results=true&smart_format=true&punctuate=true&profanity_filter=false&language=en"
      "&utterance_end_ms=5000&endpointing=1500&vad_events=true";
  for (auto t : STT_KEY_TERMS) expected += "&keyterm=" + std::string(t);
  EXPECT_EQ(deepgram_socket_url(16000, o, true), expected + "&mip_opt_out=true");
  EXPECT_EQ(deepgram_socket_url(16000, o, false), expected);
  EXPECT_TRUE(expected.ends_with("&keyterm=AMP"));
  EXPECT_EQ(STT_KEY_TERMS.front(), "Habakkuk");
}

TEST(DeepgramUrl, LanguageWord) {
  const std::pair<const char*, const char*> cases[] = {{"", "en"},    {"en", "en"},       {"en-US", "en"},
                                                       {"es", "multi"}, {"english", "multi"}, {"enx", "multi"},
                                                       {"EN", "multi"}, {"en-", "en"}};
  for (auto [setting, word] : cases) {
    TranscriptionOptions o;
    o.language = setting;
    EXPECT_NE(deepgram_socket_url(8000, o, false).find(std::string("&language=") + word + "&"), std::string::npos)
        << setting;
  }
}

TEST(DeepgramReader, InterimFinalAndAudioEnd) {
  const std::string words =
      R"("words":[{"word":"in","start":0.1,"end":0.2},{"word":"the","start":0.2,"end":0.35},)"
      R"({"word":"beginning","start":0.35,"end":1.0005}])";
  auto interim = deepgram(R"({"is_final":false,"channel":{"alternatives":[{"transcript":"in the beginning",)" + words + "}]}}");
  ASSERT_EQ(interim.items.size(), 1u);
  EXPECT_EQ(interim.items[0], ProviderItem::interim("in the beginning"));
  EXPECT_EQ(interim.audio_end_ms, 1001u);

  auto final_ = deepgram(R"({"channel":{"alternatives":[{"transcript":"in the beginning",)" + words + "}]}}");
  ASSERT_EQ(final_.items.size(), 1u);
  EXPECT_TRUE(final_.items[0].is_final);
  EXPECT_EQ(final_.items[0].words.size(), 3u);
  EXPECT_EQ(final_.items[0].words[2], (TimedWord{"beginning", 350, 1001}));

  auto empty = deepgram(R"({"is_final":true,"channel":{"alternatives":[{"transcript":"",)" + words + "}]}}");
  EXPECT_TRUE(empty.items.empty());
  EXPECT_EQ(empty.audio_end_ms, 1001u);
  EXPECT_EQ(deepgram("not json"), ProviderMessage{});
  EXPECT_EQ(deepgram(R"({"type":"UtteranceEnd","last_word_end":2.0})"), ProviderMessage{});
}

TEST(DeepgramReader, WordsThatDoNotReadAreDroppedOneByOne) {
  auto m = deepgram(
      R"({"channel":{"alternatives":[{"transcript":"John wept x y z","words":[)"
      R"({"word":"john","punctuated_word":"John,","start":1.234,"end":1.1},)"
      R"({"word":"a","start":-0.5,"end":1},)"
      R"({"word":"   ","start":1,"end":2},)"
      R"({"word":"b","start":1,"end":"2"},)"
      R"({"word":"c","punctuated_word":7,"start":1,"end":2},)"
      R"({"word":" wept ","start":2,"end":-1}]}]}})");
  ASSERT_EQ(m.items.size(), 1u);
  EXPECT_EQ(m.items[0].words, (std::vector<TimedWord>{{"John,", 1234, 1234}, {"wept", 2000, 2000}}));
  EXPECT_EQ(m.audio_end_ms, 2000u);  // the largest numeric end, the dropped words included
}

struct AaiCase {
  const char* name;
  std::vector<std::string> frames;
  std::vector<ProviderItem> items;  // all items of all frames, in order
};

std::string turn(uint64_t order, std::string_view transcript, bool end, bool formatted,
                 std::string_view words = "[]") {
  return std::string(R"({"type":"Turn","turn_order":)") + std::to_string(order) + R"(,"transcript":")" +
         std::string(transcript) + R"(","end_of_turn":)" + (end ? "true" : "false") +
         R"(,"turn_is_formatted":)" + (formatted ? "true" : "false") + R"(,"words":)" + std::string(words) + "}";
}

TEST(AssemblyAiReader, TurnSequences) {
  const std::string w = R"([{"text":"For","start":10,"end":20,"word_is_final":true},{"text":"God","start":30,"end":25,"word_is_final":true}])";
  const AaiCase cases[] = {
      {"a repeated interim shows once", {turn(3, "for god", false, false), turn(3, "for god", false, false)},
       {ProviderItem::interim("for god")}},
      {"unformatted end waits for its formatted version",
       {turn(3, "for god", true, false), turn(3, "For God.", true, true, w)},
       {ProviderItem::interim("for god"), ProviderItem::final_item("For God.", {{"For", 10, 20}, {"God", 30, 30}})}},
      {"a later turn makes the held one final",
       {turn(3, "for god", true, false), turn(4, "so loved", false, false)},
       {ProviderItem::interim("for god"), ProviderItem::final_item("for god"), ProviderItem::interim("so loved")}},
      {"nothing at or below the last final; a formatted end twice is one final",
       {turn(5, "Five.", true, true), turn(5, "Five.", true, true), turn(4, "four", false, false),
        turn(6, "six", false, false)},
       {ProviderItem::final_item("Five."), ProviderItem::interim("six")}},
      {"pending words join the interim",
       {turn(1, "", false, false, R"([{"text":"x","start":0,"end":1,"word_is_final":true}])"),
        turn(1, "", false, false, R"([{"text":"John","start":0,"end":1,"word_is_final":false}])"),
        turn(1, "In", false, false, R"([{"text":"the","start":0,"end":1,"word_is_final":false},{"text":7,"word_is_final":false},{"text":"end","word_is_final":false}])")},
       {ProviderItem::interim("John"), ProviderItem::interim("In the end")}},
      {"a turn without order is order 0",
       {turn(0, "zero.", true, true), R"({"type":"Turn","transcript":"again","end_of_turn":false})"},
       {ProviderItem::final_item("zero.")}},
      {"termination promotes the pending interim",
       {turn(2, "and the word", false, false), R"({"type":"Termination"})"},
       {ProviderItem::interim("and the word"), ProviderItem::final_item("and the word")}},
  };
  for (const auto& c : cases) {
    AssemblyAiTurnState st;
    std::vector<ProviderItem> got;
    for (const auto& f : c.frames)
      for (auto& i : parse_assemblyai_message(st, f).items) got.push_back(i);
    EXPECT_EQ(got, c.items) << c.name;
  }
}

TEST(AssemblyAiReader, AudioEndIsReportedEvenForStaleTurns) {
  AssemblyAiTurnState st;
  parse_assemblyai_message(st, turn(5, "Five.", true, true));
  auto m = parse_assemblyai_message(st, turn(5, "late", false, false, R"([{"text":"a","start":1,"end":900},{"text":"b","start":1,"end":-4}])"));
  EXPECT_TRUE(m.items.empty());
  EXPECT_EQ(m.audio_end_ms, 900u);
}

TEST(AssemblyAiReader, NoticesAndCloseTexts) {
  AssemblyAiTurnState st;
  EXPECT_EQ(parse_assemblyai_message(st, R"({"error":"Audio too fast","error_code":3007})").notice,
            (ProviderNotice{true, "AssemblyAI: Audio too fast (3007)"}));
  EXPECT_EQ(parse_assemblyai_message(st, R"({"error":"Not allowed","error_code":1008})").notice,
            (ProviderNotice{false, "AssemblyAI: Not allowed (1008)"}));
  EXPECT_EQ(parse_assemblyai_message(st, R"({"error":""})").notice,
            (ProviderNotice{true, "AssemblyAI closed the connection (3005)"}));
  EXPECT_EQ(parse_assemblyai_message(st, R"({"error":"x","error_code":70000})").notice->text, "AssemblyAI: x (3005)");
  auto t = parse_assemblyai_message(st, R"({"type":"Termination"})");
  EXPECT_EQ(t.notice, (ProviderNotice{true, "AssemblyAI ended the session"}));
  EXPECT_EQ(assemblyai_close_text(1000, "bye"), (ProviderNotice{true, "AssemblyAI: bye (1000)"}));
  EXPECT_EQ(assemblyai_close_text(1005, ""), (ProviderNotice{true, "AssemblyAI closed the connection (1005)"}));
  EXPECT_FALSE(assemblyai_close_text(1008, "policy").reconnect);
}

TEST(AssemblyAiUrl, TokenAndKeyTermsAreFormEncoded) {
  const std::string url = assemblyai_socket_url(16000, "a b&c=d/é");
  EXPECT_TRUE(url.starts_with("wss://streaming.assemblyai.com/v3/ws?token=a+b%26c%3Dd%2F%C3%A9&speech_model="
                              "universal-streaming-english&encoding=pcm_s16le&sample_rate=16000&format_turns=true"
                              "&keyterms_prompt=%5B%22Habakkuk%22%2C%22Zephaniah%22"))
      << url;
  EXPECT_TRUE(url.ends_with("%22AMP%22%5D"));
}

// Random frames, mutated real frames and deep nesting: never a throw, and
// garbage yields nothing.
TEST(ProviderReaders, FuzzedFramesNeverThrowAndYieldNothing) {
  const std::string seeds[] = {
      turn(3, "for god", true, false, R"([{"text":"For","start":10,"end":20,"word_is_final":false}])"),
      R"({"is_final":true,"channel":{"alternatives":[{"transcript":"x","words":[{"word":"x","start":1,"end":2}]}]}})",
      R"({"error":"e","error_code":1008})", R"({"type":"Termination"})"};
  std::mt19937 rng(31);
  size_t yielded_from_garbage = 0;
  for (int i = 0; i < 100'000; ++i) {
    std::string f;
    const bool garbage = i % 2 == 0;
    if (garbage) {
      f.resize(rng() % 64);
      for (auto& c : f) c = static_cast<char>(rng() % 256);
      if (f.empty() || f[0] == '{' || f[0] == '[') f.insert(f.begin(), '#');  // never valid JSON
    } else {
      f = seeds[rng() % 4];
      for (int k = rng() % 4; k >= 0; --k) f[rng() % f.size()] = static_cast<char>(rng() % 256);
    }
    ReaderState dg = DeepgramReader{};
    ReaderState aai = AssemblyAiTurnState{};
    ProviderMessage a, b;
    ASSERT_NO_THROW(a = parse_deepgram_message(dg, f)) << i;
    ASSERT_NO_THROW(b = parse_deepgram_message(aai, f)) << i;
    if (garbage) yielded_from_garbage += !(a == ProviderMessage{}) + !(b == ProviderMessage{});
  }
  EXPECT_EQ(yielded_from_garbage, 0u);
  ReaderState aai = AssemblyAiTurnState{};
  EXPECT_EQ(parse_deepgram_message(aai, std::string(200'000, '[')), ProviderMessage{});
  EXPECT_EQ(parse_deepgram_message(aai, "{\"type\":\"Turn\",\"x\":" + std::string(100'000, '[') + "}"), ProviderMessage{});
}

}  // namespace
}  // namespace vantora::transcription
