#include "app/scripture/live/pipeline.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/records/json.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/follow.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/live_test_fixture.h"

namespace vantora::scripture {
namespace {

// One scripted transcript item: `after_ms` of virtual time pass first (the
// release timers fire on the way), then the item goes through the real feed.
bool is_detection_line(const std::string& l) {
  return (l.starts_with("scripture: final ") || l.starts_with("scripture: eager[")) && l.find(" ← ") != l.npos;
}

struct Said {
  int64_t after_ms;
  std::string text;
  bool is_final;
  uint32_t quiet_ms = 0;  // a pause mark instead of words
};

class ReplayTest : public testing::LiveBench {
 protected:
  // A script of transcript items and the events it must send, nothing else.
  struct Scripted {
    std::vector<Said> said;
    std::vector<std::string> shown;
  };
  void expect_events(const std::vector<Scripted>& cases);

  // The events sent and the decisions logged, in order: "event <name> <what>"
  // and "<target>: <reason>". The per-detection lines are left out; the
  // events say what went out.
  std::vector<std::string> replay(const std::vector<Said>& script, int64_t tail_ms = 3000) {
    trace.clear();
    live().set_events(std::make_shared<Tracer>(this));
    for (const auto& s : script) {
      advance(s.after_ms);
      TranscriptItem item;
      item.text = s.text;
      item.is_final = s.is_final;
      item.speaker_quiet_ms = s.quiet_ms;
      item.generation = live().session_generation.load();
      item.timestamp = static_cast<uint64_t>(clock->unix_ms());
      channel.send(std::move(item));
      pump();
    }
    advance(tail_ms);
    for (const auto& l : take_logs())
      if (!is_detection_line(l)) trace.push_back(l);
    return merged();
  }

  void advance(int64_t ms) {
    // Step through the timers' due times so each marker is handled in order.
    for (int64_t left = ms; left > 0;) {
      const int64_t step = std::min<int64_t>(left, 50);
      clock->advance_ms(step);
      left -= step;
      for (const auto& marker : timer->take_due()) channel.send(marker);
      pump();
    }
  }
  void pump() {
    while (feed_step(state, channel, loop)) {
    }
  }

  struct Tracer : LiveEvents {
    explicit Tracer(ReplayTest* t) : t(t) {}
    void emit(std::string_view event, const std::string& payload) override { t->on_event(event, payload); }
    ReplayTest* t;
  };
  void on_event(std::string_view event, const std::string& payload) {
    // Logs written before this event keep their place.
    for (const auto& l : take_logs())
      if (!is_detection_line(l)) trace.push_back(l);
    auto j = records::Json::parse(payload);
    std::string what;
    if (event == "scripture_detected") {
      what = fmt::format("{} {}:{}", j["reference"]["book"].get<std::string>(), j["reference"]["chapter"].get<int>(),
                         j["reference"]["verseStart"].get<int>());
      if (const auto& r = j["reference"]; r.contains("verseEnd") && r["verseEnd"].is_number())
        what += fmt::format("-{}", r["verseEnd"].get<int>());
      if (j.contains("suggestOnly")) what += " (suggested)";
      if (auto t = j.value("text", std::string()); !t.empty()) last_text = t;
    } else if (event == "follow_passage") {
      what = j.is_null() ? "null"
                         : fmt::format("{} following={}", j["label"].get<std::string>(), j["following"].get<bool>());
    } else {
      what = payload;
    }
    trace.push_back(fmt::format("event {} {}", event, what));
  }
  std::vector<std::string> merged() { return trace; }

  TranscriptPipeline channel;
  FeedLoop loop;
  std::vector<std::string> trace;
  std::string last_text;
};

// Without bible.db nothing can be looked up: a reference heard says why it
// found nothing instead of passing in silence.
class ReplayWithoutBible : public ReplayTest {
 protected:
  ReplayWithoutBible() { resources = std::filesystem::temp_directory_path() / "no-bible-here"; }
};

TEST_F(ReplayWithoutBible, AReferenceHeardSaysTheTextsAreMissing) {
  auto out = replay({{0, "turn with me to John 3:16 please", true}, {2000, "and we sing", true}});
  const std::string said = fmt::format(R"(event invalid_reference {{"reference":"John 3:16","reason":"{}"}})",
                                       state::BIBLE_DB_NOT_FOUND);
  EXPECT_EQ(std::count(out.begin(), out.end(), said), 1) << ::testing::PrintToString(out);
  for (const auto& l : out) EXPECT_FALSE(l.starts_with("event scripture_detected")) << l;
}

// A detection's line is sealed, which costs more than the rest of the line's
// work; the verse goes out first, and the line written after it still says
// what was on screen when the words came.
TEST_F(ReplayTest, AVerseGoesOutBeforeItsDetectionLineWhichSaysWhatWasShownBefore) {
  struct Case {
    const char* text;
    bool is_final;
    const char* line_start;
  } cases[] = {
      {"and John 3:16 says", false, "eager["},
      {"so we read from Romans 8:28 this morning before we sing", true, "final "},
  };
  std::vector<std::string> order;  // outlives the ports that write to it
  for (const auto& c : cases) {
    reset_live_session(state);
    on_display("Psalms", 23, 1);
    order.clear();
    struct Ordered : LiveEvents {
      explicit Ordered(std::vector<std::string>* o) : order(o) {}
      void emit(std::string_view event, const std::string&) override { order->push_back("event " + std::string(event)); }
      std::vector<std::string>* order;
    };
    live().set_events(std::make_shared<Ordered>(&order));
    live().set_log_observer([&](std::string_view, std::string_view msg) { order.push_back(std::string(msg)); });
    process_live_utterance(state, c.text, c.is_final);
    const auto event = std::find(order.begin(), order.end(), "event scripture_detected");
    const auto line = std::find_if(order.begin(), order.end(), [&](const std::string& l) {
      return l.starts_with(c.line_start) && l.find(" ← ") != l.npos;
    });
    ASSERT_NE(event, order.end()) << c.text << ": " << ::testing::PrintToString(order);
    ASSERT_NE(line, order.end()) << c.text << ": " << ::testing::PrintToString(order);
    EXPECT_LT(event - order.begin(), line - order.begin()) << c.text;
    EXPECT_NE(line->find("on screen: Psalms 23:1;"), std::string::npos) << *line;
  }
}

// The transcript history is encrypted and written to disk, slower than the
// detection on a busy computer: what a final or a hold's release leaves for
// it is written after its verse went up, in the order it was asked for, and
// before the feed counts the message as handled.
TEST_F(ReplayTest, TheHistoryIsWrittenAfterTheVerseGoesUpInTheOrderAsked) {
  std::vector<std::string> order;
  struct Ordered : LiveEvents {
    explicit Ordered(std::vector<std::string>* o) : order(o) {}
    void emit(std::string_view event, const std::string&) override {
      if (event == "scripture_detected") order->push_back("event " + std::string(event));
    }
    std::vector<std::string>* order;
  };
  struct OrderedHistory : LiveHistory {
    explicit OrderedHistory(std::vector<std::string>* o) : order(o) {}
    static std::string label(const ScriptureReference& r) {
      return fmt::format("{} {}:{}", r.book, r.chapter, r.verseStart);
    }
    void add_item(const TranscriptItem& i) override { order->push_back("segment " + i.text); }
    void remember_detected(const VerseResult& v) override { order->push_back("detected " + label(v.reference)); }
    void record(const ScriptureReference& r, std::string_view) override { order->push_back("record " + label(r)); }
    void mark_displayed(const VerseResult& v, std::string_view) override {
      order->push_back("shown " + label(v.reference));
    }
    Result<uint64_t> remove_mark(std::string_view, const VerseResult&) override { return 0; }
    std::vector<std::string>* order;
  };
  live().set_events(std::make_shared<Ordered>(&order));
  live().set_history(std::make_shared<OrderedHistory>(&order));
  auto say = [&](const std::string& text) {
    TranscriptItem item;
    item.text = text;
    item.is_final = true;
    item.generation = live().session_generation.load();
    item.timestamp = static_cast<uint64_t>(clock->unix_ms());
    channel.send(std::move(item));
    pump();
  };
  const std::string romans = "so we read from Romans 8:28 this morning before we sing";
  say(romans);
  EXPECT_EQ(order, (std::vector<std::string>{"event scripture_detected", "segment " + romans, "detected Romans 8:28",
                                             "record Romans 8:28"}));
  // Held at the end of its final, the verse goes up when the timer lets it go.
  order.clear();
  advance(2000);
  say("turn with me to John 3:16");
  EXPECT_EQ(order, (std::vector<std::string>{"segment turn with me to John 3:16"}));
  advance(3000);
  ASSERT_GE(order.size(), 3u) << ::testing::PrintToString(order);
  EXPECT_EQ(order[1], "event scripture_detected") << ::testing::PrintToString(order);
  EXPECT_EQ(order[2], "detected John 3:16") << ::testing::PrintToString(order);
  live().set_history(nullptr);
}

TEST_F(ReplayTest, EagerInterimThenItsFinalSendsOnce) {
  auto out = replay({{0, "and John 3:16 says", false}, {400, "and John 3:16 says that God so loved", true}});
  EXPECT_EQ(out, (std::vector<std::string>{
                     "event scripture_detected John 3:16",
                     "scripture: final repeats this utterance's eager detection; not re-emitted",
                 }));
}

TEST_F(ReplayTest, FinalEndingOnAReferenceIsHeldAndReleasedByTheTimer) {
  auto out = replay({{0, "turn with me to John 3:16", true}});
  ASSERT_EQ(out.size(), 3u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "scripture: the final ends on \"John 3:16\": waiting for the next words");
  EXPECT_EQ(out[1], "scripture: nothing followed \"John 3:16\" within 1200 ms: shown as it stands");
  EXPECT_EQ(out[2], "event scripture_detected John 3:16");
}

TEST_F(ReplayTest, AReleaseAfterItsFinalLeavesNoKeysForTheNextUtterance) {
  // The hold is released by the timer once the final is over; the next
  // utterance names the verse afresh and is not told it repeats itself.
  auto out = replay({{0, "turn with me to John 3:16", true}, {2000, "John 3:16 tells us how God loved", true}});
  EXPECT_EQ(out, (std::vector<std::string>{
                     "scripture: the final ends on \"John 3:16\": waiting for the next words",
                     "scripture: nothing followed \"John 3:16\" within 1200 ms: shown as it stands",
                     "event scripture_detected John 3:16",
                     "event scripture_detected John 3:16",
                 }));
}

// The on-device engine decodes in bursts: its next interim may come later
// than the wait learned from pauses. A verse an interim ends on is not put
// up before the engine has said more, so the verse the preacher finishes
// saying is the first one shown.
std::vector<std::string> events_only(const std::vector<std::string>& out) {
  std::vector<std::string> e;
  for (const auto& l : out)
    if (l.starts_with("event ")) e.push_back(l);
  return e;
}

void ReplayTest::expect_events(const std::vector<Scripted>& cases) {
  for (const auto& c : cases) {
    auto out = replay(c.said);
    EXPECT_EQ(events_only(out), c.shown) << ::testing::PrintToString(out);
  }
}

TEST_F(ReplayTest, AnInterimsHoldWaitsForTheEnginesNextBurst) {
  auto out = replay({{0, "look at Hebrews 12:20", false},
                     {1700, "look at Hebrews 12:29 for our God", false},
                     {400, "look at Hebrews 12:29 for our God is a consuming fire", true}});
  EXPECT_EQ(events_only(out), (std::vector<std::string>{"event scripture_detected Hebrews 12:29"}))
      << ::testing::PrintToString(out);
}

TEST_F(ReplayTest, AChapterWaitingForItsVerseWaitsForTheEnginesNextBurst) {
  auto out = replay({{0, "turn to 1 John chapter 4", false},
                     {900, "turn to 1 John chapter 4 verse", false},
                     {1700, "turn to 1 John chapter 4 verse 8 he that loveth not", false},
                     {400, "turn to 1 John chapter 4 verse 8 he that loveth not knoweth not God", true}});
  EXPECT_EQ(events_only(out), (std::vector<std::string>{"event scripture_detected 1 John 4:8"}))
      << ::testing::PrintToString(out);
}

// The engine's guess at a word still being said, after a word that leads
// into a number, does not let the reference before it go up unfinished.
TEST_F(ReplayTest, AGuessedWordAfterARangeWordKeepsTheHold) {
  expect_events({
      {{{0, "the love chapter 1 Corinthians 13 verses 4 through", false},
        {250, "the love chapter 1 Corinthians 13 verses 4 through sub", false},
        {1500, "the love chapter 1 Corinthians 13 verses 4 through 7 charity", false},
        {400, "the love chapter 1 Corinthians 13 verses 4 through 7 charity never faileth", true}},
       {"event scripture_detected 1 Corinthians 13:4-7"}},
      {{{0, "as we read in 1 Peter chapter 5 verse", false},
        {250, "as we read in 1 Peter chapter 5 verse so", false},
        {1500, "as we read in 1 Peter chapter 5 verse 7 for he careth", false},
        {400, "as we read in 1 Peter chapter 5 verse 7 for he careth for you", true}},
       {"event scripture_detected 1 Peter 5:7"}},
      {{{0, "the lord speaks to moses in exodus chapter fourteen verse four", false},
        {250, "the lord speaks to moses in exodus chapter fourteen verse four the", false},
        {1500, "the lord speaks to moses in exodus chapter fourteen verse fourteen the lord", false},
        {400, "the lord speaks to moses in exodus chapter fourteen verse fourteen the lord shall fight", true}},
       {"event scripture_detected Exodus 14:14"}},
      {{{0, "full at numbers chapter twenty three verse nine", false},
        {250, "full at numbers chapter twenty three verse nine three", false},
        {1500, "full at numbers chapter twenty three verse nineteen go", false},
        {400, "full at numbers chapter twenty three verse nineteen god is not a man", true}},
       {"event scripture_detected Numbers 23:19"}},
      {{{0, "john chapter eleven verse thirty", false},
        {250, "john chapter eleven verse thirty fi", false},
        {1500, "john chapter eleven verse thirty five jesus", false},
        {400, "john chapter eleven verse thirty five jesus wept", true}},
       {"event scripture_detected John 11:35"}},
      {{{0, "in galatians five verses twenty two and", false},
        {250, "in galatians five verses twenty two and went", false},
        {1500, "in galatians five verses twenty two when twenty three against", false},
        {400, "in galatians five verses twenty two and twenty three against such there is no law", true}},
       {"event scripture_detected Galatians 5:22-23"}},
      {{{0, "both chapter first corinthians thirteen verses four through", false},
        {250, "both chapter first corinthians thirteen verses four through so the", false},
        {1500, "both chapter first corinthians thirteen verses four through seven charity", false},
        {400, "both chapter first corinthians thirteen verses four through seven charity suffereth long", true}},
       {"event scripture_detected 1 Corinthians 13:4-7"}},
      // "verses" promises more than one: a guess after its number holds too.
      {{{0, "the law of chapter first corinthians thirteen verses four through", false},
        {250, "the law of chapter first corinthians thirteen verses for first", false},
        {600, "the law of chapter first corinthians thirteen verses four through seven charity", false},
        {400, "the love chapter first corinthians thirteen verses four through seven charity suffereth long", true}},
       {"event scripture_detected 1 Corinthians 13:4-7"}},
      // Two guesses after the one verse heard so far.
      {{{0, "the fruit of the spirit as an galatians five verses twenty", false},
        {250, "the fruit of the spirit as an galatians five verses twenty queue up", false},
        {1500, "the fruit of the spirit as an galatians five verses twenty two and twenty three against", false},
        {400, "the fruit of the spirit as an galatians five verses twenty two and twenty three against such", true}},
       {"event scripture_detected Galatians 5:22-23"}},
      {{{0, "in galatians five verses twenty two and", false},
        {250, "in galatians five verses twenty two when twenty", false},
        {1500, "in galatians five verses twenty two when twenty three against", false},
        {400, "in galatians five verses twenty two and twenty three against such there is no law", true}},
       {"event scripture_detected Galatians 5:22-23"}},
  });
}

// A unit that has a teen, then the engine's guess at the next word: the
// verse waits only when the guess may be the teen begun. The verse read on
// ("verse nine but", "verse four charity") lets it go up from that interim.
TEST_F(ReplayTest, AGuessAfterAUnitHoldsTheVerseOnlyWhenItMayBeginATeen) {
  struct Case {
    std::string interim;
    bool up_at_once;
  };
  const Case cases[] = {
      {"look at haggai chapter two verse nine but", true},
      {"first corinthians chapter thirteen verse four charity", true},
      {"look at haggai chapter two verse nine the", false},
      {"first corinthians chapter thirteen verse four tea", false},
      {"proverbs chapter twenty two verse six dean", false},
      {"the book of exodus chapter fourteen verse eight in", false},
      {"the book of exodus chapter fourteen verse eight but", true},
  };
  for (const auto& c : cases) {
    events->take();
    const auto out = replay({{0, c.interim, false}}, 50);
    const bool up = std::any_of(out.begin(), out.end(),
                                [](const std::string& l) { return l.starts_with("event scripture_detected"); });
    EXPECT_EQ(up, c.up_at_once) << c.interim << "\n" << ::testing::PrintToString(out);
    replay({{0, "and so we pray", true}}, 3000);
  }
}

// After a book's name a homophone is a number only when exactly one number
// follows; an interim that has heard only one so far waits for the rest.
TEST_F(ReplayTest, AHomophoneAfterABookWaitsForTheNumbersAfterIt) {
  expect_events({
      {{{0, "look act on three say", false},
        {1500, "look act on three sixteen it is", false},
        {400, "look act on three sixteen it is the gospel", true}},
       {}},
      {{{0, "look at first peter to twenty", false},
        {1500, "look at first peter to twenty four who his own self", false},
        {400, "look at first peter to twenty four who his own self bare our sins", true}},
       {"event scripture_detected 1 Peter 2:24"}},
  });
}

// A verse of a book of many chapters with no chapter said ("there John
// verse four" while the engine has not settled "third John") is left to the
// final; once a chapter is known the same words go up from the interim.
TEST_F(ReplayTest, AVerseWithNoChapterNamedIsLeftToTheFinal) {
  expect_events({
      {{{0, "i have no greater joy says there john verse four", false},
        {1500, "i have no greater joy says there john verse four and to hear that", false},
        {400, "i have no greater joy says third john verse four and to hear that my children", true}},
       {"event scripture_detected 3 John 1:4"}},
      {{{0, "john chapter three verse sixteen and later john verse eighteen he that", false},
        {400, "john chapter three verse sixteen and later john verse eighteen he that believeth", true}},
       {"event scripture_detected John 3:16", "event scripture_detected John 3:18"}},
  });
}

// Words between a book and its chapter may be the next book's name half
// heard ("psalm of the end" for "psalm in hosea"): such a verse is left to
// the final, which still puts up one said apart on purpose.
TEST_F(ReplayTest, AVerseWhoseBookWasSaidApartFromItsChapterIsLeftToTheFinal) {
  expect_events({
      {{{0, "fancy as read in psalm of the end chapter one verse two have", false},
        {1500, "fancy as read in psalm of the end chapter one verse two go take nine", false},
        {400, "fancy a read in psalm in hosea chapter one verse two go to a nine to be alive", true}},
       {"event scripture_detected Hosea 1:2"}},
      {{{0, "our series in nehemiah goes on so find chapter eight with me verse ten", false},
        {400, "our series in nehemiah goes on so find chapter eight with me verse ten the joy of the lord", true}},
       {"event scripture_detected Nehemiah 8:10"}},
  });
}

// "fifteen through twenty two is the image", where "who is the image" was
// said: the unit may be the first word of the verse read, which the final
// hears more of. Left to it.
TEST_F(ReplayTest, ARangeEndingOnAUnitThatMayBeTheVerseReadIsLeftToTheFinal) {
  expect_events({
      {{{0, "read with me colossians one verses fifteen through twenty", false},
        {300, "read with me colossians one verses fifteen through twenty but we're", false},
        {300, "read with me colossians one verses fifteen through twenty two is the", false},
        {400, "read with me colossians one verses fifteen through twenty two is that mcgovern", false},
        {400, "we would make colossians one verses fifteen through twenty two is that the governor is up or got", true}},
       {"event scripture_detected Colossians 1:15-20"}},
      // Held while it ended the interim, then followed by the verse's words.
      {{{0, "read with me colossians one verses fifteen through twenty", false},
        {300, "read with me colossians one verses fifteen through twenty two", false},
        {300, "read with me colossians one verses fifteen through twenty two is that", false},
        {400, "read with me colossians one verses fifteen through twenty two is that mcgovern the sub", false},
        {1500, "read with me colossians one verses fifteen through twenty two is that mcgovern the sub or got", false},
        {400, "we would make colossians one verses fifteen through twenty two is that the governor is up or got", true}},
       {"event scripture_detected Colossians 1:15-20"}},
      // Said as a number, it goes up as one.
      {{{0, "read with me colossians one verses fifteen through twenty two", false},
        {300, "read with me colossians one verses fifteen through twenty two in the body", false},
        {400, "read with me colossians one verses fifteen through twenty two in the body of his flesh", true}},
       {"event scripture_detected Colossians 1:15-22"}},
  });
}

// The engine may settle a verse heard in an interim as a bare chapter
// ("fifty three five" as "fifty three but"): the chapter adds nothing to the
// verse already up. Another chapter named by the final still goes up.
TEST_F(ReplayTest, AFinalNamingOnlyTheChapterOfAVerseAlreadyUp) {
  expect_events({
      {{{0, "remember isaiah fifty three five", false},
        {600, "remember isaiah fifty three five with his", false},
        {400, "remember if isaiah fifty three but what has stripes we are killed", true}},
       {"event scripture_detected Isaiah 53:5"}},
      {{{0, "remember isaiah fifty three five", false},
        {600, "remember isaiah fifty three five with his", false},
        {400, "remember isaiah fifty three five with his stripes and isaiah fifty four", true}},
       {"event scripture_detected Isaiah 53:5", "event scripture_detected Isaiah 54:1"}},
      // A chapter named on the way to a verse of it, in one final.
      {{{0, "ezra seven as hard as we read in ezra chapter seven verse ten to six a lot of the lord", true}},
       {"event scripture_detected Ezra 7:10"}},
      // Another chapter, or the chapter after its verse, is a reference of its own.
      {{{0, "psalm twenty three and psalm twenty four verse one the earth is the lord's", true}},
       {"event scripture_detected Psalms 23:1", "event scripture_detected Psalms 24:1"}},
      {{{0, "john chapter three verse sixteen and then all of john three tells it", true}},
       {"event scripture_detected John 3:16", "event scripture_detected John 3:1"}},
      // A bare number after the book, run on into the lead-in's words
      // ("Hosea's marriage"), before a chapter and verse of the book.
      {{{0, "hosea two marriages don't hosea chapter one verse two go take unto thee a wife", true}},
       {"event scripture_detected Hosea 1:2"}},
      // Said with "chapter", with the verse first, or with more said
      // before the book comes again, it stays.
      {{{0, "psalm twenty three is my favourite but psalm twenty four verse one is the earth", true}},
       {"event scripture_detected Psalms 23:1", "event scripture_detected Psalms 24:1"}},
      {{{0, "hosea chapter two tells of it and hosea chapter one verse two go take", true}},
       {"event scripture_detected Hosea 2:1", "event scripture_detected Hosea 1:2"}},
      {{{0, "hosea one verse two go take a wife and hosea three tells the rest", true}},
       {"event scripture_detected Hosea 1:2", "event scripture_detected Hosea 3:1"}},
  });
}

// A chapter an interim named without its verse waits for the final, however
// long the engine takes: the verse was said, heard as another word
// ("chapter five are seven"), and the final brings it.
TEST_F(ReplayTest, AChapterWithoutItsVerseIsLeftToTheFinal) {
  auto out = replay({{0, "as we read in 1 Peter chapter 5", false},
                     {4000, "as we read in 1 Peter chapter 5 verse 7 for he careth for you", true}});
  EXPECT_EQ(events_only(out), (std::vector<std::string>{"event scripture_detected 1 Peter 5:7"}))
      << ::testing::PrintToString(out);
}

// A whole verse and a sentence after it that happens to end on "chapter"
// goes up with the final, not with the next utterance.
TEST_F(ReplayTest, AVerseFollowedByASentenceEndingOnChapterIsNotHeld) {
  auto out = replay({{0, "of titus chapter two verse eleven the grace of god that and ovation chapter", true}}, 0);
  EXPECT_EQ(events_only(out), (std::vector<std::string>{"event scripture_detected Titus 2:11"}))
      << ::testing::PrintToString(out);
}

// An utterance that ends on "verse" or "chapter" before its number (the
// engine ended it at a breath) puts no guessed verse up: the next
// utterance's number completes it. Nothing after it leaves the chapter, as
// a chapter named alone would be.
TEST_F(ReplayTest, AnUtteranceEndingBeforeItsNumberWaitsForTheNext) {
  struct Case {
    const char* name;
    std::vector<Said> said;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"finals, the next one after the usual wait",
       {{0, "turn with me to romans chapter eight verse", true},
        {2000, "twenty eight and we know that all things work together", true}},
       {"event scripture_detected Romans 8:28"}},
      {"the number's interim first",
       {{0, "romans chapter eight verse", false},
        {400, "romans chapter eight verse", true},
        {900, "twenty eight and we know", false},
        {400, "twenty eight and we know that all things", true}},
       {"event scripture_detected Romans 8:28"}},
      {"verses and a range",
       {{0, "look at first corinthians thirteen verses", true},
        {1000, "four through seven charity suffereth long", true}},
       {"event scripture_detected 1 Corinthians 13:4-7"}},
      {"chapter before its number",
       {{0, "we are in romans eight and now chapter", true}, {1000, "nine verse one i say the truth", true}},
       {"event scripture_detected Romans 9:1"}},
      {"nothing follows", {{0, "turn with me to romans chapter eight verse", true}},
       {"event scripture_detected Romans 8:1"}},
      {"the next words go elsewhere",
       {{0, "turn with me to romans chapter eight verse", true}, {1000, "let us pray together", true}},
       {"event scripture_detected Romans 8:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock->advance_ms(10'000);  // a fresh window
    auto out = replay(c.said, 5000);
    EXPECT_EQ(events_only(out), c.shown) << ::testing::PrintToString(out);
  }
}

TEST_F(ReplayTest, AnInterimsHoldIsShownWhenTheEngineStaysQuiet) {
  auto out = replay({{0, "look at Hebrews 12:20", false}}, 5000);
  EXPECT_EQ(events_only(out), (std::vector<std::string>{"event scripture_detected Hebrews 12:20"}))
      << ::testing::PrintToString(out);
}

// An engine decoding behind the microphone cannot have sent the next word
// yet: the hold's limit grows by its backlog (to a bound), and the engine's
// next item settles the hold as it would without one.
TEST_F(ReplayTest, AnInterimsHoldWaitsOutTheEnginesBacklog) {
  struct Case {
    const char* name;
    int64_t backlog_ms;
    std::vector<Said> said;
    int64_t quiet_ms;                // after the last item: nothing may be shown yet
    std::vector<std::string> shown;  // what is up once the limit has surely passed
  };
  const Case cases[] = {
      {"no backlog: released on the clock", 0, {{0, "romans chapter eight verse twenty", false}}, 2900,
       {"event scripture_detected Romans 8:20"}},
      {"behind: the next word arrives late", 2500,
       {{0, "romans chapter eight verse twenty", false},
        {4500, "romans chapter eight verse twenty eight and we know", false},
        {400, "romans chapter eight verse twenty eight and we know that all things", true}},
       0, {"event scripture_detected Romans 8:28"}},
      {"behind and quiet: released once the longer limit passes", 2500,
       {{0, "romans chapter eight verse twenty", false}}, 5400, {"event scripture_detected Romans 8:20"}},
      {"far behind: the limit is bounded", 20000, {{0, "romans chapter eight verse twenty", false}}, 7900,
       {"event scripture_detected Romans 8:20"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock->advance_ms(10'000);  // a fresh window
    live().set_engine_backlog([b = c.backlog_ms] { return b; });
    auto out = replay(c.said, c.quiet_ms);
    auto shown = events_only(out);
    if (c.quiet_ms > 0) {
      EXPECT_TRUE(shown.empty()) << ::testing::PrintToString(out);
      out = replay({}, 500);
      shown = events_only(out);
    }
    EXPECT_EQ(shown, c.shown) << ::testing::PrintToString(out);
    replay({{0, "and we sing", true}});  // the utterance ends: its verses may be heard afresh
  }
}

// The on-device engine says the speaker stopped a whole decode before their
// final comes: a verse an interim held goes up on that, not on the final.
TEST_F(ReplayTest, APauseAfterAnInterimsVersePutsItUpBeforeTheFinal) {
  struct Case {
    const char* name;
    std::vector<Said> said;
    int64_t up_within_ms;            // after the last item
    std::vector<std::string> shown;  // by then, and still after the final
  };
  const Case cases[] = {
      {"quiet longer than the wait: up at the mark",
       {{0, "look at Hebrews 12:29", false}, {50, "", false, 1300}}, 50,
       {"event scripture_detected Hebrews 12:29"}},
      {"quiet shorter than the wait: up when the wait ends",
       {{0, "look at Hebrews 12:29", false}, {50, "", false, 450}}, 1200,
       {"event scripture_detected Hebrews 12:29"}},
      {"a chapter without its verse is still left to the final",
       {{0, "turn with me to Romans chapter 8", false}, {50, "", false, 1300}}, 1200, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock->advance_ms(10'000);
    auto out = replay(c.said, c.up_within_ms);
    EXPECT_EQ(events_only(out), c.shown) << ::testing::PrintToString(out);
    // The final the engine decodes next says the same: nothing more goes up.
    out = replay({{1000, c.said.front().text + ".", true}});
    if (!c.shown.empty()) EXPECT_EQ(events_only(out), std::vector<std::string>{}) << ::testing::PrintToString(out);
    replay({{0, "and we sing", true}});
  }
}

// A final that names a chapter alone, from an engine running behind: its
// verse, said next, comes seconds later, and only the verse goes up; with
// nothing after it the chapter goes up once the longer limit passes. An
// engine keeping up sends the next words at once: the usual wait.
TEST_F(ReplayTest, AChapterNamedAloneWaitsForItsVerseFromAnEngineBehind) {
  struct Case {
    const char* name;
    int64_t backlog_ms;
    std::vector<Said> said;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"behind: the verse comes late", 2500,
       {{0, "now look at romans chapter five", true}, {3000, "verse eight while we were yet sinners", true}},
       {"event scripture_detected Romans 5:8"}},
      {"behind, and nothing follows", 2500, {{0, "now look at romans chapter five", true}},
       {"event scripture_detected Romans 5:1"}},
      {"keeping up: the verse within the usual wait", 200,
       {{0, "now look at romans chapter five", true}, {600, "verse eight while we were yet sinners", true}},
       {"event scripture_detected Romans 5:8"}},
      // Whisper writes "verses" before a number as "versus".
      {"behind: the verses heard as versus", 2500,
       {{0, "The Love Chapter. First Corinthians 13", true},
        {3000, "versus 4 through 7, Charity Never Failing.", true}},
       {"event scripture_detected 1 Corinthians 13:4-7"}},
      {"keeping up: the verses heard as versus", 200,
       {{0, "The Love Chapter. First Corinthians 13", true},
        {600, "versus 4 through 7, Charity Never Failing.", true}},
       {"event scripture_detected 1 Corinthians 13:4-7"}},
      // Whisper: the final comes a decode after the pause, and the words
      // after it a decode after theirs, however little audio is waiting.
      {"an engine that marks pauses: the verse comes a decode later", 200,
       {{0, "The Love Chapter. First Corinthians 13", false},
        {50, "", false, 500},
        {1000, "The Love Chapter. First Corinthians 13", true},
        {3000, "versus 4 through 7, Charity Never Failing.", true}},
       {"event scripture_detected 1 Corinthians 13:4-7"}},
      // As heard in a room: the engine cut the sentence after "versus",
      // the first words of the session, no pause marked yet.
      {"the engine's own cut after versus", 200,
       {{0, "The Love Check,", false},
        {2280, "The Love Chapter, 1 Corinthians,", false},
        {5340, "The Love Chapter.", true},
        {10, "First Corinthians 13 versus", true},
        {820, "4 through 7, Charity,", false},
        {1080, "4 through 7, Charity Never Failing.", true}},
       {"event scripture_detected 1 Corinthians 13:4-7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock->advance_ms(10'000);  // a fresh window
    live().set_engine_backlog([b = c.backlog_ms] { return b; });
    live().engine_marks_pauses.store(false);
    auto out = replay(c.said, 9000);
    EXPECT_EQ(events_only(out), c.shown) << ::testing::PrintToString(out);
    replay({{0, "and we sing", true}});
  }
  live().set_engine_backlog(nullptr);
}

// An interim whose verse number was misheard ("verse 30, 3" for thirty
// three) but whose next words are another verse's ("seek ye first the
// kingdom of God"): the final reads them and mends it, and the wrong verse
// must not go up from the interim first.
TEST_F(ReplayTest, AnInterimFollowedByAnotherVersesWordsIsLeftToTheFinal) {
  auto out = replay({{0, "Love you, Chappell.", false},
                     {2210, "Now, in chapter 6 verse 33, we're", false},
                     {2730, "Matthew, chapter 6, verse 30, 3 reminds us to see He first the kingdom of the kingdom of", false},
                     {1690, "Matthew, chapter 6, verse 30, three reminds us to see He first the kingdom of God.", true}});
  EXPECT_EQ(events_only(out), std::vector<std::string>{"event scripture_detected Matthew 6:33"})
      << ::testing::PrintToString(out);
  // Words that are no other verse's leave the interim as eager as before.
  clock->advance_ms(10'000);
  out = replay({{0, "Matthew, chapter 6, verse 30, and now we pray for the week ahead", false}}, 200);
  EXPECT_EQ(events_only(out), std::vector<std::string>{"event scripture_detected Matthew 6:30"})
      << ::testing::PrintToString(out);
}

// A number after the verse that joins it to nothing ("verse 20, 17", "verses
// 5-3-11"), or one word looping after it: the recogniser has not settled the
// words yet. Its verse waits for the words after it, and what they settle
// goes up, not the guess.
TEST_F(ReplayTest, AVerseFollowedByNumbersThatJoinItToNothingIsLeftToTheWordsAfterIt) {
  expect_events({
      {{{0, "Genesis, Genesis, Genesis,", false},
        {2140, "Genesis chapter 15 verse 20, 17", false},
        {2340, "Genesis chapter 50 verse 20 says, He will be against me.", false},
        {2350, "Genesis chapter 50 verse 20 says, He thought evil against me, but God meant it unto good.", false},
        {1880, "Genesis chapter 50 verse 20 says, He thought evil against me, but God meant it unto good.", true}},
       {"event scripture_detected Genesis 50:20"}},
      {{{8000, "Our test is", false},
        {2520, "Our test this morning is Philippians chapter 2.", false},
        {2350, "Our test this morning is Philippians chapter 2 verses 5-3-11.", false},
        {2020, "Our test this morning is Philippians chapter 2 verses 5 through 11. Let this mind be in you.", false},
        {1930, "Our test this morning is Philippians chapter 2 verses 5 through 11, Let this mind be in you.", true}},
       {"event scripture_detected Philippians 2:5-11"}},
      {{{8000, "Genesis chapter 5, verse 5, Psalm, Psalm, Psalm,", false},
        {2500, "Genesis chapter 50 verse 20 says, you thought evil against me.", false},
        {1500, "Genesis chapter 50 verse 20 says, you thought evil against me.", true}},
       {"event scripture_detected Genesis 50:20"}},
  });
}

// An interim put the verse up; the engine then cut the sentence in two
// finals, the chapter in the first and the verse in the second. The joined
// finals name the verse that is already up: it is not sent again.
TEST_F(ReplayTest, AVerseAnInterimPutUpIsNotSentAgainWhenTheFinalsSplitIt) {
  expect_events({
      {{{0, "Gideon's story is told in Duchess chapter.", false},
        {2330, "Gideon's story is told in Judges chapter 6.", false},
        {2440, "Gideon's story is told in Judges chapter 6 verse 12 and it says the law is within the Almighty.", false},
        {2380, "Gideon's story is told in Judges chapter 6.", true},
        {30, "Verse 12 and it says the law is within the Almighty, Men of Valor.", true}},
       {"event scripture_detected Judges 6:12"}},
  });
}

// "verses" heard as "verse in" before a range, in a final no interim read.
TEST_F(ReplayTest, VersesHeardAsVerseInBeforeARange) {
  auto out = replay({{0, "The Lunch chapter, 1st Corinthians 13, verse in 4-7, Charit in Emma Phailus.", true}});
  EXPECT_EQ(events_only(out), std::vector<std::string>{"event scripture_detected 1 Corinthians 13:4-7"})
      << ::testing::PrintToString(out);
}

TEST_F(ReplayTest, OneImpossibleReferenceOneWarning) {
  // Each case: what was said just before (within the five-second window, or
  // nothing), then the final naming a verse that does not exist.
  struct Case {
    const char* before;
    const char* said;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"", "turn to John 3:40 now", {R"({"reference":"John 3:40","reason":"John 3 only has 36 verses","suggestion":"John 3:36"})"}},
      {"we are going to read", "turn to John 3:40 now",
       {R"({"reference":"John 3:40","reason":"John 3 only has 36 verses","suggestion":"John 3:36"})"}},
      {"let us see what", "Genesis 51:2 says",
       {R"({"reference":"Genesis 51:2","reason":"Genesis only has 50 chapters","suggestion":"Genesis 50:2"})"}},
      // Warned at its own final; the next words do not bring it back.
      {"turn to John 3:40 now", "and we read on together",
       {R"({"reference":"John 3:40","reason":"John 3 only has 36 verses","suggestion":"John 3:36"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    clock->advance_ms(10'000);  // a fresh window
    std::vector<Said> script;
    if (*c.before) script.push_back({0, c.before, true});
    script.push_back({500, c.said, true});
    auto out = replay(script);
    std::vector<std::string> warnings;
    for (const auto& l : out)
      if (l.starts_with("event invalid_reference ")) warnings.push_back(l.substr(24));
    EXPECT_EQ(warnings, c.warnings) << ::testing::PrintToString(out);
  }
}

TEST_F(ReplayTest, VersesSaidBeforeTheOneOnScreen) {
  auto out = replay({{0, "John 3:18 says", false}});
  EXPECT_EQ(out, std::vector<std::string>{"event scripture_detected John 3:18"});
  on_display("John", 3, 18);
  out = replay({{300, "John 3:16 and John 3:17 and John 3:18 says", true}});
  EXPECT_EQ(out, (std::vector<std::string>{
                     "scripture: said before a verse this utterance already put up; not shown after it",
                     "scripture: said before a verse this utterance already put up; not shown after it",
                     "scripture: final repeats this utterance's eager detection; not re-emitted",
                 }));
}

TEST_F(ReplayTest, AnnouncedRangeWithAutoDisplayOffIsQueued) {
  scripture_follow_mode(state, FollowMode::Smart, false);
  auto out = replay({{0, "let us read John 3:16-18 together", true}});
  EXPECT_EQ(out, (std::vector<std::string>{
                     "event scripture_detected John 3:16-18",
                     "scripture: John 3:16-18 queued; Auto Display is off, so it is not followed",
                     "event follow_passage John 3:16-18 following=false",
                 }));
}

TEST_F(ReplayTest, SmartModeReadsOnIntoTheNextVerse) {
  scripture_follow_mode(state, FollowMode::Smart, true);
  events->take();
  on_display("John", 3, 16);
  {
    auto v = display->verse();
    v->text = "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him "
              "should not perish, but have everlasting life.";
    display->shown = v;
  }
  auto out = replay({
      {0, "amen", true},
      {500, "for God so loved the world that he gave his only begotten son that whosoever believeth in him should not "
          "perish but have everlasting life",
       true},
      {500, "for God sent", true},
  });
  EXPECT_EQ(out, (std::vector<std::string>{
                     "event read_along_progress 1.0",
                     "event read_along_progress 0.0",
                     "scripture: the preacher read on into John 3:17",
                     "event scripture_detected John 3:17",
                 }));
}

TEST_F(ReplayTest, ManyWordsWithoutProgressLetThePassageGo) {
  scripture_follow_mode(state, FollowMode::Smart, true);
  start_following_passage(state, "John", 3, {16, 17, 18});
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "word ";
  std::vector<Said> script;
  for (int i = 0; i < 10; ++i) script.push_back({500, forty, true});
  auto out = replay(script);  // 400 words keep it
  EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](auto& l) { return l == "event follow_passage null"; }));
  out = replay({{500, "one", true}});
  EXPECT_EQ(out, (std::vector<std::string>{
                     "scripture: nothing of John 3:16-18 was up for a long while: no longer following it",
                     "event follow_passage null",
                 }));
}

TEST_F(ReplayTest, RunTogetherRangeOnAnInterimIsFollowedEarly) {
  scripture_follow_mode(state, FollowMode::Smart, true);
  auto out = replay({{0, "open to Mark 135 to 37 and", false}});
  EXPECT_EQ(out, (std::vector<std::string>{
                     "event scripture_detected Mark 1:35",
                     "scripture: range heard on an interim: Mark 1:35-37",
                     "scripture: following the announced passage Mark 1:35-37",
                     "event follow_passage Mark 1:35-37 following=true",
                 }));
  scripture_follow_mode(state, FollowMode::Smart, false);
  events->take();
  // With Auto Display off nothing is followed early.
  out = replay({{0, "so open to Mark 135 to 37 and", false}});
  EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("event follow_passage"); }))
      << ::testing::PrintToString(out);
}

TEST_F(ReplayTest, FeedSkipsOvertakenInterimsAndStaleItems) {
  live().set_events(std::make_shared<Tracer>(this));
  auto item = [&](std::string text, bool is_final, uint64_t epoch = 0) {
    TranscriptItem t;
    t.text = std::move(text);
    t.is_final = is_final;
    t.run_epoch = epoch;
    t.generation = live().session_generation.load();
    t.timestamp = static_cast<uint64_t>(clock->unix_ms());
    return t;
  };
  channel.send(item("amen amen", true));
  channel.send(item("and John 3:16 says", false));
  channel.send(item("and John 3:17 says", false));
  channel.send(item("and Romans 8:28 says", false, 1));  // another run: John 3:17 is not overtaken by it
  channel.send(item("and John 3:18 says", false, 1));
  TranscriptItem stale = item("and Jude 1:3 says", false, 1);
  stale.generation += 1;
  channel.send(stale);
  pump();
  std::vector<std::string> sent;
  for (const auto& l : trace)
    if (l.starts_with("event ")) sent.push_back(l);
  EXPECT_EQ(sent, (std::vector<std::string>{"event scripture_detected John 3:17",
                                            "event scripture_detected John 3:18"}));
}

TEST_F(ReplayTest, OldGenerationReleaseIsCarriedOutOnlyForThePendingFinal) {
  auto stored = hold_detection(state, "John:3:16", ref("John", 3, 16));
  live().session_generation = 5;
  channel.send(ReleaseRequest{stored->second, 4});
  pump();
  EXPECT_TRUE((*live().held.lock())->held);
  **live().pending_final.lock() = stored->second;
  channel.send(ReleaseRequest{stored->second, 4});
  pump();
  EXPECT_FALSE((*live().held.lock())->held);
  EXPECT_EQ(event_names(), std::vector<std::string>{"scripture_detected"});
}

TEST_F(ReplayTest, ProgressIsSentOnlyOnChangesOfAtLeastFourHundredths) {
  scripture_follow_mode(state, FollowMode::Always, true);
  on_display("John", 3, 16);
  std::string verse;
  for (int i = 1; i <= 100; ++i) verse += fmt::format("word{} ", i);
  {
    auto v = display->verse();
    v->text = verse;
    display->shown = v;
  }
  auto words = [](int n) {
    std::string t;
    for (int i = 1; i <= n; ++i) t += fmt::format("word{} ", i);
    return t;
  };
  auto out = replay({{0, "amen", true}, {200, words(50), false}, {200, words(53), false}, {200, words(54), false}});
  EXPECT_EQ(out, (std::vector<std::string>{"event read_along_progress 0.5", "event read_along_progress 0.54"}));
}

TEST_F(ReplayTest, APoisonedItemSkipsOnlyItsOwnStep) {
  try {
    auto g = live().shown_keys.lock();
    throw std::runtime_error("a holder panicked");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(live().shown_keys.lock());
  auto out = replay({{0, "and John 3:16 says", false}, {300, "and John 3:16 says that God so loved", true}});
  // Without the keys of the utterance the final cannot tell its repeat.
  EXPECT_EQ(out, (std::vector<std::string>{"event scripture_detected John 3:16", "event scripture_detected John 3:16"}));
}

}  // namespace
}  // namespace vantora::scripture
