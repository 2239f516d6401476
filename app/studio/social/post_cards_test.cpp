#include "app/studio/social/post_cards.h"

#include <gtest/gtest.h>


#include "app/base/base64.h"
#include "app/studio/cards/markup.h"
#include "app/studio/cards/test_png.h"
#include "app/studio/social/caches.h"
#include "app/studio/social/church.h"
#include "app/studio/social/test_fixture.h"

namespace vantora::studio {
namespace {

namespace fs = std::filesystem;
using records::Json;
using testing::read_bytes;
using vantora::testing::CloudAnswer;

const std::string RENDER = "/api/v1/studio/render/post-cards";
// Passes the signature check but cannot be drawn, so tests that expect an offline card parse the
// picture instead of comparing with this.
const std::string TINY_PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR";


// One full post, one without a title and one that is not an object: the shapes the reader must
// fill with defaults, each still giving a card.
std::vector<Json> three_posts() {
  return {Json{{"title", "Key Takeaways"}, {"content", "Grace is a gift"}},
          Json{{"content", "No title here"}}, Json("not an object")};
}

class PostCards : public testing::StudioTest {
 protected:
  // The name is seen twice: in the branding sent to the server and as the footer of offline cards.
  void SetUp() override { set_profile(Json{{"church_name", "Grace Church"}}); }
  // The accent pill colour of a card (the themes' accents differ).
  static studio::testing::Pixel pill(const std::string& png) { return studio::testing::Png(png).at(85, 112); }
};

TEST_F(PostCards, ServerDownDrawsOfflineCardsCyclingThemes) {
  // No route: the service answers 404, which counts as a failed render.
  auto cards = render_post_cards(state_, three_posts());
  ASSERT_TRUE(cards) << fmt_app_error(cards.error());
  ASSERT_EQ(cards->size(), 3u);
  EXPECT_EQ((*cards)[0].title, "Key Takeaways");
  EXPECT_EQ((*cards)[1].title, "Post");
  EXPECT_EQ((*cards)[2].title, "Post");
  const std::vector<std::string_view> accents = {"#818cf8", "#fcd34d", "#2dd4bf"};  // Indigo, Ember, Emerald
  for (size_t i = 0; i < 3; ++i) {
    studio::testing::Png p((*cards)[i].png);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.width(), 1080);
    const std::string a(accents[i]);
    // Two hex digits per channel: "#818cf8" gives 129, 140, 248, with full opacity added.
    const studio::testing::Pixel want{std::stoi(a.substr(1, 2), nullptr, 16), std::stoi(a.substr(3, 2), nullptr, 16),
                                      std::stoi(a.substr(5, 2), nullptr, 16), 255};
    // Compared with some leeway, as a drawn pixel need not match the theme's colour exactly.
    EXPECT_TRUE(studio::testing::Png::close(pill((*cards)[i].png), want, 8)) << i;
  }
  // The same card the template draws: label "POST" for a post without title.
  EXPECT_EQ((*cards)[1].png, post_card_svg("Post", "No title here", "Grace Church", 1).value());
  // The request carried the posts with their defaults and the church card.
  const auto sent = cloud_.requests_to(RENDER);
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, so key order matters too. The value that was not an object is sent
  // as an empty "Post" and not dropped, and the branding has no pastor because the profile names
  // none.
  EXPECT_EQ(sent[0].body,
            R"({"branding":{"churchName":"Grace Church"},"posts":[{"content":"Grace is a gift","title":"Key Takeaways"},)"
            R"({"content":"No title here","title":"Post"},{"content":"","title":"Post"}]})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The fallback is traced for developers only.
  ASSERT_EQ(traces().size(), 1u);
  // Only the beginning is compared, which leaves the wording of the network error itself open.
  EXPECT_TRUE(traces()[0].starts_with(
      "warn: studio export: server render failed for post cards, using offline renderer: network error: "))
      << traces()[0];
}

// The post was called "one", yet the cards carry the server's own titles, or "Post" where it gave
// none. Two cards for one post are both taken.
TEST_F(PostCards, ServerCardsAreTakenAsTheyCome) {
  cloud_.on("POST", RENDER,
            CloudAnswer::json(200, records::write_json(Json{
                                       {"cards", Json::array({Json{{"title", "A"}, {"png", base::base64_encode(TINY_PNG)}},
                                                              Json{{"png", base::base64_encode(TINY_PNG)}}})}})));
  auto cards = render_post_cards(state_, {Json{{"title", "one"}}});
  ASSERT_TRUE(cards) << fmt_app_error(cards.error());
  EXPECT_EQ(*cards, (std::vector<PostCardImage>{{"A", TINY_PNG}, {"Post", TINY_PNG}}));
  // No trace means the offline renderer was not used.
  EXPECT_TRUE(traces().empty());
}

TEST_F(PostCards, UnusableServerAnswersFailWithoutFallingBack) {
  // The cases run through the checks in order: no cards, a card without picture data, "aGk=" which
  // decodes to "hi" and so is no PNG, then two decoding faults. In the last one, symbol 42 is the
  // "*" at offset 1.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"cards":[]})", "export server returned no cards"},
      {R"({"other":1})", "export server returned no cards"},
      {R"({"cards":[{"title":"A"}]})", "export server returned no png"},
      {R"({"cards":[{"png":"aGk="}]})", "export server returned no png"},
      {R"({"cards":[{"png":"YQ="}]})", "bad base64 from export server: Invalid padding"},
      {R"({"cards":[{"png":"A*AA"}]})", "bad base64 from export server: Invalid symbol 42, offset 1."},
  };
  for (const auto& c : cases) {
    // Setting the route again replaces the earlier answer, so each case meets its own body.
    cloud_.on("POST", RENDER, CloudAnswer::json(200, c.body));
    auto cards = render_post_cards(state_, {Json{{"title", "one"}}});
    ASSERT_FALSE(cards) << c.body;
    EXPECT_EQ(fmt_app_error(cards.error()), c.error) << c.body;
  }
  // The proof that none of these answers led to the offline renderer: it would have left a
  // warning.
  EXPECT_TRUE(traces().empty());
  // No posts and no cards is simply nothing.
  cloud_.on("POST", RENDER, CloudAnswer::json(200, R"({"cards":[]})"));
  // The same empty list was an error above; it is accepted here because no posts were sent.
  EXPECT_EQ(render_post_cards(state_, {}).value(), std::vector<PostCardImage>{});
}

// A refusal and a 200 whose body is not JSON both count as a failed request, not as an unusable
// answer, so each is drawn offline and traced once.
TEST_F(PostCards, RefusalsAndBrokenBodiesFallBack) {
  for (auto answer : {CloudAnswer::json(503, R"({"error":"busy"})"), CloudAnswer::text(200, "text/html", "<html>")}) {
    cloud_.on("POST", RENDER, answer);
    auto cards = render_post_cards(state_, {Json{{"title", "one"}}});
    ASSERT_TRUE(cards);
    ASSERT_EQ(cards->size(), 1u);
    EXPECT_TRUE(studio::testing::Png((*cards)[0].png).ok());
  }
  ASSERT_EQ(traces().size(), 2u);
  // The text after "network error: " comes from the "error" member of the 503 body.
  EXPECT_EQ(traces()[0], "warn: studio export: server render failed for post cards, using offline renderer: "
                         "network error: busy");
}

// The server is set to return two cards while three posts are sent; both commands follow the
// cards, so two entries come back.
TEST_F(PostCards, AnswersAndExportFiles) {
  cloud_.on("POST", RENDER,
            CloudAnswer::json(200, records::write_json(Json{
                                       {"cards", Json::array({Json{{"title", "Key Takeaways"},
                                                                   {"png", base::base64_encode(TINY_PNG)}},
                                                              Json{{"title", "Grace & Truth"},
                                                                   {"png", base::base64_encode(TINY_PNG)}}})}})));
  auto answer = social_export_post_cards(state_, three_posts());
  ASSERT_TRUE(answer);
  EXPECT_EQ(records::write_json(*answer), R"([{"dataUrl":"data:image/png;base64,)" + base::base64_encode(TINY_PNG) +
                                              R"(","title":"Key Takeaways"},{"dataUrl":"data:image/png;base64,)" +
                                              base::base64_encode(TINY_PNG) + R"(","title":"Grace & Truth"}])");
  // The time is passed in and not read from a clock, which makes the file names below predictable.
  auto saved = social_export_post_images(state_, three_posts(), 1741500000123);
  ASSERT_TRUE(saved) << fmt_app_error(saved.error());
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ((*saved)[0]["path"], (data_ / "exports" / "post-1741500000123-0-Key-Takeaways.png").string());
  // The space, the "&" and the second space each become a dash, hence three in a row. The title in
  // the answer keeps its original form.
  EXPECT_EQ((*saved)[1]["path"], (data_ / "exports" / "post-1741500000123-1-Grace---Truth.png").string());
  EXPECT_EQ((*saved)[1]["title"], "Grace & Truth");
  EXPECT_EQ(read_bytes(data_ / "exports" / "post-1741500000123-0-Key-Takeaways.png"), TINY_PNG);
  // An app state without a data folder: the command reports this instead of writing somewhere
  // else.
  state::AppState no_folder;
  EXPECT_EQ(fmt_app_error(social_export_post_images(no_folder, three_posts(), 1).error()),
            "configuration error: app data dir not resolved");
}

// chosen_ is what the operator picks, with no value meaning cancelled. asked_ records each dialog,
// cancelled ones too, so a test can also show that none was opened.
class SavedImages : public testing::StudioTest {
 protected:
  void SetUp() override {
    set_studio_dialogs(state_, StudioDialogs{
                                   [this](const std::string& title) -> std::optional<fs::path> {
                                     asked_.push_back(title);
                                     return chosen_;
                                   },
                                   [this](const std::string& title, const std::string& proposed) -> std::optional<fs::path> {
                                     asked_.push_back(title + " / " + proposed);
                                     if (!chosen_) return std::nullopt;
                                     // Acts like an operator who accepts the proposed name in the
                                     // chosen folder.
                                     return *chosen_ / proposed;
                                   }});
  }
  std::optional<fs::path> chosen_;
  std::vector<std::string> asked_;
};

TEST_F(SavedImages, SaveImagesWritesVerseAndPostFiles) {
  // The caches are reached by session id alone, without an app state, so a distinct id keeps other
  // tests' entries out.
  const std::string session = "saved-images-" + std::to_string(::getpid());
  EXPECT_EQ(social_export_save_images(nullptr, state_, "never-generated"), false);
  EXPECT_TRUE(asked_.empty());  // no dialog for nothing to save

  // "x" is no PNG, but cached bytes are written as they are. Variation 5 also goes into the file
  // name unreduced, although there are only four themes.
  cache_images(session, {{"John 3:16", 2, TINY_PNG}, {"Ps 23:1", 5, "x"}});
  EXPECT_EQ(social_export_save_images(nullptr, state_, session), false);  // cancelled
  EXPECT_EQ(asked_, std::vector<std::string>{"Select folder to save posts"});

  chosen_ = folder_ / "picked";
  // The save does not create the folder, as the last case here shows, so it has to exist first.
  fs::create_directories(*chosen_);
  EXPECT_EQ(social_export_save_images(nullptr, state_, session), true);
  EXPECT_EQ(read_bytes(*chosen_ / "verse-John-3-16-2.png"), TINY_PNG);
  EXPECT_TRUE(fs::exists(*chosen_ / "verse-Ps-23-1-5.png"));
  EXPECT_EQ(cloud_.count(RENDER), 0u);  // no posts, no server

  // With posts cached, the next save also renders cards. Their file names carry the index but no
  // time, unlike those in the exports folder.
  cache_posts(session, {SocialPost{"key-takeaways", "key-takeaways", "Key Takeaways", "Grace", {}, {}, ""}});
  EXPECT_EQ(social_export_save_images(nullptr, state_, session), true);  // offline: the server has no route
  EXPECT_TRUE(studio::testing::Png(read_bytes(*chosen_ / "post-0-Key-Takeaways.png")).ok());

  // A server that answers without cards does not report a save that did not happen.
  cloud_.on("POST", RENDER, CloudAnswer::json(200, R"({"cards":[]})"));
  // The verse files are written again before the post cards fail, so the error does not mean the
  // folder is untouched.
  auto r = social_export_save_images(nullptr, state_, session);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "export server returned no cards");

  // A folder that cannot be written: io error.
  chosen_ = folder_ / "missing-folder";
  // Verse images are written first, so this fails on the first of them, before the server's empty
  // answer could matter.
  r = social_export_save_images(nullptr, state_, session);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fmt_app_error(r.error()).starts_with("io error: "));
}

TEST_F(SavedImages, CachedImagesAnswer) {
  const std::string session = "cached-" + std::to_string(::getpid());
  EXPECT_EQ(social_export_cached_images(session), Json::array());
  // Variation 6 wraps to the third theme name (6 % 4 = 2) but is reported as 6; "ab" is "YWI=" in
  // Base64.
  cache_images(session, {{"John 3:16", 6, "ab"}});
  EXPECT_EQ(records::write_json(social_export_cached_images(session)),
            R"([{"dataUrl":"data:image/png;base64,YWI=","reference":"John 3:16","style":"Deep Emerald","variation":6}])");
}

TEST_F(SavedImages, SaveOneImageThroughTheDialog) {
  auto r = social_export_save_image(nullptr, state_, "no comma", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "invalid input: not a data URL");
  r = social_export_save_image(nullptr, state_, "data:image/png;base64,YQ=", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "bad image data: Invalid padding");
  // Both faults were found before any dialog was opened.
  EXPECT_TRUE(asked_.empty());

  // Cancelled, as chosen_ is still unset: the result is an empty path and not an error, though the
  // name was proposed.
  EXPECT_EQ(social_export_save_image(nullptr, state_, "data:image/png;base64,AAAA", "Grace & Truth").value(), "");
  EXPECT_EQ(asked_, std::vector<std::string>{"Save image / Grace---Truth.png"});
  chosen_ = folder_.path();
  // Text after the second comma is left out, so the file holds just the three zero bytes that
  // "AAAA" stands for.
  auto saved = social_export_save_image(nullptr, state_, "data:image/png;base64,AAAA,ignored", "Grace & Truth");
  ASSERT_TRUE(saved) << fmt_app_error(saved.error());
  EXPECT_EQ(*saved, (folder_ / "Grace---Truth.png").string());
  EXPECT_EQ(read_bytes(folder_ / "Grace---Truth.png"), std::string(3, '\0'));
}

}  // namespace
}  // namespace vantora::studio
