// The scripture commands through the command interface, on the shipped Bible.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/commands/dispatcher.h"
#include "app/records/json.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/live_state.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

class ScriptureCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    **state.resource_dir.lock() = std::filesystem::path(VANTORA_BINARY_DIR);
    clock = std::make_shared<base::ManualClock>(50'000);
    scripture::live_state(state).set_clock(clock);
  }
  Answer call(std::string name, const char* body) {
    InvokeRequest r;
    r.command = std::move(name);
    r.body = *records::parse_json(body);
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> got;
    EXPECT_TRUE(dispatcher.invoke_handler(Invocation{std::move(r), Responder([&](Answer a) {
                                                       std::lock_guard<std::mutex> l(m);
                                                       got = std::move(a);
                                                       cv.notify_all();
                                                     })}));
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return got.has_value(); });
    return *got;
  }
  void blocked_after_heard(uint64_t heard) {
    auto g = scripture::live_state(state).navigation_words.lock();
    (*g)->heard_words = heard;
    (*g)->blocked_words = 0;

  }
  uint64_t blocked() { return (*scripture::live_state(state).navigation_words.lock())->blocked_words; }
  scripture::ScriptureEngine engine() { return **state.sub_state<scripture::ScriptureEngine>().lock(); }

  state::AppState state;
  std::shared_ptr<base::ManualClock> clock;
  WorkerPool pool{2};
  Dispatcher dispatcher{Services{nullptr, &state}, pool};
};

constexpr const char* JOHN_3_16 =
    R"({"verse":{"id":"v1","reference":{"book":"John","chapter":3,"verseStart":16,"confidence":1,"raw":"John 3:16",)"
    R"("invalidChapter":false,"isFuzzyMatch":false,"isRelative":false},"text":"For God","translation":"KJV",)"
    R"("timestamp":1}%s})";

std::string confirm_body(const char* extra) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, JOHN_3_16, extra);
  return buf;
}

TEST_F(ScriptureCommandsTest, ConfirmCountsAsManualUnlessByIsExactlyAuto) {
  struct Case {
    const char* extra;
    bool manual;
  };
  const Case cases[] = {{R"(,"by":"auto")", false}, {R"(,"by":"Auto")", true}, {"", true}};
  for (const auto& c : cases) {
    (*state.sub_state<scripture::ScriptureEngine>().lock())->last_book.reset();
    blocked_after_heard(7);
    auto a = call("scripture_confirm", confirm_body(c.extra).c_str());
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(blocked(), c.manual ? 7u : 0u) << c.extra;
    EXPECT_EQ(engine().last_book, "John");
    EXPECT_EQ(engine().last_verse, 16);
  }
  // The same position again is no manual change.
  blocked_after_heard(9);
  EXPECT_TRUE(call("scripture_confirm", confirm_body("").c_str()).ok);
  EXPECT_EQ(blocked(), 0u);
}

TEST_F(ScriptureCommandsTest, HoldIsCappedReleasedAndRefusedWhenNegative) {
  auto& live = scripture::live_state(state);
  EXPECT_TRUE(call("scripture_hold", R"({"ms":60000})").ok);
  EXPECT_EQ(live.hold_until_ms.load(), 50'000 + 15'000);
  auto bad = call("scripture_hold", R"({"ms":-1})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(live.hold_until_ms.load(), 65'000);
  EXPECT_TRUE(call("scripture_hold", R"({"ms":0})").ok);
  EXPECT_EQ(live.hold_until_ms.load(), 0);
}

TEST_F(ScriptureCommandsTest, LookupPastTheChapterEndAnswersOneInvalidEntry) {
  auto a = call("scripture_lookup", R"({"query":"John 3:40","translation":"KJV"})");
  ASSERT_TRUE(a.ok) << a.json;
  auto j = records::Json::parse(a.json);
  EXPECT_TRUE(j["verse"].is_null());
  ASSERT_EQ(j["invalid"].size(), 1u);
  EXPECT_EQ(j["invalid"][0]["reason"], "John 3 only has 36 verses");
  a = call("scripture_lookup", R"({"query":"Romans 8:28","translation":"KJV"})");
  j = records::Json::parse(a.json);
  EXPECT_EQ(j["verse"]["reference"]["verseStart"], 28);
  EXPECT_TRUE(j["invalid"].empty());
  EXPECT_FALSE(engine().last_book);  // the live engine is left alone
}

// What a typed query answers: every reference it names, each as
// "Book C:V[-W]", and the invalid entries' reasons.
TEST_F(ScriptureCommandsTest, TypedLookupsAnswerWhatTheOperatorTyped) {
  struct Case {
    const char* query;
    std::vector<std::string> verses;
    std::vector<std::string> invalid;
  };
  const std::vector<Case> cases = {
      // Books named by their first letters.
      {"Joh 3:16", {"John 3:16"}, {}},
      {"Philip 4:13", {"Philippians 4:13"}, {}},
      {"Revel 3:20", {"Revelation of John 3:20"}, {}},
      {"Deu 6:4", {"Deuteronomy 6:4"}, {}},
      {"Song 2:4", {"Song of Solomon 2:4"}, {}},
      {"1 Cori 13:4", {"1 Corinthians 13:4"}, {}},
      // A book alone is its first chapter.
      {"Genesis", {"Genesis 1:1"}, {}},
      {"Ecclesi", {"Ecclesiastes 1:1"}, {}},
      // A range across chapters is a part a chapter, never 3:16 to verse 4.
      {"John 3:16-4:2", {"John 3:16-36", "John 4:1-2"}, {}},
      {"John 3:16-9:2", {}, {"a range over more than 3 chapters is not put up at once"}},
      {"John 4:2-3:16", {}, {"the range ends before it begins"}},
      // An end past the chapter stops at its last verse.
      {"John 3:16-40", {"John 3:16-36"}, {}},
      // Several references answer all of them.
      {"John 3:16, 18", {"John 3:16", "John 3:18"}, {}},
      {"rom 8:28-30,35", {"Romans 8:28-30", "Romans 8:35"}, {}},
      {"Ps 23, 24", {"Psalms 23:1", "Psalms 24:1"}, {}},
      {"John 3:16; Rom 5:8", {"John 3:16", "Romans 5:8"}, {}},
      {"John 3:16, Rom 5:8", {"John 3:16", "Romans 5:8"}, {}},
      {"John 3:40, Rom 5:8", {"Romans 5:8"}, {"John 3 only has 36 verses"}},
      // Prefixes are for typing; two letters name no book.
      {"Jo 3:16", {}, {}},
  };
  for (const auto& c : cases) {
    auto a = call("scripture_lookup", (std::string(R"({"query":")") + c.query + R"(","translation":"KJV"})").c_str());
    ASSERT_TRUE(a.ok) << a.json;
    auto j = records::Json::parse(a.json);
    std::vector<std::string> verses, invalid;
    for (const auto& v : j["verses"]) {
      const auto& r = v["reference"];
      std::string label = r["book"].get<std::string>() + " " + std::to_string(r["chapter"].get<int>()) + ":" +
                          std::to_string(r["verseStart"].get<int>());
      if (r.contains("verseEnd") && r["verseEnd"] != r["verseStart"])
        label += "-" + std::to_string(r["verseEnd"].get<int>());
      verses.push_back(label);
      EXPECT_EQ(v.value("rangeVerses", records::Json::array()).size(),
                r.contains("verseEnd") ? size_t(r["verseEnd"].get<int>() - r["verseStart"].get<int>() + 1) : 0u)
          << c.query;
    }
    for (const auto& i : j["invalid"]) invalid.push_back(i["reason"].get<std::string>());
    EXPECT_EQ(verses, c.verses) << c.query;
    EXPECT_EQ(invalid, c.invalid) << c.query;
    if (!verses.empty()) EXPECT_EQ(j["verse"], j["verses"][0]) << c.query;
    else EXPECT_TRUE(j["verse"].is_null()) << c.query;
  }
  EXPECT_FALSE(engine().last_book);  // the live engine is left alone
}

TEST_F(ScriptureCommandsTest, SetAndResetContext) {
  ASSERT_TRUE(call("scripture_set_context", confirm_body("").c_str()).ok);
  EXPECT_EQ(engine().last_book, "John");
  ASSERT_TRUE(call("scripture_reset_context", "{}").ok);
  EXPECT_FALSE(engine().last_book);
  EXPECT_EQ(engine().last_chapter, 3);
  EXPECT_EQ(engine().last_verse, 16);
}

TEST_F(ScriptureCommandsTest, TranslationChangeReachesEngineAndFollowModeTextIsRead) {
  ASSERT_TRUE(call("translation_change", R"({"translation":"WEB"})").ok);
  EXPECT_EQ(engine().translation, "WEB");
  ASSERT_TRUE(call("scripture_follow_mode", R"({"mode":" SMART ","autoDisplay":true})").ok);
  EXPECT_EQ(scripture::live_state(state).mode(), scripture::FollowMode::Smart);
  EXPECT_FALSE(call("scripture_follow_passage", R"({"book":"John","chapter":3.0,"verses":[]})").ok);
}

TEST_F(ScriptureCommandsTest, TranslationChangeTakesOnlyATranslationTheProgramHas) {
  for (const char* body : {R"({"translation":""})", R"({"translation":"XYZ"})"}) {
    auto a = call("translation_change", body);
    EXPECT_FALSE(a.ok) << body;
    EXPECT_TRUE(a.json.starts_with(R"("invalid input: no translation string )")) << a.json;
  }
  EXPECT_EQ(call("translation_change", R"({"translation":"\u0000"})").json,
            R"("invalid input: `translation` holds a NUL character, which no path, name or text may contain; nothing was done.")");
  EXPECT_EQ(engine().translation, "KJV");
  EXPECT_TRUE(call("translation_change", R"({"translation":"WEB"})").ok);
}

}  // namespace
}  // namespace vantora::commands
