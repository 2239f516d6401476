// The live decoder's handling of whisper's output and of a stream's
// utterances, with a scripted decode in place of whisper.
#include "app/transcription/local/engine/whisper/live_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vantora::transcribe_engine {
namespace {

std::vector<DecodedToken> tokens(std::initializer_list<const char*> texts) {
  std::vector<DecodedToken> out;
  int64_t at = 0;
  for (const char* t : texts) {
    out.push_back({t, at, at + 200, -0.1f});
    at += 200;
  }
  return out;
}

std::string text_of(const std::vector<DecodedToken>& ts) {
  std::string out;
  for (const auto& t : ts) out += t.text;
  return out;
}

TEST(KeptTokens, WhatWhisperWritesOnNoSpeechIsLeftOut) {
  auto seg = [](std::vector<DecodedToken> ts, float no_speech = 0.02f, float log_prob = -0.1f) {
    for (auto& t : ts) t.log_prob = log_prob;
    return DecodedSegment{std::move(ts), no_speech};
  };
  std::vector<DecodedToken> loop;
  for (int i = 0; i < 6; ++i) {
    for (const char* t : {" and", " the", " Lord", " said,"}) loop.push_back({t, 0, 0, -0.1f});
  }
  auto stopped = [](std::vector<DecodedToken> ts) { return DecodedSegment{std::move(ts), 0.02f, true}; };
  struct Case {
    const char* what;
    std::vector<DecodedSegment> segments;
    int64_t speech_ms;
    std::string kept;
  } cases[] = {
      {"a loop the token limit cut short",
       {stopped(tokens({" The", " teacher", " writes", " in", " Ecclesiastes", " 3", ".", " The", " teacher", " writes",
                        " in", " Ecc"}))},
       3000, " The teacher writes in Ecclesiastes 3."},
      {"words again in a decode that ended by itself",
       {seg(tokens({" He", " is", " the", " way", ",", " he", " is", " the", " truth", "."}))}, 3000,
       " He is the way, he is the truth."},
      {"a sentence", {seg(tokens({" Turn", " to", " John", " 3", ":", "16", "."}))}, 2000, " Turn to John 3:16."},
      {"a sound note across tokens", {seg(tokens({" [", "BL", "ANK", "_", "AUD", "IO", "]"}))}, 2000, ""},
      {"music in brackets", {seg(tokens({" (", "music", ")"}))}, 2000, ""},
      {"a note of music", {seg(tokens({" \xE2\x99\xAA"}))}, 2000, ""},
      {"a note inside speech", {seg(tokens({" Let", " us", " [", "laughs", "]", " pray", "."}))}, 2000,
       " Let us pray."},
      {"thanks on a short sound", {seg(tokens({" Thank", " you", "."}))}, 400, ""},
      {"thanks whisper doubts", {seg(tokens({" Thank", " you", "."}), 0.4f)}, 1500, ""},
      {"thanks said", {seg(tokens({" Thank", " you", "."}))}, 1500, " Thank you."},
      {"a lone you", {seg(tokens({" you"}))}, 300, ""},
      {"a segment sure of no speech", {seg(tokens({" Hello", "."}), 0.9f)}, 2000, ""},
      {"no speech and doubtful words", {seg(tokens({" Hello", "."}), 0.7f, -1.2f)}, 2000, ""},
      {"no speech but sure words", {seg(tokens({" Hello", "."}), 0.7f, -0.2f)}, 2000, " Hello."},
      {"only the speech segment", {seg(tokens({" Amen", "."})), seg(tokens({" you"}), 0.95f)}, 2000, " Amen."},
      {"a phrase looping comes once", {seg(loop)}, 8000, " and the Lord said,"},
      {"a short loop stops after three", {seg(tokens({" Amen", ",", " amen", ",", " amen", ",", " amen", ",", " amen"}))},
       3000, " Amen, amen, amen,"},
      {"a sentence does not come twice",
       {seg(tokens({" Go", " to", " Acts", " 2", ".", " Go", " to", " Acts", " 2", "."}))}, 3000, " Go to Acts 2."},
      {"praise the Lord twice stays",
       {seg(tokens({" Praise", " the", " Lord", ",", " praise", " the", " Lord", "."}))}, 3000,
       " Praise the Lord, praise the Lord."},
      {"holy, holy, holy stays", {seg(tokens({" Holy", ",", " holy", ",", " holy", "."}))}, 2000,
       " Holy, holy, holy."},
      {"a number looping inside a word",
       {seg(tokens({" with", " Hebrews", " 13", ".", "13", ".", "13", ".", "13", "."}))}, 3000, " with Hebrews 13."},
      {"a verse written twice is whisper stuck on it",
       {seg(tokens({" Matthew", " chapter", " 6", " verse", " 6", " verse", " 6"}))}, 3000, " Matthew chapter 6 verse"},
      {"a reference said again for weight comes once",
       {seg(tokens({" John", " 3", ":", "16", ",", " John", " 3", ":", "16", "."}))}, 3000, " John 3:16,"},
      {"one one is a verse", {seg(tokens({" John", " 1", " 1", "."}))}, 2000, " John 1 1."},
      {"a number a third time is a loop", {seg(tokens({" 31", ",", " 6", ",", " 6", ",", " 6", ","}))}, 2000,
       " 31, 6, 6,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(kept_tokens(c.segments, c.speech_ms)), c.kept) << c.what;
  }
}

TEST(WithoutEcho, TheSettledTextWrittenAgainIsLeftOut) {
  struct Case {
    const char* what;
    std::vector<DecodedToken> final;
    std::string settled, kept;
  } cases[] = {
      {"its last sentence again",
       tokens({" In", " Isaiah", " 40", " we", " find", " strength", ".", " Let", " us", " look", " at", " 1", " Corinthians",
               " 13", "."}),
       " Turn to John 3:16. In Isaiah 40 we find strength.", " Let us look at 1 Corinthians 13."},
      {"only what it ended with", tokens({" find", " strength", ".", " Let", " us", " pray", "."}),
       " In Isaiah 40 we find strength.", " find strength. Let us pray."},
      {"nothing settled yet", tokens({" Let", " us", " pray", "."}), "", " Let us pray."},
      {"all of it again", tokens({" we", " find", " strength", " here", "."}), " So we find strength here.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(without_echo(c.final, c.settled)), c.kept) << c.what;
}

TEST(KeptTokens, ACharacterSplitAcrossTokensIsOneToken) {
  std::vector<DecodedSegment> s = {{tokens({" caf\xC3", "\xA9", " au", " lait"}), 0.0f}};
  auto kept = kept_tokens(s, 2000);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].text, " caf\xC3\xA9");
  EXPECT_EQ(kept[0].end_ms, 400);
}

TEST(WordsOf, TokensJoinIntoWordsWithTheirSpans) {
  std::vector<TimedText> ts = {{" John", 0, 300}, {" 3", 300, 500}, {":", 500, 520}, {"16", 520, 800}, {".", 800, 810}};
  auto words = words_of(ts);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "John");
  EXPECT_EQ(words[1].text, "3:16.");
  EXPECT_EQ(words[1].start_ms, 300);
  EXPECT_EQ(words[1].end_ms, 810);
}

// Speech-like bursts: harmonics of a voice's pitch, opening and closing at a
// syllable's rate, between stretches of silence.
struct Clip {
  std::vector<float> samples;
  std::vector<std::pair<int64_t, int64_t>> bursts;  // sample spans
};

Clip bursts(const std::vector<std::pair<double, double>>& spans_s, double total_s) {
  Clip c;
  c.samples.assign(static_cast<size_t>(total_s * 16000), 0.0f);
  for (auto [from, to] : spans_s) {
    const auto a = static_cast<int64_t>(from * 16000), b = static_cast<int64_t>(to * 16000);
    c.bursts.push_back({a, b});
    for (int64_t i = a; i < b; ++i) {
      const double t = static_cast<double>(i) / 16000.0;
      double v = 0;
      for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
      const double syllables = 0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t);
      c.samples[static_cast<size_t>(i)] = static_cast<float>(0.05 * v * syllables);
    }
  }
  return c;
}

struct Seen {
  DecodeRequest request;
  std::vector<float> audio;
  size_t fed = 0;  // samples the stream had been given when it was asked
};

class LiveDecoding : public ::testing::Test {
 protected:
  // Interims say how much audio they saw; finals are the script's lines in
  // turn, one token a word, 300 ms apart.
  DecodeFn scripted(std::vector<std::string> finals) {
    return [this, finals](const DecodeRequest& r, const AbortCheck&, std::vector<DecodedSegment>& out) -> Status {
      seen_.push_back({r, std::vector<float>(r.samples, r.samples + r.count), fed_});
      if (!r.final) {
        out.push_back({{{" heard " + std::to_string(r.count / 1600), 0, 0, -0.1f}}, 0.01f});
        return TRANSCRIBE_OK;
      }
      DecodedSegment seg;
      const std::string line = finals.at(std::min(finals_given_++, finals.size() - 1));
      int64_t at = 400;
      size_t from = 0;
      while (from < line.size()) {
        size_t next = line.find(' ', from + 1);
        if (next == std::string::npos) next = line.size();
        seg.tokens.push_back({line.substr(from, next - from), at, at + 250, -0.1f});
        at += 300;
        from = next;
      }
      out.push_back(std::move(seg));
      return TRANSCRIBE_OK;
    };
  }
  struct Fed {
    size_t end;  // samples fed so far
    bool text_changed, settled_changed;
    std::string tail;
  };
  std::vector<Fed> feed_all(LiveDecoder& live, const std::vector<float>& audio, const AbortCheck& abort = {}) {
    std::vector<Fed> out;
    for (size_t at = 0; at < audio.size(); at += 1600) {
      const size_t n = std::min<size_t>(1600, audio.size() - at);
      bool changed = false, settled = false;
      fed_ = at + n;
      EXPECT_EQ(live.feed(audio.data() + at, n, abort, changed, settled), TRANSCRIBE_OK);
      out.push_back({at + n, changed, settled, live.tail()});
    }
    return out;
  }
  std::vector<const Seen*> finals() const {
    std::vector<const Seen*> out;
    for (const auto& s : seen_) {
      if (s.request.final) out.push_back(&s);
    }
    return out;
  }
  VoiceDetector detector_;
  std::vector<Seen> seen_;
  size_t finals_given_ = 0;
  size_t fed_ = 0;
};

TEST_F(LiveDecoding, EachUtteranceShowsInterimsThenSettlesAtItsEndWithTimedWords) {
  Clip clip = bursts({{1.0, 3.5}, {5.0, 7.0}}, 8.5);
  LiveDecoder live(detector_, scripted({" Turn to John 3:16.", " For God so loved the world."}));
  auto fed = feed_all(live, clip.samples);

  // Interims of the first utterance before it settled.
  size_t first_settled = 0;
  while (first_settled < fed.size() && !fed[first_settled].settled_changed) ++first_settled;
  ASSERT_LT(first_settled, fed.size()) << "the first utterance never settled";
  bool interim_before = false;
  for (size_t i = 0; i < first_settled; ++i) interim_before |= fed[i].tail.rfind(" heard ", 0) == 0;
  EXPECT_TRUE(interim_before);
  // Settled within the pause that ends it, not when the stream ends.
  EXPECT_LE(fed[first_settled].end, static_cast<size_t>(clip.bursts[0].second + 16000 * 7 / 10));
  EXPECT_EQ(fed[first_settled].tail, "") << "the interim gives way to the final";
  // A stream that waits for a quiet spell without changes is never ended
  // inside an utterance.
  for (const auto& f : fed) {
    if (f.end > static_cast<size_t>(clip.bursts[0].first + 3200) && f.end < static_cast<size_t>(clip.bursts[0].second)) {
      EXPECT_TRUE(f.text_changed) << "at sample " << f.end;
    }
  }

  EXPECT_EQ(live.settled(), " Turn to John 3:16. For God so loved the world.");
  auto fs = finals();
  ASSERT_EQ(fs.size(), 2u);
  // Each final heard its whole utterance, with a little before the onset.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_GE(fs[i]->audio.size(), static_cast<size_t>(clip.bursts[i].second - clip.bursts[i].first + 16000 / 5));
  }
  EXPECT_NE(fs[1]->request.prompt.find("Habakkuk"), std::string::npos);
  EXPECT_NE(fs[1]->request.prompt.find("Turn to John 3:16."), std::string::npos) << "the sentence before";

  const Results& r = live.results();
  ASSERT_EQ(r.words.size(), 10u);
  EXPECT_EQ(r.words[2].text, "John");
  int64_t last = -1;
  for (const auto& w : r.words) {
    EXPECT_GT(w.start_ms, last) << w.text;
    EXPECT_GE(w.end_ms, w.start_ms) << w.text;
    EXPECT_LE(w.end_ms, static_cast<int64_t>(clip.samples.size() / 16)) << w.text;
    last = w.start_ms;
  }
  // The second sentence's words are timed from the stream's start: after
  // the first burst's end, at its own onset less the pre-roll at most.
  EXPECT_GE(r.words[4].start_ms, clip.bursts[1].first / 16 - 400);
  EXPECT_LT(r.words[3].start_ms, clip.bursts[0].second / 16);
  std::string joined;
  for (const auto& t : r.tokens) joined += t.text;
  EXPECT_EQ(joined, live.settled()) << "the tokens are the settled text";
}

// A decoder behind the microphone is handed what came during its last decode
// in one feed. When the speaker paused, that feed says so before the final
// is decoded (the listening side can put a held verse up on it); when they
// went on within it, the utterance before is settled first, in order.
TEST_F(LiveDecoding, AnUtterancesEndIsSaidAFeedBeforeItsFinal) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> spans;
    size_t feed;            // samples a feed
    int64_t interim_every;  // samples
    size_t reports;         // pauses said
  } cases[] = {
      {"paused, each pause interim heard every word", {{0.5, 3.0}, {5.0, 6.5}}, 1600, 8000, 2},
      // A second's feeds, each ending 250 ms into a pause: its interim heard all.
      {"paused, fed a second at a time", {{0.5, 2.75}, {5.0, 6.75}}, 16000, 8000, 2},
      // A second's feeds, the last interim before the last words.
      {"behind, the pause fell inside a feed", {{0.5, 2.5}, {5.0, 6.5}}, 16000, 8000, 0},
      // The interims (if any) ended before the last words: the final decides.
      {"no interim heard the last words", {{0.5, 3.0}, {5.0, 6.5}}, 1600, 16000 * 20, 0},
      // The first is settled before the second begins; no interim of the
      // second's last words, so no pause is said at the end either.
      {"went on inside one feed", {{0.5, 3.0}, {3.7, 5.5}}, 32000, 8000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen_.clear();
    finals_given_ = 0;
    VoiceDetector detector;
    Clip clip = bursts(c.spans, 8.0);
    LiveOptions o;
    o.interim_every = c.interim_every;
    LiveDecoder live(detector, scripted({" Turn to Romans 8:28.", " We know."}), o);
    std::vector<std::pair<size_t, int64_t>> reports;  // feed's end, quiet said
    for (size_t at = 0; at < clip.samples.size(); at += c.feed) {
      const size_t n = std::min(c.feed, clip.samples.size() - at);
      const size_t finals_before = finals().size();
      const std::string tail_before = live.tail();
      bool changed = false, settled = false;
      fed_ = at + n;
      ASSERT_EQ(live.feed(clip.samples.data() + at, n, {}, changed, settled), TRANSCRIBE_OK);
      if (live.speaker_quiet_ms() == 0) continue;
      reports.push_back({at + n, live.speaker_quiet_ms()});
      EXPECT_EQ(finals().size(), finals_before) << "no final is decoded in the feed that says the speaker paused";
      EXPECT_EQ(live.tail(), tail_before) << "the utterance's words stay until its final";
      EXPECT_FALSE(settled);
    }
    ASSERT_EQ(live.finish({}), TRANSCRIBE_OK);
    EXPECT_EQ(live.settled(), " Turn to Romans 8:28. We know.");
    ASSERT_EQ(reports.size(), c.reports);
    for (size_t i = 0; i < reports.size(); ++i) {
      const auto quiet_since = static_cast<int64_t>(clip.bursts[i].second);
      EXPECT_GT(static_cast<int64_t>(reports[i].first), quiet_since);
      // The quiet said is the quiet at the end of that feed, within a frame
      // or two of the voice detector's hangover.
      EXPECT_NEAR(reports[i].second, (static_cast<int64_t>(reports[i].first) - quiet_since) / 16, 200);
      EXPECT_GE(reports[i].second, 400);
    }
  }
}

TEST_F(LiveDecoding, TheStreamBeforeIsPromptedAndNotWrittenAgain) {
  Clip clip = bursts({{0.5, 2.5}}, 3.5);
  LiveDecoder first(detector_, scripted({" Turn to Habakkuk chapter 2."}));
  feed_all(first, clip.samples);
  ASSERT_EQ(first.history(), " Turn to Habakkuk chapter 2.");
  LiveOptions o;
  o.said_before = first.history();
  // The next stream's whisper writes the sentence before again first.
  LiveDecoder next(detector_, scripted({" Turn to Habakkuk chapter 2. Write the vision."}), o);
  feed_all(next, clip.samples);
  auto fs = finals();
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_NE(fs[1]->request.prompt.find("Turn to Habakkuk chapter 2."), std::string::npos);
  EXPECT_EQ(next.settled(), " Write the vision.");
  EXPECT_EQ(next.history(), " Turn to Habakkuk chapter 2. Write the vision.");
}

TEST_F(LiveDecoding, AnUtteranceStillOpenAtTheEndIsDecodedByFinish) {
  Clip clip = bursts({{0.5, 3.0}}, 3.0);
  LiveDecoder live(detector_, scripted({" Open your Bibles."}));
  feed_all(live, clip.samples);
  EXPECT_EQ(live.settled(), "");
  ASSERT_EQ(live.finish({}), TRANSCRIBE_OK);
  EXPECT_EQ(live.settled(), " Open your Bibles.");
  EXPECT_EQ(live.tail(), "");
}

TEST_F(LiveDecoding, NothingIsDecodedWithoutSpeech) {
  struct Case {
    const char* what;
    Clip clip;
  } cases[] = {
      {"silence", bursts({}, 6.0)},
      {"a blip", bursts({{2.0, 2.08}}, 6.0)},
  };
  for (auto& c : cases) {
    seen_.clear();
    VoiceDetector detector;
    LiveDecoder live(detector, scripted({" Thank you."}));
    feed_all(live, c.clip.samples);
    ASSERT_EQ(live.finish({}), TRANSCRIBE_OK);
    EXPECT_TRUE(seen_.empty()) << c.what;
    EXPECT_EQ(live.settled(), "") << c.what;
  }
}

TEST_F(LiveDecoding, TheSameLineAgainIsNotSettledTwice) {
  Clip clip = bursts({{0.5, 2.5}, {4.0, 6.0}}, 7.5);
  LiveDecoder live(detector_, scripted({" For God so loved the world."}));
  feed_all(live, clip.samples);
  EXPECT_EQ(finals().size(), 2u);
  EXPECT_EQ(live.settled(), " For God so loved the world.");
}

TEST_F(LiveDecoding, SlowDecodesSpreadTheInterimsOut) {
  Clip clip = bursts({{0.5, 8.5}}, 9.0);
  double now = 0;
  LiveOptions o;
  o.clock = [&] { return now; };
  DecodeFn inner = scripted({" A long sentence."});
  // Every decode takes a second of the clock.
  DecodeFn slow = [&](const DecodeRequest& r, const AbortCheck& a, std::vector<DecodedSegment>& out) {
    now += 1.0;
    return inner(r, a, out);
  };
  LiveDecoder live(detector_, slow, o);
  feed_all(live, clip.samples);
  size_t interims = 0;
  for (const auto& s : seen_) interims += s.request.final ? 0 : 1;
  // 8 s of speech: an interim for each 2 s of audio (the longest wait) and
  // one at the pause, not one each half second.
  EXPECT_GE(interims, 3u);
  EXPECT_LE(interims, 5u);
}

TEST_F(LiveDecoding, APauseGetsAnInterimOfEveryWordBeforeTheFinal) {
  // The speaker stops on the reference: its last words should not wait for
  // the pause to end the utterance and for the final's decode.
  Clip clip = bursts({{0.5, 3.3}}, 5.0);
  LiveDecoder live(detector_, scripted({" Turn to John 3:16."}));
  feed_all(live, clip.samples);
  const auto speech_end = static_cast<size_t>(clip.bursts[0].second);
  std::vector<const Seen*> in_pause;
  bool final_seen = false;
  for (const auto& s : seen_) {
    if (s.request.final) {
      final_seen = true;
      break;
    }
    if (s.fed > speech_end) in_pause.push_back(&s);
  }
  ASSERT_TRUE(final_seen);
  ASSERT_EQ(in_pause.size(), 1u) << "one interim at the pause, before the final";
  EXPECT_LE(in_pause[0]->fed, speech_end + 16000 * 3 / 10) << "asked soon after the last word";
  EXPECT_EQ(live.settled(), " Turn to John 3:16.");
}

TEST_F(LiveDecoding, ALongFeedSeesTheAbortWithinAPiece) {
  // Stopping while a backlog of audio is fed at once: the flag goes up a
  // second into it, long before the first utterance ends.
  Clip clip = bursts({{0.5, 2.0}, {3.0, 4.5}, {6.0, 7.5}}, 9.0);
  LiveDecoder live(detector_, scripted({" Amen."}));
  int looks = 0;
  AbortCheck abort = [&] { return ++looks > 10; };
  bool changed = false, settled = false;
  EXPECT_EQ(live.feed(clip.samples.data(), clip.samples.size(), abort, changed, settled), TRANSCRIBE_ABORTED);
  EXPECT_TRUE(seen_.empty()) << "decoded after the flag went up";
  EXPECT_EQ(live.settled(), "");
}

TEST_F(LiveDecoding, AnAbortStopsTheFeedAndADecodeFailureIsTheFeeds) {
  Clip clip = bursts({{0.5, 3.0}}, 3.5);
  {
    LiveDecoder live(detector_, scripted({" Amen."}));
    bool changed = false, settled = false;
    EXPECT_EQ(live.feed(clip.samples.data(), 1600, [] { return true; }, changed, settled), TRANSCRIBE_ABORTED);
  }
  LiveDecoder failing(detector_, [](const DecodeRequest&, const AbortCheck&, std::vector<DecodedSegment>&) {
    return TRANSCRIBE_ERR_COMPUTE;
  });
  Status worst = TRANSCRIBE_OK;
  for (size_t at = 0; at < clip.samples.size() && worst == TRANSCRIBE_OK; at += 1600) {
    bool changed = false, settled = false;
    worst = failing.feed(clip.samples.data() + at, std::min<size_t>(1600, clip.samples.size() - at), {}, changed, settled);
  }
  EXPECT_EQ(worst, TRANSCRIBE_ERR_COMPUTE);
}

}  // namespace
}  // namespace vantora::transcribe_engine
