#include "app/transcription/local/engine/second_listen.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantora::transcribe_engine {
namespace {

// Words of "text" one after another, each `len` frames with `gap` between;
// a "|" in the text is a long pause.
std::vector<HeardWord> said(const std::string& text, int len = 20, int gap = 2) {
  std::vector<HeardWord> out;
  std::istringstream in(text);
  int at = 0;
  for (std::string w; in >> w;) {
    if (w == "|") {
      at += PAUSE_FRAMES + 10;
      continue;
    }
    out.push_back({w, at, at + len - 1});
    at += len + gap;
  }
  return out;
}

std::vector<std::string> window_texts(const std::vector<HeardWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : reference_windows(words)) {
    std::string t;
    for (size_t i = w.first; i < w.end; ++i) t += (t.empty() ? "" : " ") + words[i].text;
    out.push_back(t);
  }
  return out;
}

TEST(SecondListen, ClassifiesTheWordsOfAReference) {
  struct Case {
    const char* word;
    ReferenceWord kind;
  } cases[] = {
      {"habakkuk", ReferenceWord::Book},   {"Corinthians", ReferenceWord::Book}, {"psalm", ReferenceWord::Book},
      {"philemen", ReferenceWord::NearBook}, {"hosey", ReferenceWord::NearBook}, {"chapter", ReferenceWord::Unit},
      {"verses", ReferenceWord::Unit},     {"sixteen", ReferenceWord::Number},  {"first", ReferenceWord::Number},
      {"through", ReferenceWord::Joiner},  {"world", ReferenceWord::Other},     {"of", ReferenceWord::Other},
      {"for", ReferenceWord::Other},       {"parliament", ReferenceWord::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_reference_word(c.word), c.kind) << c.word;
}

// Which stretches are heard again: the reference and the words that may
// have been its book or its number, nothing of the plain speech around it.
TEST(SecondListen, ChoosesTheStretchesThatMayHoldAReference) {
  struct Case {
    const char* heard;
    std::vector<std::string> windows;
  } cases[] = {
      // A book the first pass lost: the words just before the chapter.
      {"listen again to pop up but chapter two verse four but just", {"pop up but chapter two verse four"}},
      // A stretch that begins at "verse" may have lost "chapter" and its
      // number too: up to five words before it.
      {"the writer tells us and then stopped early verse five but if any",
       {"us and then stopped early verse five"}},
      // A number it lost: the word after a trailing "verse".
      {"psalm twenty three verse want the lord", {"psalm twenty three verse want"}},
      // A book heard right is where the stretch begins; the text after it stays out.
      {"please turn with me to john chapter three verse want for god so loved", {"john chapter three verse want"}},
      {"james chapter on verse five", {"james chapter on verse five"}},
      // A whole reference heard as one: nothing to mend.
      {"please turn with me to john chapter three verse sixteen for god so loved", {}},
      {"the lord in second samuel chapter six verse fourteen", {}},
      // ... but a trailing "to" may be the verse's number.
      {"genesis chapter twenty two verse to abraham", {"genesis chapter twenty two verse to"}},
      // Short form, the book lost: two numbers.
      {"it is in gone three sixteen today", {"is in gone three sixteen"}},
      // Two references with their books misheard, each its own stretch, the range joiner inside.
      {"read romans ate twenty eight | and later james won two through four",
       {"read romans ate twenty eight", "later james won two through four"}},
      // A pause ends the stretch: the words before it stay out.
      {"good morning | chapter five verse nine", {"chapter five verse nine"}},
      // Plain speech and a lone book or number: nothing.
      {"he went to the house of john and sat down", {}},
      {"one of them said", {}},
      {"and the verse says", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(window_texts(said(c.heard)), c.windows) << c.heard;
}

TEST(SecondListen, AMisheardBookIsLookedForOnlyJustBeforeTheStretch) {
  // Words of 300 ms: "in" began too long before "chapter" to be part of a book.
  auto words = said("we read in a way chapter six verse eight", 30, 2);
  EXPECT_EQ(window_texts(words), std::vector<std::string>{"a way chapter six verse eight"});
  // Short words: no more than three of them.
  EXPECT_EQ(window_texts(said("we read in a way chapter six verse eight", 10, 1)),
            std::vector<std::string>{"in a way chapter six verse eight"});
}

TEST(SecondListen, OnlyNumbersAskTheReferenceWordsToFitTheSoundOutright) {
  auto bare = reference_windows(said("look at the top twenty three was on"));
  auto told = reference_windows(said("look at the top chapter twenty three was on"));
  ASSERT_EQ(bare.size(), 1u);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(bare[0].numbers_only);
  EXPECT_FALSE(told[0].numbers_only);
  EXPECT_EQ(margin_for(bare[0], -5.0), NUMBERS_ONLY_MARGIN_PER_FRAME);
  EXPECT_EQ(margin_for(told[0], -5.0), -5.0);
  EXPECT_EQ(margin_for(bare[0], 2.0), 2.0) << "a stricter margin stays";
  // Words shown while the speaker goes on need a clearer fit, never a looser one.
  EXPECT_EQ(margin_for(told[0], -5.0, true), INTERIM_MARGIN_PER_FRAME);
  EXPECT_EQ(margin_for(bare[0], -5.0, true), NUMBERS_ONLY_MARGIN_PER_FRAME);
  EXPECT_EQ(margin_for(told[0], 1.0, true), 1.0);
  ListenScores wrong_book{.first = 0, .second = -300, .frames = 100, .first_aligned = true, .second_heard = true};
  EXPECT_TRUE(second_listen_wins(wrong_book, margin_for(told[0], -5.0)));
  EXPECT_FALSE(second_listen_wins(wrong_book, margin_for(told[0], -5.0, true)));
}

TEST(SecondListen, ReplacesOnlyTheWindowsWords) {
  auto words = said("listen again to pop up but chapter two verse four but just");
  const ListenWindow w{3, 10};
  const std::vector<HeardWord> second = {{"habakkuk", 2, 60}, {"chapter", 61, 100}, {"two", 101, 110},
                                         {"verse", 111, 130}, {"four", 131, 150}};
  auto out = replace_window(words, w, second, 100);
  EXPECT_EQ(join_words(out), "listen again to habakkuk chapter two verse four but just");
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[3], (HeardWord{"habakkuk", 102, 160}));
  EXPECT_EQ(out[8], words[10]) << "the words after the window keep their own frames";
  EXPECT_EQ(join_words(replace_window(words, {0, words.size()}, {}, 0)), "");

  // Edges found a frame or two into the neighbours stay in order.
  auto tight = replace_window(words, w, {{"habakkuk", -5, 60}, {"chapter", 58, 200}}, words[3].first_frame);
  for (size_t i = 1; i < tight.size(); ++i) {
    EXPECT_GT(tight[i].first_frame, tight[i - 1].last_frame) << tight[i].text;
    EXPECT_LE(tight[i].first_frame, tight[i].last_frame) << tight[i].text;
  }
}

TEST(SecondListen, TheReferenceDecoderMustWinByTheMargin) {
  struct Case {
    ListenScores s;
    double margin;
    bool wins;
  } cases[] = {
      {{-3100, -2900, 200, true, true}, 0.5, true},    // one unit a frame better
      {{-3100, -3000, 200, true, true}, 0.5, false},   // half a unit: not by more than the margin
      {{-3100, -3300, 200, true, true}, -2.0, true},   // a margin below zero lets the references win close calls
      {{0, -3000, 200, false, true}, 0.0, false},      // the first words did not align: nothing to compare
      {{-3100, 0, 200, true, false}, -100.0, false},   // the reference decoder heard nothing
      {{-3100, -2900, 0, true, true}, 0.0, false},     // no audio
  };
  for (const auto& c : cases) {
    EXPECT_EQ(second_listen_wins(c.s, c.margin), c.wins) << c.s.first << " " << c.s.second << " " << c.margin;
  }
}

// Frames the decoder dropped as silence leave a gap in the audio: the
// frames after it end where their piece ended, not where counting frames
// from the start would put them.
TEST(SecondListen, TheFrameClockFollowsFramesAcrossDroppedSilence) {
  FrameClock c;
  c.note(2, 320);    // a piece, two frames
  c.note(2, 640);    // silence: no frames
  c.note(2, 960);
  c.note(6, 1280);   // speech again, with frames held back before it
  EXPECT_EQ(c.sample_end(0), 160);
  EXPECT_EQ(c.sample_end(1), 320);
  EXPECT_EQ(c.sample_end(2), 800);
  EXPECT_EQ(c.sample_end(5), 1280);
  EXPECT_EQ(c.sample_end(99), 1280) << "past the end: the last frame's end";
  EXPECT_EQ(c.frame_at(700), 2);
  EXPECT_EQ(c.frame_at(1280), 5);
  EXPECT_EQ(c.frame_at(5000), 5);
  c.note(4, 1600);  // a count that went back changes nothing
  EXPECT_EQ(c.ends.size(), 6u);
}

}  // namespace
}  // namespace vantora::transcribe_engine
