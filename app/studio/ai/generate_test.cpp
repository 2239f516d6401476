// The generation request body from the page's request and the church
// profile, and the exchange with the cloud service on loopback.
#include "app/studio/ai/generate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/test_folder.h"
#include "app/state/app_state.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace vantora::studio {
namespace {

using records::Json;
using vantora::testing::CloudAnswer;

const std::string PATH = "/api/v1/ai/generate";

// Dereferences the parse result without checking it, so pass only literals that are valid JSON.
Json parse(const char* text) { return *records::parse_json(text); }

// The rows show where values fall back and where they stay. A missing type becomes summary, but an
// empty one is kept. An empty pastor in the request gives way to the profile's, while a filled
// church wins over it. A null sessionText or platform false is sent on, but a null tone is
// dropped.
TEST(StudioRequestBody, FromRequestAndProfile) {
  settings::ChurchProfile p;
  p.church_name = "Grace";
  p.pastor_name = "Lee";
  p.social_twitter = "@grace";
  p.default_hashtags = "";
  p.devotional_own = true;
  // The outer spaces are there to be trimmed: the devotional row expects "My template".
  p.devotional_template = "  My template  ";
  const std::string ten = "2025-06-06";
  struct Case {
    const char* name;
    Json request;
    std::optional<std::string> override_type;
    std::string body;
  } cases[] = {
      {"empty request", Json::object(), std::nullopt,
       R"({"metadata":{"church":"Grace","pastor":"Lee","socialHandles":"X: @grace"},"scriptures":[],"sessionText":"","type":"summary"})"},
      {"not an object", Json(3), std::nullopt,
       R"({"metadata":{"church":"Grace","pastor":"Lee","socialHandles":"X: @grace"},"scriptures":[],"sessionText":"","type":"summary"})"},
      {"devotional", parse(R"({"type":"devotional","devotionalDates":[],"sessionText":null,"platform":false,"tone":null,
                               "metadata":{"pastor":"","church":"Hope","date":"June"}})"),
       std::nullopt,
       R"({"devotionalDates":[],"devotionalTemplate":"My template","metadata":{"church":"Hope","date":"June","pastor":"Lee",)"
       R"("socialHandles":"X: @grace"},"platform":false,"scriptures":[],"sessionText":null,"type":"devotional"})"},
      {"refine drops the devotional parts",
       parse(R"({"type":"devotional","devotionalDates":[],"currentContent":"old","instruction":"shorter"})"), "refine",
       R"({"currentContent":"old","instruction":"shorter","metadata":{"church":"Grace","pastor":"Lee","socialHandles":"X: @grace"},)"
       R"("scriptures":[],"sessionText":"","type":"refine"})"},
      {"empty type stays", parse(R"({"type":"","scriptures":[{"book":"John","chapter":3,"verse_start":16,"verse_end":null,
                                     "translation":null,"text":"For God"},7]})"),
       std::nullopt,
       R"({"metadata":{"church":"Grace","pastor":"Lee","socialHandles":"X: @grace"},)"
       R"("scriptures":[{"book":"John","chapter":3,"translation":null,"verse_start":16},{}],"sessionText":"","type":""})"},
  };
  // Comparing the written text rather than single members also pins the member order and catches
  // any extra member, such as a scripture's text, which must not reach the body.
  for (const auto& c : cases) {
    EXPECT_EQ(records::write_json(studio_request_body(p, c.request, c.override_type)), c.body) << c.name;
  }
  // Dates: at most seven, each exactly ten bytes.
  Json eight = Json::array();
  // Each entry has a valid length, so only the count of eight can make this list fail.
  for (int i = 0; i < 8; ++i) eight.push_back(ten);
  // Each list breaks one rule: eight entries, a nine-byte string, a number. One bad entry drops
  // the whole list, even when a good date stands beside it.
  for (const Json& dates : {eight, Json::array({ten, "2025-6-6x"}), Json::array({ten, 5})}) {
    const Json body = studio_request_body(p, Json{{"type", "devotional"}, {"devotionalDates", dates}}, std::nullopt);
    EXPECT_FALSE(body.contains("devotionalDates")) << dates;
  }
  // The template text is still set here, so its absence from the body comes from the switch alone.
  p.devotional_own = false;
  EXPECT_FALSE(studio_request_body(p, Json{{"type", "devotional"}}, std::nullopt).contains("devotionalTemplate"));
}

// The limit counts UTF-16 units, not bytes or characters, and a character needing two units is
// taken whole or not at all.
TEST(StudioRequestBody, TemplateCutByUtf16Units) {
  settings::ChurchProfile p;
  p.devotional_own = true;
  p.devotional_template = std::string(9000, 'a');
  auto cut = [&] {
    // Captures the profile by reference and builds a new body on each call, so it sees the
    // template assigned just before. The string is copied out before the temporary body is
    // destroyed.
    return studio_request_body(p, Json{{"type", "devotional"}}, std::nullopt)["devotionalTemplate"].get<std::string>();
  };
  EXPECT_EQ(cut(), std::string(8000, 'a'));
  // 7999 letters and a character outside the BMP (two units): it would make 8001.
  p.devotional_template = std::string(7999, 'a') + "\U0001F600" + "b";
  // The cut is a plain prefix: it stops at the character that does not fit, although the "b" after
  // it would have made exactly 8000.
  EXPECT_EQ(cut(), std::string(7999, 'a'));
  // 7998 letters plus two units fill the 8000 exactly, so the pair stays and only the "b" is lost.
  p.devotional_template = std::string(7998, 'a') + "\U0001F600" + "b";
  EXPECT_EQ(cut(), std::string(7998, 'a') + "\U0001F600");
}

// Joins a temporary data folder, an app state and a loopback server. Members are destroyed in
// reverse order, so the server goes first and the folder outlives the state that points to it.
class StudioGenerate : public ::testing::Test {
 protected:
  StudioGenerate() {
    **state_.data_dir.lock() = folder_.path();
    // The unnamed stream is closed at the end of the statement, so the file is complete before a
    // test sends its first request.
    std::ofstream(folder_ / ".env") << "VANTORA_API_URL=" << cloud_.base_url() << "\n";
    std::ofstream(folder_ / "settings.json") << R"({"church_profile":{"church_name":"Grace"}})";
  }
  // Clears the events first, so each check sees those of the latest run only. The fixed 1234 is
  // the time expected whenever the answer has no usable one.
  Result<Json> run(const Json& request) {
    events_.clear();
    return studio_generate_request(state_, request, std::nullopt, [this](const Json& e) { events_.push_back(e); }, 1234);
  }
  vantora::testing::TempFolder folder_{"studio-ai"};
  state::AppState state_;
  vantora::testing::FakeCloud cloud_;
  std::vector<Json> events_;
};

TEST_F(StudioGenerate, AnswersEventsAndFailures) {
  // The extra member "x" must not appear in the result.
  cloud_.on("POST", PATH, CloudAnswer::json(200, R"({"content":"Hello","type":"post","generatedAt":99,"x":1})"));
  auto r = run(Json{{"type", "post"}});
  ASSERT_TRUE(r) << fmt_app_error(r.error());
  EXPECT_EQ(records::write_json(*r), R"({"content":"Hello","generatedAt":99,"type":"post"})");
  EXPECT_EQ(records::write_json(Json(events_)),
            R"([{"stage":"generating","type":"stage"},{"token":"Hello","type":"token"},{"stage":"done","type":"stage"}])");
  // The size check must stop the test on failure, since sent[0] is read next.
  const auto sent = cloud_.requests_to(PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"metadata":{"church":"Grace","hashtags":"#SundaySermon"},"scriptures":[],"sessionText":"","type":"post"})");

  // Empty content sends no token event, and 2.5 is not a whole number, so the time falls back to
  // 1234.
  cloud_.on("POST", PATH, CloudAnswer::json(200, R"({"content":"","generatedAt":2.5})"));
  r = run(Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(records::write_json(*r), R"({"content":"","generatedAt":1234,"type":"summary"})");
  EXPECT_EQ(events_.size(), 2u);  // generating, done

  // A negative whole number still counts as a time. Missing content becomes empty text, and the
  // numeric type is replaced by summary.
  cloud_.on("POST", PATH, CloudAnswer::json(200, R"({"generatedAt":-5,"type":7})"));
  EXPECT_EQ(records::write_json(run(Json::object()).value()), R"({"content":"","generatedAt":-5,"type":"summary"})");

  // An error member in a JSON answer supplies the message; for the HTML answer the status code
  // does.
  for (const auto& [answer, error] : std::vector<std::pair<CloudAnswer, std::string>>{
           {CloudAnswer::json(500, R"({"error":"model busy"})"), "network error: model busy"},
           {CloudAnswer::text(502, "text/html", "<html>bad gateway</html>"), "network error: Server returned 502"}}) {
    cloud_.on("POST", PATH, answer);
    auto bad = run(Json::object());
    ASSERT_FALSE(bad);
    EXPECT_EQ(fmt_app_error(bad.error()), error);
    // Only the first stage event went out: a failed request never reports "done".
    EXPECT_EQ(events_.size(), 1u);
  }
}

}  // namespace
}  // namespace vantora::studio
