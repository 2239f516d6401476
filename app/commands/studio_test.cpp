// The studio family through its wrappers: argument keys and kinds, and the
// answers of the post card commands as the user interface receives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "app/studio/outside/outside_http.h"
#include "app/studio/social/caches.h"
#include "app/studio/stock/test_hosts.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;

// Runs the studio, stock and chat commands with no window system and no cloud, so the tests see
// the answers that are left when both are missing.
class StudioCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    // Tests within one process share the name, which is why the folder is emptied both here and in
    // TearDown.
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("studio-commands-" + std::to_string(::getpid()));
    // A run that was broken off never reached TearDown, and its files could make a later check for
    // a missing folder fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Nothing listens here, so every render falls back to the offline cards.
    std::ofstream(dir_ / ".env") << "VANTORA_API_URL=http://127.0.0.1:9\n";
    **state_.data_dir.lock() = dir_;
    // All three families go into one registry because the tests below also call stock_ and chat_
    // commands. It is complete before it is moved into the dispatcher.
    Registry registry;
    register_studio_commands(registry);
    register_stock_commands(registry);
    register_chat_commands(registry);
    dispatcher_.emplace(Services{nullptr, &state_}, pool_, std::move(registry));
  }
  void TearDown() override { fs::remove_all(dir_); }
  Answer call(const std::string& name, const std::string& body) {
    return testing::call_and_wait(*dispatcher_, name, body.c_str());
  }

  // The dispatcher is declared last and so destroyed first, while the state and the pool it was
  // given still exist.
  fs::path dir_;
  state::AppState state_;
  WorkerPool pool_{2, "studio-test"};
  std::optional<Dispatcher> dispatcher_;
};

TEST_F(StudioCommands, PostCardsAndImagesThroughTheirWrappers) {
  Answer cards = call("social_export_post_cards", R"({"posts":[{"title":"Hope","content":"Grace"},{}]})");
  ASSERT_TRUE(cards.ok) << cards.json;
  auto v = *records::parse_json(cards.json);
  // The empty second post is not dropped: it gets a card of its own with the title "Post".
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1]["title"], "Post");
  // Only the beginning is compared, as the rest depends on how the card is drawn.
  EXPECT_TRUE(v[0]["dataUrl"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));

  Answer saved = call("social_export_post_images", R"({"posts":[{"title":"Key Takeaways"}]})");
  ASSERT_TRUE(saved.ok) << saved.json;
  const std::string path = (*records::parse_json(saved.json))[0]["path"];
  // The 0 is the post's place in the list, and the space in "Key Takeaways" has become a hyphen.
  // What stands before that is left open by comparing the end only.
  EXPECT_TRUE(path.ends_with("-0-Key-Takeaways.png")) << path;
  EXPECT_TRUE(fs::is_regular_file(path));

  // Put straight into the cache, so no image has to be generated. The style in the answer is not
  // among the values stored here; it is added when the cache is read.
  studio::cache_images("cmd-session", {{"John 3:16", 1, "ab"}});
  EXPECT_EQ(call("social_export_cached_images", R"({"sessionId":"cmd-session"})").json,
            R"([{"dataUrl":"data:image/png;base64,YWI=","reference":"John 3:16","style":"Sunset Ember","variation":1}])");
  // Without a window system there is no dialog: nothing is saved.
  EXPECT_EQ(call("social_export_save_images", R"({"sessionId":"cmd-session"})"), (Answer{true, "false"}));
  EXPECT_EQ(call("social_export_save_image", R"({"dataUrl":"data:image/png;base64,AAAA","name":"x"})"),
            (Answer{true, R"("")"}));
  // Still an error although there is no dialog, whereas the well-formed URL above gives an empty
  // path: the URL is checked whether or not a dialog can be shown.
  EXPECT_EQ(call("social_export_save_image", R"({"dataUrl":"nocomma","name":"x"})"),
            (Answer{false, R"("invalid input: not a data URL")"}));
}

TEST_F(StudioCommands, BadArgumentsAreRejectedBeforeTheBody) {
  // Each body lacks a key or has a value of the wrong kind. Some are easy to overlook: page -1 is
  // not an unsigned number, stock_preview has no kind, and the item of stock_download lacks its
  // downloadUrl.
  for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{
           {"social_export_post_cards", "{}"},
           {"social_export_post_cards", R"({"posts":{}})"},
           {"social_export_post_images", R"({"posts":"x"})"},
           {"social_export_save_images", R"({"sessionId":3})"},
           {"social_export_cached_images", "{}"},
           {"social_export_save_image", R"({"dataUrl":"data:,AAAA"})"},
           {"social_export_correct", "{}"},
           {"social_export_generate", R"({"sessionId":"s"})"},
           {"studio_export_pdf", R"({"title":"T"})"},
           {"studio_export_pdf", R"({"title":"T","markdownContent":"","logo":5})"},
           {"studio_export_devotional_pdf", "{}"},
           {"studio_export_devotional_image", "{}"},
           {"studio_generate", "{}"},
           {"studio_refine", "{}"},
           {"np_link_set", "{}"},
           {"np_link_set", R"({"apiKey":5})"},
           {"np_publish_feed", "{}"},
           {"studio_publish_np", "{}"},
           {"stock_search", R"({"provider":"pexels","kind":"image"})"},
           {"stock_search", R"({"provider":"pexels","kind":"image","q":"x","page":-1})"},
           {"stock_thumb", "{}"},
           {"stock_preview", R"({"url":"https://images.pexels.com/a.jpg"})"},
           {"stock_download", R"({"item":{"id":"1","title":"t","kind":"video","provider":"pexels"}})"},
           {"chat_resolve_live", "{}"},
           {"chat_open", R"({"videoId":7})"},
       }) {
    Answer a = call(name, body);
    EXPECT_FALSE(a.ok) << name << " " << body;
    // "invalid args" comes from reading the arguments, while the command bodies say "invalid
    // input", as the next test shows. The wording thus tells that no body ran.
    EXPECT_NE(a.json.find("invalid args"), std::string::npos) << a.json;
  }
  // The document exports write into this folder, so its absence after all the calls shows that
  // none of them got as far as writing.
  EXPECT_FALSE(fs::exists(dir_ / "exports"));
}

TEST_F(StudioCommands, OutsideFamiliesAnswerThroughTheirWrappers) {
  // Nothing listens for the cloud: Naveport tells it in the answer.
  EXPECT_EQ(call("np_link_state", "{}"), (Answer{true, R"({"linked":false})"}));
  // For these commands a cloud out of reach is no rejection: the call succeeds and the answer
  // carries success false with an error text. A page has to look at success, not only at whether
  // the call went through.
  for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{
           {"np_link_set", R"({"apiKey":"k"})"},
           {"np_link_clear", "{}"},
           {"np_publish_feed", R"({"text":"t"})"},
           {"studio_publish_np", R"({"params":null})"}}) {
    Answer a = call(name, body);
    ASSERT_TRUE(a.ok) << name << " " << a.json;
    const auto v = *records::parse_json(a.json);
    EXPECT_EQ(v["success"], false) << name;
    EXPECT_TRUE(v["error"].is_string()) << name;
  }
  // From here to the chat link the arguments are well-formed strings, so the wrappers let them
  // pass and the bodies refuse the values.
  EXPECT_EQ(call("stock_thumb", R"({"url":"http://images.pexels.com/a.jpg"})"),
            (Answer{false, R"("invalid input: not a stock thumbnail")"}));
  // Kinds are matched exactly: "Image" is refused where "image" is accepted. The same goes for the
  // provider "Pexels" below.
  EXPECT_EQ(call("stock_preview", R"({"url":"https://images.pexels.com/a.jpg","kind":"Image"})"),
            (Answer{false, R"("invalid input: not a stock kind")"}));
  EXPECT_EQ(call("stock_download", R"({"item":{"id":"1","title":"t","kind":"video","provider":"Pexels",)"
                                   R"("downloadUrl":"https://videos.pexels.com/a.mp4","author":""}})"),
            (Answer{false, R"("invalid input: unknown provider")"}));
  EXPECT_EQ(call("chat_resolve_live", R"({"liveUrl":"https://www.youtube.com/watch?v=dQw4w9WgXcQ"})"),
            (Answer{false, R"("invalid input: That is not a YouTube channel link.")"}));
  EXPECT_EQ(call("chat_is_open", "{}"), (Answer{true, "false"}));
  // Closing a chat that is not open succeeds as well, so a page need not ask chat_is_open first.
  EXPECT_EQ(call("chat_close", "{}"), (Answer{true, "null"}));
}

TEST_F(StudioCommands, StockMediaComeAsRawBytesThroughTheOutsideHook) {
  studio::test::MediaHosts hosts("commands");
  ASSERT_TRUE(hosts.started());
  // The length 4 is needed because the third byte is zero; without it the string would end after
  // two bytes. That zero also shows that the bytes travel uncut.
  hosts.fake().on("GET", "/t.jpg", vantora::testing::CloudAnswer::text(200, "image/jpeg", std::string("\xff\xd8\0j", 4)));
  // One body serves both commands: stock_preview needs the kind, and stock_thumb doesn't read it.
  const std::string body = R"({"url":")" + hosts.url(studio::PIXABAY_CDN_HOST, "/t.jpg") + R"(","kind":"image"})";
  // Without the hook nothing reaches the test's server (its names are not
  // pinned to it, nor is its CA trusted).
  Answer untrusted = call("stock_thumb", body);
  EXPECT_FALSE(untrusted.ok);
  // The refusal alone could have come from the server; the empty list of requests shows that it
  // was never asked.
  EXPECT_TRUE(hosts.fake().requests().empty());
  const auto o = hosts.options();
  // Setting this on the state is enough for the running dispatcher, because the stock commands
  // read the outside options anew at each call.
  studio::set_outside_http(state_, {o.ca_file, o.resolve});
  for (const char* name : {"stock_thumb", "stock_preview"}) {
    Answer a = call(name, body);
    ASSERT_TRUE(a.ok) << name << " " << a.json;
    // Stops here if there are no bytes, since the next line dereferences them.
    ASSERT_TRUE(a.bytes) << name;
    EXPECT_EQ(*a.bytes, (std::vector<uint8_t>{0xff, 0xd8, 0, 'j'})) << name;
  }
}

TEST_F(StudioCommands, DocumentAndStudioAnswers) {
  EXPECT_EQ(call("studio_model_status", "{}"), (Answer{true, R"({"loaded":false,"loading":false})"}));
  // A key the command does not know is ignored, not rejected.
  EXPECT_EQ(call("studio_cancel", R"({"extra":1})"), (Answer{true, "false"}));
  // Nothing listens for the export server: the page is drawn offline.
  Answer image = call("studio_export_devotional_image", R"({"data":{"day":"Friday"}})");
  ASSERT_TRUE(image.ok) << image.json;
  const auto v = *records::parse_json(image.json);
  EXPECT_EQ(v["offline"], true);
  // The file lands in exports under the data folder set in SetUp, with the day from the request at
  // the start of its name.
  EXPECT_EQ(fs::path(v["path"].get<std::string>()), dir_ / "exports" / "Friday-Devotional---Daily-Devotional.png");
  // Without a window system the save dialog is cancelled.
  EXPECT_EQ(call("studio_export_pdf", R"({"title":"T","markdownContent":"- a"})"),
            (Answer{true, R"({"path":"","offline":true})"}));
  Answer generated = call("studio_generate", R"({"request":{}})");
  // Unlike the Naveport commands, generation turns an unreachable cloud into a rejected call, with
  // the reason in its text.
  EXPECT_FALSE(generated.ok);
  EXPECT_NE(generated.json.find("network error"), std::string::npos) << generated.json;
}

}  // namespace
}  // namespace vantora::commands
