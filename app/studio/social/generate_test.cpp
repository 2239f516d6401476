// Social export generation over a real transcriptions.db and the cloud
// service on loopback.
#include "app/studio/social/generate.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/base/base64.h"
#include "app/data_home/data_home.h"
#include "app/history/access.h"
#include "app/studio/social/caches.h"
#include "app/studio/social/test_fixture.h"

namespace vantora::studio {
namespace {

using records::Json;
using vantora::testing::CloudAnswer;

const std::string RENDER = "/api/v1/studio/render/verse-cards";
// The eight signature bytes and a little filler: enough to pass as a server's card, though no
// decoder could draw it.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR";

class SocialGenerate : public testing::StudioTest {
 protected:
  // UTC is set because a test expects the session's start, 10:00Z on March 9, to read as Sunday,
  // March 9; a zone eleven hours behind would give Saturday. tzset makes the C library take up the
  // new TZ.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    history::history_slot().forget();
    std::filesystem::create_directories(folder_ / "home");
    data_home::set_plain_data_folder(folder_ / "home");
    data_home::store_data_home(std::nullopt);
    // These values come back in the tests: the two hashtags lead a post's tags, and the church and
    // pastor names form the branding sent to the server.
    set_profile(Json{{"church_name", "Grace Church"}, {"pastor_name", "Pastor Lee"}, {"default_hashtags", "#Grace, #Hope"}});
  }
  void TearDown() override { history::history_slot().forget(); }

  // A session with segments and scripture rows (book, chapter, start, end or -1, translation).
  void session(const std::string& id, const std::vector<std::string>& segments,
               const std::vector<std::tuple<std::string, int, int, int, std::string>>& rows) {
    // The listing itself is not used; it runs first so that the database and its tables are there
    // for the INSERTs below.
    ASSERT_TRUE(history::history_list_sessions(std::nullopt, std::nullopt));
    std::string sql = "INSERT INTO sessions (id, title, started_at) VALUES ('" + id + "', 't', '2025-03-09T10:00:00Z');";
    for (const auto& s : segments) {
      // Each segment gets timestamp 0, so the order of the joined text cannot come from the times.
      sql += "INSERT INTO segments (session_id, text, timestamp) VALUES ('" + id + "', '" + s + "', 0);";
    }
    for (const auto& [book, ch, vs, ve, tr] : rows) {
      // A negative end is stored as NULL, which is not the same passage as an end equal to the
      // start. detected_at is 0 throughout, so "first seen" means the order of the rows given
      // here.
      sql += "INSERT INTO session_scriptures (session_id, book, chapter, verse_start, verse_end, translation, detected_at) "
             "VALUES ('" + id + "', '" + book + "', " + std::to_string(ch) + ", " + std::to_string(vs) + ", " +
             (ve < 0 ? std::string("NULL") : std::to_string(ve)) + ", '" + tr + "', 0);";
    }
    auto done = history::history_slot().with([&](history::HistoryDb& h) { return h.conn.execute_batch(sql); });
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(done) << done.error().message;
  }
  std::vector<Json> progress_;
  // The sink holds a pointer to the fixture and only appends, so a test that checks two runs
  // clears progress_ between them.
  ProgressSink sink() {
    return [this](const Json& p) { progress_.push_back(p); };
  }
};

TEST_F(SocialGenerate, CorrectJoinsSegments) {
  session("s1", {"In the beginning", "was the Word"}, {});
  EXPECT_EQ(social_export_correct("s1", sink()).value(), "In the beginning was the Word");
  EXPECT_EQ(records::write_json(Json(progress_)),
            R"([{"percent":10,"stage":"correcting"},{"percent":100,"stage":"done"}])");
  progress_.clear();
  auto missing = social_export_correct("nope", sink());
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_app_error(missing.error()), "not found: Session not found");
  // The opening report goes out before the missing session is noticed, and a failed run sends no
  // "done".
  EXPECT_EQ(progress_.size(), 1u);
}

// John 3:16 is named three times over two translations, so it overtakes Romans, which came first.
// Romans, Psalm and Acts are tied at one each and keep row order, which leaves Acts in fourth
// place, beyond the three kept.
TEST_F(SocialGenerate, OfflineCardsForTheMostNamedPassages) {
  session("s2", {"x"},
          {{"Romans", 8, 28, -1, "KJV"}, {"John", 3, 16, -1, "KJV"}, {"John", 3, 16, -1, "WEB"},
           {"Psalm", 23, 1, -1, "KJV"}, {"John", 3, 16, -1, "KJV"}, {"Acts", 2, 1, -1, "KJV"}});
  auto r = social_export_generate(state_, "s2", "Grace is a gift. Hope is alive.", sink());
  ASSERT_TRUE(r) << fmt_app_error(r.error());
  EXPECT_EQ((*r)["offline"], true);  // no route: the service answers 404
  const auto& images = (*r)["images"];
  ASSERT_EQ(images.size(), 3u);
  const std::vector<std::string> refs = {"John 3:16", "Romans 8:28", "Psalm 23:1"};
  const std::vector<std::string> styles = {"Midnight Indigo", "Sunset Ember", "Deep Emerald"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images[i]["reference"], refs[i]);
    EXPECT_EQ(images[i]["style"], styles[i]);
    EXPECT_EQ(images[i]["variation"], i);
    // "iVBOR" is how the PNG signature begins in Base64, so this shows that real image bytes were
    // drawn without pinning the whole picture.
    EXPECT_TRUE(images[i]["dataUrl"].get<std::string>().starts_with("data:image/png;base64,iVBOR"));
  }
  ASSERT_EQ((*r)["textPosts"].size(), 4u);
  EXPECT_EQ((*r)["textPosts"][0]["id"], "key-takeaways");
  const auto& tags = (*r)["textPosts"][0]["hashtags"];
  // The profile's tags come first; others may follow them, hence a lower bound and not an exact
  // count.
  ASSERT_GE(tags.size(), 2u);
  EXPECT_EQ(tags[0], "#Grace");
  EXPECT_EQ(tags[1], "#Hope");
  EXPECT_NE((*r)["textPosts"][0]["attribution"].get<std::string>().find("Sunday, March 9, 2025"), std::string::npos);
  EXPECT_EQ(records::write_json(Json(progress_)),
            R"([{"percent":20,"stage":"generating"},{"percent":50,"stage":"rendering-images"},{"percent":100,"stage":"done"}])");
  // The request named the passages in rank order, the first row's translation each.
  const Json sent = *records::parse_json(cloud_.requests_to(RENDER).at(0).body);
  EXPECT_EQ(sent["verses"][0]["reference"], "John 3:16");
  EXPECT_EQ(sent["verses"][0]["translation"], "KJV");
  EXPECT_TRUE(sent["verses"][0]["text"].get<std::string>().starts_with("For God so loved the world")) << sent;
  // Acts, named once after three others, is the fourth passage: not sent.
  EXPECT_EQ(sent["verses"].size(), 3u);
  // An offline result is cached just as a server's is, so the saving commands can use it.
  EXPECT_EQ(cached_images("s2").size(), 3u);
  EXPECT_EQ(cached_posts("s2").size(), 4u);
}

// The three rows differ only in the verse end: 18, 16 and none. Each counts as a passage of its
// own, named once, so all three are sent in row order.
TEST_F(SocialGenerate, ServerImagesAndTheirFaults) {
  session("s3", {"x"}, {{"John", 3, 16, 18, "KJV"}, {"John", 3, 16, 16, "KJV"}, {"John", 3, 16, -1, "KJV"}});
  const std::string png64 = base::base64_encode(PNG);
  // Neither 2.5 nor -1 is a whole number from zero up, so both variations are read as 0; 2.5 is
  // not cut down to 2. The second image also lacks a reference and a style, yet is kept.
  cloud_.on("POST", RENDER,
            CloudAnswer::json(200, R"({"images":[{"reference":"A","variation":2.5,"style":"S","png":")" + png64 +
                                       R"("},{"variation":-1,"png":")" + png64 + R"("}]})"));
  // A null sink is allowed: the run goes through without reporting progress.
  auto r = social_export_generate(state_, "s3", "Text.", nullptr);
  ASSERT_TRUE(r) << fmt_app_error(r.error());
  EXPECT_EQ((*r)["offline"], false);
  EXPECT_EQ((*r)["images"][0], (Json{{"dataUrl", "data:image/png;base64," + png64}, {"reference", "A"}, {"style", "S"}, {"variation", 0}}));
  EXPECT_EQ((*r)["images"][1]["variation"], 0);
  EXPECT_EQ((*r)["images"].size(), 2u);
  const Json sent = *records::parse_json(cloud_.requests_to(RENDER).back().body);
  ASSERT_EQ(sent["verses"].size(), 3u);  // absent and equal verse ends are two passages
  EXPECT_EQ(sent["verses"][0]["reference"], "John 3:16-18");
  // An end equal to the start is not written as a range, so two separate passages share one
  // reference text.
  EXPECT_EQ(sent["verses"][1]["reference"], "John 3:16");
  EXPECT_EQ(sent["verses"][2]["reference"], "John 3:16");
  EXPECT_EQ(sent["branding"], (Json{{"churchName", "Grace Church"}, {"pastor", "Pastor Lee"}}));

  // A card that is not a PNG (an empty one, junk) fails as post cards do.
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"images":[{"png":"QQ"}]})", "bad base64 from export server: Invalid padding"},
           {R"({"images":[{"reference":"A","png":""}]})", "export server returned no png"},
           {R"({"images":["junk"]})", "export server returned no png"},
           {R"({"images":[{"png":"aGVsbG8="}]})", "export server returned no png"}}) {
    cloud_.on("POST", RENDER, CloudAnswer::json(200, body));
    auto bad = social_export_generate(state_, "s3", "Text.", nullptr);
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(fmt_app_error(bad.error()), error);
  }
  // The two images are those of the first, successful call; the failed calls did not touch the
  // cache.
  EXPECT_EQ(cached_images("s3").size(), 2u);  // the last good generation stays

  // A server that answers without images: no cards, the text posts kept.
  for (const char* body : {R"({"images":[]})", R"({"other":1})"}) {
    // An empty list and a missing one are treated alike. Unlike post cards, where this is an
    // error, the result still succeeds, and "offline" stays false because the server did answer.
    cloud_.on("POST", RENDER, CloudAnswer::json(200, body));
    auto none = social_export_generate(state_, "s3", "Text.", nullptr);
    ASSERT_TRUE(none) << body << ": " << fmt_app_error(none.error());
    EXPECT_EQ((*none)["images"], Json::array());
    EXPECT_EQ((*none)["offline"], false);
    EXPECT_FALSE((*none)["textPosts"].empty());
  }
}

// With nothing to draw the server is not asked, so "offline" is false even though no route is set
// up and a request would have failed.
TEST_F(SocialGenerate, NoPassagesNoRequest) {
  session("s4", {"x"}, {});
  auto r = social_export_generate(state_, "s4", "Text.", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["images"], Json::array());
  EXPECT_EQ((*r)["offline"], false);
  EXPECT_EQ(cloud_.count(RENDER), 0u);
  auto missing = social_export_generate(state_, "none", "Text.", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_app_error(missing.error()), "not found: Session not found");
}

TEST(SocialHashtags, SplitAtCommasAndSpaces) {
  EXPECT_EQ(split_default_hashtags("#Grace, #Hope"), (std::vector<std::string>{"#Grace", "#Hope"}));
  EXPECT_EQ(split_default_hashtags(""), (std::vector<std::string>{"#SundaySermon"}));
  // Separators alone give no tags at all, and the default tag does not step in.
  EXPECT_EQ(split_default_hashtags(" ,, "), std::vector<std::string>{});
  // A tab is not a separator and stays inside the tag.
  EXPECT_EQ(split_default_hashtags("a\tb"), (std::vector<std::string>{"a\tb"}));
}

}  // namespace
}  // namespace vantora::studio
