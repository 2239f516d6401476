// The dispatcher behind the framework's command channel, with no display.
#include "app/commands/framework_bridge.h"

#include <gtest/gtest.h>

#include "app/commands/raw_body.h"
#include "app/display/test_fixture.h"
#include "framework/headless/headless.h"

namespace vantora::commands {
namespace {

using framework::headless::HeadlessBackend;

using NoAssets = display::testing::PageAssets;

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry r;
    r.set("ping", wrap([](Call&) { return std::string("pong"); }));
    r.set("notes_get", wrap([](Call& c, std::string id) { return id + "@" + c.request().window_label; },
                            {"id"}));
    r.set("room_sound_push", [](Call& c) {
      auto block = read_audio_block(c.request());
      if (!block) return c.reject(block.error());
      c.answer(block->data.size());
    });
    dispatcher = std::make_unique<Dispatcher>(Services{}, pool, std::move(r));
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    framework::Builder b;
    b.invoke_key("k");
    b.invoke_handler(make_invoke_handler(*dispatcher));
    framework::Context context;
    context.config.product_name = "Vantora";
    context.config.identifier = "test.app";
    context.assets = std::make_shared<NoAssets>();
    auto built = b.build(context, std::move(backend));
    ASSERT_TRUE(built) << built.error().message;
    app = std::move(*built);
    ASSERT_TRUE(app->start([](framework::AppHandle&, const framework::RunEvent&) {}));
    framework::WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(app->handle().create_window(main));
    hb->pump();
  }

  std::string text(const framework::Reply& r) { return (r.ok ? "ok " : "err ") + r.json; }

  WorkerPool pool{1};
  std::unique_ptr<Dispatcher> dispatcher;
  HeadlessBackend* hb = nullptr;
  std::unique_ptr<framework::App> app;
};

TEST_F(Bridge, CallsReachTheirCommandsAndUnknownNamesAreNotFound) {
  EXPECT_EQ(text(hb->call("main", "ping")), R"(ok "pong")");
  EXPECT_EQ(text(hb->call("main", "notes_get", {{"id", "n1"}})), R"(ok "n1@main")");
  EXPECT_EQ(text(hb->call("main", "notes_get", {{"id", 1}})),
            R"(err "invalid args `id` for command `notes_get`: invalid type: integer `1`, expected a string")");
  EXPECT_EQ(text(hb->call("main", "Ping")), R"(err "Command Ping not found")");
  EXPECT_EQ(text(hb->call("main", "bible_get_books")), R"(err "bible_get_books is not available yet")");
}

TEST_F(Bridge, RawBodiesKeepTheirHeaders) {
  framework::Headers h = {{"x-vantora-invoke-key", "k"}, {"x-rate", "48000"},
                          {"x-channels", "1"}, {"x-samples", "3"}};
  auto r = hb->request("main", "ipc://localhost/room_sound_push", "POST", h, framework::Bytes(12, 0));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "3");
  auto bad = hb->request("main", "ipc://localhost/room_sound_push", "POST", h, framework::Bytes(11, 0));
  EXPECT_EQ(std::string(bad.body.begin(), bad.body.end()), R"("audio block size mismatch")");
}

}  // namespace
}  // namespace vantora::commands
