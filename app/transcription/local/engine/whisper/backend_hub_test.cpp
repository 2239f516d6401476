// The whisper back-end's live stream on the hub's whisper-tiny.en, through
// the engine's interface and fed as the listening loop feeds it: 100 ms
// pieces of Festival's sentences, of silence and of steady noise. Needs the
// hub (or the fixture's cache): without it the tests fail, saying why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine/whisper/hub_fixture.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/test_speech.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;
constexpr size_t RATE = 16000;
// At 16 kHz this is 1600 samples, so every position and timing measured below moves in steps of
// 100 ms.
constexpr size_t PIECE = RATE / 10;

// Each test gets a session of its own, because a session's noise floor and last words carry over
// from one stream to the next. The backends are set up once for the whole suite.
class WhisperLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(engine().has_value()) << engine().error();
    ASSERT_EQ(init_backends(VANTORA_ENGINE_TEST_DIR), std::nullopt);
  }
  void SetUp() override {
    // The first test pays for the download and the conversion; later ones in the same process get
    // the path from the fixture's table while the file still exists.
    auto file = transcribe_engine::testing::hub_ggml_model("tiny.en");
    ASSERT_TRUE(file) << file.error();
    auto model = load_model(*file);
    ASSERT_TRUE(model) << model.error();
    ASSERT_TRUE(*model_can_stream(**model));
    auto session = open_session(*model);
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(*session);
  }

  // Festival's voice, each sentence once, cached in the build folder.
  static std::vector<std::vector<float>> spoken(const std::vector<std::string>& sentences) {
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's list.
    fs::path list = fs::temp_directory_path() / ("vantora-whisper-live-" + std::to_string(getpid()) + ".txt");
    {
      // The inner block closes the file, so the whole list is written out before the speech helper
      // reads it.
      std::ofstream out(list);
      for (const auto& s : sentences) out << s << " | \n";
    }
    std::string error;
    auto said = testing::spoken_sermon_sentences(list, fs::path(VANTORA_BINARY_DIR) / "test-speech", error);
    fs::remove(list);
    // ASSERT cannot be used in a function that returns a value, so a shortfall is only recorded
    // here and the callers assert the count before they index the result.
    EXPECT_EQ(said.size(), sentences.size()) << error;
    std::vector<std::vector<float>> out;
    for (auto& s : said) out.push_back(std::move(s.samples));
    return out;
  }

  struct Fed {
    size_t end = 0;  // samples fed so far
    std::string settled, tail;
  };
  // Feeds the clip in the loop's pieces and notes the texts after each.
  std::vector<Fed> feed(Stream& stream, const std::vector<float>& clip) {
    std::vector<Fed> out;
    for (size_t at = 0; at < clip.size(); at += PIECE) {
      // The last piece may be shorter: a clip of 4000 samples is fed as 1600, 1600 and 800.
      const size_t n = std::min(PIECE, clip.size() - at);
      auto fed = stream.feed(clip.data() + at, n);
      EXPECT_TRUE(fed) << fed.error();
      // After a failed feed the list is shorter than the clip, with one entry for each piece that
      // was taken.
      if (!fed) break;
      auto t = stream.texts();
      EXPECT_TRUE(t);
      out.push_back({at + n, t->settled, t->tail});
    }
    return out;
  }

  std::unique_ptr<Session> session_;
};

// Fractions of a sample are cut off; 0.5 s gives 8000 zeros.
std::vector<float> silence(double seconds) { return std::vector<float>(static_cast<size_t>(seconds * RATE), 0.0f); }

void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST_F(WhisperLive, SilenceNoiseAndAHumGiveNoWords) {
  const size_t n = 20 * RATE;
  auto noise = [n](bool pink, uint32_t seed) {
    auto d = testing::steady_noise(n, pink, 0.08, seed);
    return std::vector<float>(d.begin(), d.end());
  };
  std::vector<float> hum(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / RATE;
    double v = 0;
    // Nine harmonics from 50 to 450 Hz, each weaker by its number: with the scale below, the first
    // has amplitude 0.08 and the second 0.04.
    for (int h = 1; h <= 9; ++h) v += std::sin(2 * M_PI * 50.0 * h * t) / h;
    hum[i] = static_cast<float>(0.08 * v);
  }
  struct Case {
    const char* what;
    std::vector<float> audio;
  } cases[] = {
      {"silence", silence(20)},
      {"white noise at speech level", noise(false, 5)},
      {"pink noise at speech level", noise(true, 6)},
      {"a mains hum", hum},
  };
  // The cases share one session, so the detector meets each sound with the noise floor the earlier
  // ones left. Each stream is destroyed at the end of its turn, before the next begins.
  for (const auto& c : cases) {
    auto stream = Stream::begin(*session_);
    ASSERT_TRUE(stream) << stream.error();
    for (const auto& f : feed(**stream, c.audio)) {
      // Checked after every piece, so an interim that appears briefly and is withdrawn fails too.
      // The time shown is in whole seconds: a piece ending at sample 24000 reports 1 s.
      ASSERT_EQ(f.settled + f.tail, "") << c.what << " at " << f.end / RATE << " s";
    }
    // Ending the stream can still turn an open utterance into a final, so the settled text and the
    // words are checked again afterwards.
    ASSERT_TRUE((*stream)->finalize());
    auto t = (*stream)->texts();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->settled, "") << c.what;
    EXPECT_TRUE(session_words(*session_).empty()) << c.what;
  }
}

TEST_F(WhisperLive, ASpokenReferenceShowsInInterimsThenSettlesWithTimedWordsBeforeTheStreamEnds) {
  auto said = spoken({"Please turn with me to John chapter three verse sixteen, where Jesus speaks with Nicodemus at night"});
  ASSERT_EQ(said.size(), 1u);
  std::vector<float> clip = silence(0.5);
  append(clip, said[0]);
  // Counted in samples from the clip's start, with the leading half second included, so it
  // compares directly with Fed::end.
  const size_t speech_end = clip.size();
  append(clip, silence(1.5));

  auto stream = Stream::begin(*session_);
  ASSERT_TRUE(stream) << stream.error();
  auto fed = feed(**stream, clip);
  // Becomes the index of the first piece after which settled text exists, or the size of the list
  // if there is none.
  size_t settled_at = 0;
  while (settled_at < fed.size() && fed[settled_at].settled.empty()) ++settled_at;
  ASSERT_LT(settled_at, fed.size()) << "nothing settled within 1.5 s of the speech's end";
  bool interim = false;
  for (size_t i = 0; i < settled_at; ++i) interim |= !fed[i].tail.empty();
  EXPECT_TRUE(interim) << "no interim before the final";
  // RATE samples are one second, so this allows at most ten pieces after the speech.
  EXPECT_LE(fed[settled_at].end, speech_end + RATE) << "the final came more than 1 s after the speech";

  const std::string settled = fed.back().settled;
  auto words = testing::split_words(settled);
  EXPECT_TRUE(testing::contains_words(words, {"john"})) << settled;
  // The model may write numbers as words or as digits, and either is right.
  EXPECT_TRUE(testing::contains_words(words, {"three"}) || testing::contains_words(words, {"3"})) << settled;
  EXPECT_TRUE(testing::contains_words(words, {"sixteen"}) || testing::contains_words(words, {"16"}) ||
              settled.find("3:16") != std::string::npos)
      << settled;

  // The final's words are the session's while the stream still runs.
  auto timed = session_words(*session_);
  ASSERT_FALSE(timed.empty());
  // Starts below zero so that a first word at 0 ms passes; after that, starts may repeat but not
  // go back.
  int64_t last = -1;
  for (const auto& w : timed) {
    EXPECT_GE(w.start_ms, last) << w.text;
    EXPECT_GE(w.end_ms, w.start_ms) << w.text;
    // Sixteen samples make a millisecond, so this is the clip's length in ms.
    EXPECT_LE(w.end_ms, static_cast<int64_t>(clip.size() / 16)) << w.text;
    last = w.start_ms;
  }
  // The speech clip begins at 500 ms; the bound leaves 200 ms for imprecise word times.
  EXPECT_GE(timed.front().start_ms, 300) << "the first word before the speech began";
  ASSERT_TRUE((*stream)->finalize());
  // Everything had settled before the end, so finalizing must neither add words nor drop them.
  EXPECT_EQ(session_words(*session_).size(), timed.size());
}

TEST_F(WhisperLive, TwoSentencesWithAPauseAreTwoFinals) {
  auto said = spoken({"Turn with me to the book of Ecclesiastes chapter three", "There is a time for everything under heaven"});
  ASSERT_EQ(said.size(), 2u);
  std::vector<float> clip = silence(0.5);
  append(clip, said[0]);
  // This pause has to be long enough for the detector to close the first utterance; otherwise both
  // sentences would come out as one final.
  append(clip, silence(1.2));
  append(clip, said[1]);
  append(clip, silence(1.5));

  auto stream = Stream::begin(*session_);
  ASSERT_TRUE(stream) << stream.error();
  std::vector<std::string> settled_texts;
  for (const auto& f : feed(**stream, clip)) {
    // Keeps only changes: nothing is noted while the settled text is empty, and a text repeated
    // over many pieces is noted once. Two finals therefore leave exactly two entries.
    if (settled_texts.empty() ? !f.settled.empty() : f.settled != settled_texts.back()) settled_texts.push_back(f.settled);
  }
  ASSERT_EQ(settled_texts.size(), 2u) << ::testing::PrintToString(settled_texts);
  auto first = testing::split_words(settled_texts[0]);
  EXPECT_TRUE(testing::contains_words(first, {"chapter", "three"}) || testing::contains_words(first, {"chapter", "3"}))
      << settled_texts[0];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // next line relies on it to cut the first sentence off.
  EXPECT_EQ(settled_texts[1].rfind(settled_texts[0], 0), 0u) << "settled text only grows";
  auto second = testing::split_words(settled_texts[1].substr(settled_texts[0].size()));
  EXPECT_TRUE(testing::contains_words(second, {"time", "for", "everything"})) << settled_texts[1];
}

// A stop while whisper computes: the abort is asked inside the decode (the
// count passes a few hundred only there) and the feed ends promptly.
TEST_F(WhisperLive, AStopInTheMiddleOfADecodeEndsTheFeed) {
  auto said = spoken({"And the preacher in Ecclesiastes says there is a time to be born and a time to die"});
  ASSERT_EQ(said.size(), 1u);
  std::vector<float> clip = silence(0.5);
  append(clip, said[0]);
  append(clip, silence(1.5));

  // Atomic because the back-end decodes on a thread of its own, so the callback runs there while
  // this thread waits in feed and reads the fields later.
  struct Stop {
    std::atomic<int> asked{0};
    std::atomic<int64_t> raised_ns{0};
  } stop;
  (*engine())->transcribe_set_abort_callback(
      session_->handle,
      [](void* user) -> int32_t {
        auto* s = static_cast<Stop*>(user);
        // fetch_add gives the count before this call, so the first 300 questions are answered with
        // 0 and the 301st and later ones with 1.
        if (s->asked.fetch_add(1) < 300) return 0;
        int64_t none = 0;
        // The exchange succeeds only while the field is 0, so it keeps the moment of the first
        // stop however often the callback is asked again.
        s->raised_ns.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
        return 1;
      },
      &stop);
  auto stream = Stream::begin(*session_);
  ASSERT_TRUE(stream) << stream.error();
  std::string error;
  for (size_t at = 0; at < clip.size() && error.empty(); at += PIECE) {
    auto fed = (*stream)->feed(clip.data() + at, std::min(PIECE, clip.size() - at));
    if (!fed) error = fed.error();
  }
  // Taken before any check, so the measured delay covers only the way from the first stop back out
  // of feed.
  const int64_t returned = std::chrono::steady_clock::now().time_since_epoch().count();
  EXPECT_EQ(error, "stream_feed: aborted (status 13)");
  ASSERT_NE(stop.raised_ns.load(), 0) << "the abort was never asked inside a decode";
  EXPECT_LT(std::chrono::nanoseconds(returned - stop.raised_ns.load()), std::chrono::seconds(1));
  (*engine())->transcribe_set_abort_callback(session_->handle, nullptr, nullptr);
}

}  // namespace
}  // namespace vantora::transcription_local
