// The streaming family: argument keys, answers and error texts as the page
// sees them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "app/shell/day_log.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/api/account.h"
#include "app/broadcast/overlay_files.h"
#include "app/api/test_fixture.h"
#include "app/broadcast/rtmp/destination_task.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/display/file_dialog.h"
#include "app/display/test_fixture.h"
#include "app/overlay/remote.h"
#include "app/records/json.h"
#include "app/shell/day_log.h"
#include "app/shell/system/keep_awake.h"
#include "app/shell/test_folder.h"
#include "app/state/app_state.h"
#include "framework/headless/headless.h"
#include "platform/keychain.h"
#include "platform/keychain_fake.h"

namespace vantora::commands {
namespace {

namespace rtmp = broadcast_rtmp;

TEST(BroadcastCommands, StartAndStatsAnswerAsThePageExpects) {
  std::vector<rtmp::DestinationTask> tasks;
  rtmp::stream_registry().replace_launcher([&](rtmp::DestinationTask t) { tasks.push_back(std::move(t)); });
  Registry registry;
  register_broadcast_commands(registry);
  Services services;
  auto call = [&](const char* name, const char* body) {
    return testing::call_in_place(registry, services, name, body);
  };

  const struct {
    const char* body;
    bool ok;
    std::string answer;
  } starts[] = {
      {R"({"id":"yt","url":"rtmp://a.rtmp.youtube.com/live2","key":"abc-def-ghi","width":1920,"height":1080,"videoKbps":4500})",
       true, "null"},
      {R"({"id":"yt","url":"rtmp://a.rtmp.youtube.com/live2","key":"k","width":1,"height":1,"videoKbps":1})", false,
       R"("this destination is already streaming")"},
      {R"({"id":"x","url":"RTMP://h/app","key":"","width":0,"height":0,"videoKbps":0})", false,
       R"("URL must start with rtmp:// or rtmps://")"},
      {R"({"id":"x","url":"rtmp://h:99999/app","key":"","width":0,"height":0,"videoKbps":0})", false,
       R"("bad port")"},
      {R"({"id":"x","url":"rtmp://h/app","key":"","width":0,"height":0})", false,
       R"("invalid args `videoKbps` for command `stream_start`: command stream_start missing required key videoKbps")"},
  };
  for (const auto& c : starts) {
    auto a = call("stream_start", c.body);
    EXPECT_EQ(a.ok, c.ok) << c.body;
    EXPECT_EQ(a.json, c.answer) << c.body;
  }
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0].stats->bytes_sent += 4096;
  EXPECT_EQ(call("stream_stats", "{}").json,
            R"([{"id":"yt","connected":false,"bytesSent":4096,"framesDropped":0,"startedMs":0,"error":null,)"
            R"("notice":null,"recentDrops":0,"lastDropMs":0}])");
  rtmp::end_destination(tasks[0], std::string("the server refused this stream key"));
  EXPECT_EQ(call("stream_stats", "{}").json,
            R"([{"id":"yt","connected":false,"bytesSent":0,"framesDropped":0,"startedMs":0,)"
            R"("error":"the server refused this stream key","notice":null,"recentDrops":0,"lastDropMs":0}])");
  EXPECT_EQ(call("stream_stats", "{}").json, "[]");
  rtmp::stream_registry().replace_launcher(rtmp::launch_rtmp_destination);
}

TEST(BroadcastCommands, StreamSendAndStopAsThePageCallsThem) {
  std::vector<rtmp::DestinationTask> tasks;
  rtmp::stream_registry().replace_launcher([&](rtmp::DestinationTask t) { tasks.push_back(std::move(t)); });
  Registry registry;
  register_broadcast_commands(registry);
  WorkerPool pool(1, "broadcast-test");
  Dispatcher dispatcher(Services{}, pool, std::move(registry));
  auto send = [&](Headers headers, std::optional<RawBody> raw) {
    InvokeRequest r;
    r.command = "stream_send";
    r.headers = std::move(headers);
    if (raw) r.body = *raw;
    else r.body = *records::parse_json("{}");
    return testing::call_request_and_wait(dispatcher, std::move(r));
  };
  EXPECT_EQ(send({{"x-kind", "V"}}, std::nullopt).json, R"("bad x-kind")");
  EXPECT_EQ(send({{"x-kind", "v"}}, std::nullopt).json, R"("expected raw body")");
  EXPECT_EQ(send({{"x-kind", "vcfg"}}, RawBody{1, 2}).json, R"("not found: no active stream")");

  ASSERT_TRUE(testing::call_and_wait(dispatcher, "stream_start",
                                     R"({"id":"a","url":"rtmp://h.test/live","key":"k-1","width":1280,"height":720,"videoKbps":3000})")
                  .ok);
  ASSERT_EQ(tasks.size(), 1u);
  Answer sent = send({{"x-kind", "v"}, {"x-ts", "+40"}, {"x-key", "1"}}, RawBody{9, 9, 9});
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.json, "null");
  auto chunk = tasks[0].chunks.try_recv();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->timestamp_ms, 40u);
  EXPECT_TRUE(chunk->key_frame);
  EXPECT_EQ(*chunk->payload, (RawBody{9, 9, 9}));

  // Pieces that queued while one was on its way come as one batch, each
  // reaching the destination in its order with its own time.
  auto record = [](RawBody& out, uint8_t kind, bool key, uint64_t ts_us, RawBody bytes) {
    out.push_back(kind);
    out.push_back(key ? 1 : 0);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(ts_us >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bytes.size() >> shift));
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  RawBody batch;
  record(batch, 3, false, 45'500, {7});
  record(batch, 1, false, 73'333, {8, 8});
  auto send_batch = [&](std::optional<RawBody> raw) {
    InvokeRequest r;
    r.command = "stream_send_batch";
    if (raw) r.body = *raw;
    else r.body = *records::parse_json("{}");
    return testing::call_request_and_wait(dispatcher, std::move(r));
  };
  EXPECT_EQ(send_batch(batch).json, "null");
  for (auto [ms, bytes] : {std::pair{45u, RawBody{7}}, std::pair{73u, RawBody{8, 8}}}) {
    auto next = tasks[0].chunks.try_recv();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->timestamp_ms, ms);
    EXPECT_FALSE(next->key_frame);
    EXPECT_EQ(*next->payload, bytes);
  }
  EXPECT_EQ(send_batch(RawBody{3, 0, 1}).json, R"("bad chunk batch")");
  EXPECT_EQ(send_batch(std::nullopt).json, R"("expected raw body")");
  EXPECT_FALSE(tasks[0].chunks.try_recv());

  EXPECT_FALSE(testing::call_and_wait(dispatcher, "stream_stop", R"({"id":5})").ok);
  rtmp::end_destination(tasks[0], std::nullopt);  // the task has gone: the stop answers at once
  Answer stopped = testing::call_and_wait(dispatcher, "stream_stop", R"({"id":null})");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.json, "null");
  rtmp::stream_registry().replace_launcher(rtmp::launch_rtmp_destination);
}

TEST(BroadcastCommands, KeysAreSetAndAnsweredInFull) {
  auto keychain = std::make_shared<platform::FakeKeychain>();
  platform::install_process_keychain(keychain);
  Registry registry;
  register_broadcast_commands(registry);
  Services services;
  auto call = [&](const char* name, const char* body) {
    return testing::call_in_place(registry, services, name, body);
  };
  EXPECT_EQ(call("stream_keys_get", "{}").json, "{}");
  EXPECT_EQ(call("stream_key_set", R"({"id":"yt","key":"live-1"})").json, R"({"remembered":true})");
  EXPECT_EQ(call("stream_key_set", R"({"id":"fb","key":"FB 2"})").json, R"({"remembered":true})");
  EXPECT_EQ(call("stream_keys_get", "{}").json, R"({"fb":"FB 2","yt":"live-1"})");
  // A keychain that refuses: the key serves this session and the page is told.
  keychain->fail_sets_with(platform::KeychainError::platform_failure("locked"));
  EXPECT_EQ(call("stream_key_set", R"({"id":"tw","key":"tw-3"})").json, R"({"remembered":false})");
  EXPECT_EQ(call("stream_keys_get", "{}").json, R"({"fb":"FB 2","tw":"tw-3","yt":"live-1"})");
  keychain->fail_sets_with(std::nullopt);
  auto missing = call("stream_key_set", R"({"id":"yt"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("invalid args `key` for command `stream_key_set`: command stream_key_set missing required key key")");
  platform::install_process_keychain(nullptr);
}


// The broadcast screens' small commands, on a headless application.
class SupportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_broadcast_commands(registry_);
    register_capture_commands(registry_);
    register_recording_commands(registry_);
    register_shell_commands(registry_);
    register_account_commands(registry_);
    framework::Context context;
    context.config.product_name = "Vantora";
    context.config.identifier = "test.app";
    context.assets = std::make_shared<display::testing::PageAssets>();
    auto built = framework::Builder().build(context, std::make_unique<framework::headless::HeadlessBackend>());
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(*built);
    ASSERT_TRUE(app_->start([](framework::AppHandle&, const framework::RunEvent&) {}));
    services_ = Services{&app_->handle(), &state_};
  }
  Answer call(const std::string& name, const std::string& body = "{}") {
    return testing::call_in_place(registry_, services_, name, body.c_str());
  }
  static std::string quoted(const std::string& s) { return records::write_json(records::Json(s)); }

  vantora::testing::TempFolder dir_{"support-commands"};
  state::AppState state_;
  Registry registry_;
  std::unique_ptr<framework::App> app_;
  Services services_;
};

TEST_F(SupportCommands, FolderImagesInNaturalOrderAndLetIntoTheScope) {
  for (const char* name : {"slide10.PNG", "slide2.png", "notes.txt", "photo.jpeg"}) std::ofstream(dir_ / name) << "x";
  const auto folder = std::filesystem::canonical(dir_.path());
  Answer a = call("list_folder_images", R"({"path":)" + quoted(folder.string()) + "}");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "[" + quoted((folder / "photo.jpeg").string()) + "," + quoted((folder / "slide2.png").string()) +
                        "," + quoted((folder / "slide10.PNG").string()) + "]");
  for (const char* name : {"photo.jpeg", "slide2.png", "slide10.PNG"})
    EXPECT_TRUE(app_->handle().asset_scope_allows((folder / name).string())) << name;
  EXPECT_FALSE(app_->handle().asset_scope_allows((folder / "notes.txt").string()));

  std::filesystem::create_directory(dir_ / "empty");
  EXPECT_EQ(call("list_folder_images", R"({"path":)" + quoted((dir_ / "empty").string()) + "}").json, "[]");
  Answer missing = call("list_folder_images", R"({"path":)" + quoted((dir_ / "gone").string()) + "}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"("io error: No such file or directory")");
}

// The overlay files and the pickers, with the operator's choices given in
// place of the system's dialogs.
TEST_F(SupportCommands, OverlayFilesAndPickersGoThroughTheDialogs) {
  std::vector<display::DialogRequest> asked;
  std::vector<std::filesystem::path> choice;
  display::set_dialog_stand_in([&](const display::DialogRequest& r) {
    asked.push_back(r);
    return choice;
  });
  auto filter_of = [](const display::DialogRequest& r) {
    return r.filter ? r.filter->name + ":" + ::testing::PrintToString(r.filter->extensions) : std::string("none");
  };
  using Kind = display::DialogRequest::Kind;

  // Cancelled: nothing written, nothing read.
  const struct {
    const char* command;
    std::string body;
    const char* answer;
    Kind kind;
    const char* title;
    std::string filter;
    const char* proposed;
  } cancelled[] = {
      {"custom_overlay_export", R"({"suggestedName":"Name!","contents":"{}"})", "null", Kind::SaveFile, "Export overlay",
       R"(Vantora overlay:{ "json" })", "Name-.vnoverlay.json"},
      {"custom_overlay_export", R"({"suggestedName":"   ","contents":"{}"})", "null", Kind::SaveFile, "Export overlay",
       R"(Vantora overlay:{ "json" })", "overlay.vnoverlay.json"},
      {"custom_overlay_import", "{}", "null", Kind::OpenFile, "Import overlay", R"(Vantora overlay:{ "json", "vnoverlay" })",
       ""},
      {"select_music_files", "{}", "[]", Kind::OpenFiles, "Add tracks",
       R"(Music:{ "mp3", "wav", "m4a", "aac", "flac", "ogg" })", ""},
      {"select_folder", "{}", "null", Kind::SelectFolder, "", "none", ""},
      {"select_folder", R"({"title":"Choose a folder of pictures"})", "null", Kind::SelectFolder,
       "Choose a folder of pictures", "none", ""},
      {"select_file", "{}", "null", Kind::OpenFile, "", R"(Images:{ "png", "jpg", "jpeg", "webp" })", ""},
      {"select_file", R"({"extensions":["bin","safetensors"],"title":"Choose a Whisper model","kind":"Whisper models"})",
       "null", Kind::OpenFile, "Choose a Whisper model", R"(Whisper models:{ "bin", "safetensors" })", ""},
  };
  for (const auto& c : cancelled) {
    asked.clear();
    Answer a = call(c.command, c.body);
    EXPECT_TRUE(a.ok) << c.command << " " << a.json;
    EXPECT_EQ(a.json, c.answer) << c.command;
    ASSERT_EQ(asked.size(), 1u) << c.command;
    EXPECT_EQ(asked[0].kind, c.kind) << c.command;
    EXPECT_EQ(asked[0].title, c.title) << c.command;
    EXPECT_EQ(filter_of(asked[0]), c.filter) << c.command;
    EXPECT_EQ(asked[0].proposed_name, c.proposed) << c.command;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // Exported, then imported: the same text, byte for byte.
  const std::string text = "{\"layers\":[{\"text\":\"\u00c9glise \u2014 Sunday\"}]}\r\n";
  const auto file = dir_ / "Name-.vnoverlay.json";
  choice = {file};
  Answer exported = call("custom_overlay_export", R"({"suggestedName":"Name!","contents":)" + quoted(text) + "}");
  ASSERT_TRUE(exported.ok) << exported.json;
  EXPECT_EQ(exported.json, quoted(file.string()));
  Answer imported = call("custom_overlay_import");
  ASSERT_TRUE(imported.ok) << imported.json;
  EXPECT_EQ(imported.json, quoted(text));
  std::ofstream(file, std::ios::binary) << std::string(broadcast::OVERLAY_FILE_LIMIT_BYTES + 1, ' ');
  EXPECT_EQ(call("custom_overlay_import").json, R"x("overlay file too large (limit ~4 MB)")x");

  // The overlay's text is required before any dialog shows.
  asked.clear();
  Answer bad = call("custom_overlay_export", R"({"suggestedName":"x"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(asked.empty());

  // Tracks in the dialog's order, each let into the scope when it can be.
  std::ofstream(dir_ / "b.mp3") << "x";
  const auto mp3 = std::filesystem::canonical(dir_ / "b.mp3");
  choice = {mp3, dir_ / "gone.wav"};
  EXPECT_EQ(call("select_music_files").json, "[" + quoted(mp3.string()) + "," + quoted((dir_ / "gone.wav").string()) + "]");
  EXPECT_TRUE(app_->handle().asset_scope_allows(mp3.string()));
  choice = {dir_.path()};
  EXPECT_EQ(call("select_folder").json, quoted(dir_.path().string()));
  display::set_dialog_stand_in({});
}

// The logs packed for a helper: nothing to pack is said before any dialog;
// then the operator picks where the bundle goes, or cancels.
TEST_F(SupportCommands, TheLogBundleIsSavedWhereTheOperatorChooses) {
  std::vector<display::DialogRequest> asked;
  std::vector<std::filesystem::path> choice;
  display::set_dialog_stand_in([&](const display::DialogRequest& r) {
    asked.push_back(r);
    return choice;
  });
  const auto logs = dir_ / "logs";
  std::filesystem::create_directories(logs);
  set_service_log_dir(logs);
  const char* both = R"({"includeServiceLog":true,"includeBroadcastLog":true})";
  Answer empty = call("diag_export_log_bundle", both);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.json, R"("There is nothing in those logs to save yet: Vantora writes them while it runs.")");
  EXPECT_TRUE(asked.empty());

  std::ofstream(logs / service_day_file_name(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{3},
                                                                          std::chrono::day{8}}))
      << "10:00:01 [info][transcription] started\n";
  EXPECT_EQ(call("diag_export_log_bundle", both).json, "null");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, display::DialogRequest::Kind::SaveFile);
  EXPECT_EQ(asked[0].proposed_name, "service-log.log.gz");
  ASSERT_TRUE(asked[0].filter);
  EXPECT_EQ(asked[0].filter->extensions, std::vector<std::string>{"gz"});

  // An older file there is replaced whole by the bundle.
  const auto target = dir_ / "for-the-helper.gz";
  std::ofstream(target) << "an older file";
  choice = {target};
  Answer saved = call("diag_export_log_bundle", both);
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, quoted(target.string()));
  std::ifstream in(target, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
  display::set_dialog_stand_in({});
}

TEST_F(SupportCommands, CameraAndRevealTexts) {
  EXPECT_EQ(call("camera_access_request").json, R"("unknown")");
  EXPECT_EQ(call("camera_access_status").json, R"("unknown")");
  Answer settings = call("open_camera_settings");
  EXPECT_FALSE(settings.ok);
  EXPECT_EQ(settings.json, R"("could not open camera settings: not available on this system")");
  Answer reveal = call("reveal_path", R"({"path":)" + quoted((dir_ / "gone.mp4").string()) + "}");
  EXPECT_FALSE(reveal.ok);
  EXPECT_EQ(reveal.json, R"("open failed: No such file or directory")");
}

// A sign-out the server asked for during the service waits for the switch
// and the transcription; it is applied once, by whichever ends last.
TEST_F(SupportCommands, KeepAwakeOffAppliesTheHeldSignOutOnce) {
  platform::install_process_keychain(std::make_shared<platform::FakeKeychain>());
  std::vector<std::string> events;
  api::AccountPorts ports;
  ports.emit = [&](std::string_view event, const std::string&) { events.emplace_back(event); };
  ports.keep_awake_switch = [] { return vantora::keep_awake_switch(); };
  api::set_account_ports(state_, ports);
  const std::string line = "applying the revocation held during the session";
  const size_t logged = api::diag_count("auth", line);

  EXPECT_EQ(call("keep_awake", R"({"on":true})").json, "null");
  state_.revocation_pending = true;
  state_.transcription_live_since_ms = 1000;
  EXPECT_EQ(call("keep_awake", R"({"on":false})").json, "null");
  EXPECT_TRUE(state_.revocation_pending.load());  // the transcription still runs
  EXPECT_TRUE(events.empty());

  state_.transcription_live_since_ms = 0;
  EXPECT_EQ(call("keep_awake", R"({"on":false})").json, "null");
  EXPECT_FALSE(state_.revocation_pending.load());
  EXPECT_EQ(api::diag_count("auth", line), logged + 1);
  EXPECT_EQ(events, std::vector<std::string>{api::AUTH_STATE_CHANGED});

  EXPECT_EQ(call("keep_awake", R"({"on":false})").json, "null");
  EXPECT_EQ(api::diag_count("auth", line), logged + 1);
  EXPECT_EQ(events.size(), 1u);
  api::set_account_ports(state_, {});
}

TEST_F(SupportCommands, RemoteStartAnswersOneLinkAndATakenPortFails) {
  overlay::RemoteEnvironment env;
  env.bind_address = "127.0.0.1";
  env.port = 0;
  env.bind_retry_pause = std::chrono::milliseconds(0);
  overlay::remote_configure(env);
  Answer first = call("remote_start");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_TRUE(first.json.starts_with(R"("http://)")) << first.json;
  EXPECT_EQ(call("remote_start").json, first.json);
  overlay::remote_stop();

  // A port another program holds.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  env.port = ntohs(addr.sin_port);
  overlay::remote_configure(env);
  Answer taken = call("remote_start");
  ::close(fd);
  EXPECT_FALSE(taken.ok);
  EXPECT_TRUE(taken.json.starts_with(R"("remote bind failed: )")) << taken.json;
  overlay::remote_configure({});
}

}  // namespace
}  // namespace vantora::commands
