#pragma once
// The display's tests: a headless application with the operator window, an
// AppState over a small bible.db (John 3:16 in KJV and WEB) and an imported
// Bible, a data folder for settings.json, and hooks that record what the
// display asked of live detection, keep-awake and the monitor watch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bible/imported.h"
#include "app/bible/test_fixture.h"
#include "app/display/display.h"
#include "app/state/app_state.h"
#include "framework/headless/headless.h"

namespace vantora::display::testing {

class PageAssets final : public framework::AssetProvider {
 public:
  std::optional<framework::Bytes> lookup_asset(std::string_view) const override { return std::nullopt; }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {}; }
};

struct WatchStart {
  int x = 0, y = 0;
  bool operator==(const WatchStart&) const = default;
};

// A fresh folder for the running test, named after it.
inline std::filesystem::path fresh_test_dir(const std::string& prefix) {
  auto dir = std::filesystem::temp_directory_path() /
             (prefix + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  return dir;
}

// Under `dir`: a resource folder whose bible.db holds John 3:first..last in
// KJV ("kjv <n>") and WEB ("web <n>"), and a data folder whose
// imported-bibles.db holds "Gap Bible" with the given abbreviation and John 3
// verses ("gap <n>"); both folders handed to the state. Answers the imported
// Bible's code.
inline std::string write_test_stores(state::AppState& state, const std::filesystem::path& dir, int first, int last,
                                     const std::vector<int64_t>& imported_verses,
                                     std::optional<std::string> abbreviation = std::nullopt) {
  bible::testing::BibleFixture f;
  for (int v = first; v <= last; ++v)
    f.verses.push_back({43, 3, v, {"kjv " + std::to_string(v), "web " + std::to_string(v)}});
  bible::testing::write_bible_fixture(dir / "res" / "data" / "bible.db", f);
  std::filesystem::create_directories(dir / "data");
  **state.resource_dir.lock() = dir / "res";
  **state.data_dir.lock() = dir / "data";

  auto conn = bible::open_imported_bibles_db(dir / "data" / "imported-bibles.db").value();
  bible::ParsedBible parsed;
  parsed.full_name = "Gap Bible";
  parsed.abbreviation = std::move(abbreviation);
  parsed.source_format = "json";
  for (int64_t v : imported_verses) parsed.verses.push_back({43, 3, v, "gap " + std::to_string(v)});
  return bible::insert_imported_translation(conn, parsed, std::nullopt, 0).value().code;
}

class DisplayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("vantora-display-");
    imported_ = write_test_stores(state_, dir_, 16, 17, {16}, "   ");

    DisplayHooks hooks;
    hooks.note_manual_display = [this] { ++manual_notes_; };
    hooks.keep_awake = [this](bool on) { keep_awake_.push_back(on); };
    hooks.start_watch = [this](framework::AppHandle&, state::AppState&, int x, int y) {
      watches_.push_back({x, y});
    };
    set_display_hooks(state_, hooks);

    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    hb_ = backend.get();
    framework::Builder b;
    b.invoke_key("k");
    b.on_window_event([this](framework::AppHandle&, const framework::WindowEvent& e) {
      if (e.kind == framework::WindowEventKind::CloseRequested && e.label == DISPLAY_LABEL && hold_display_open_)
        e.prevent_close();
    });
    framework::Context c;
    c.config.product_name = "Vantora";
    c.config.identifier = "test.display";
    c.assets = std::make_shared<PageAssets>();
    auto built = b.build(std::move(c), std::move(backend));
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(*built);
    ASSERT_TRUE(app_->start([](framework::AppHandle&, const framework::RunEvent& e) {
      if (e.kind == framework::RunEventKind::ExitRequested) e.prevent_exit();
    }));
    framework::WindowConfig main;
    main.label = OPERATOR_LABEL;
    ASSERT_TRUE(app().create_window(main));
    hb_->pump();
    mark();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  framework::AppHandle& app() { return app_->handle(); }

  // Events sent since the last mark, as "name payload" lines.
  void mark() { seen_ = hb_->emitted_log().size(); }
  std::vector<std::string> events() {
    hb_->pump();
    std::vector<std::string> out;
    auto log = hb_->emitted_log();
    for (size_t i = seen_; i < log.size(); ++i) {
      const auto& m = log[i].message;
      std::string name = m["event"].get<std::string>();
      if (name == "diag_log") continue;
      out.push_back(name + " " + summary(m["payload"], log[i].payload_text()));
    }
    seen_ = log.size();
    return out;
  }
  // A payload in short: null, a verse as its reference and translation, a
  // frame by its title or text, anything else as the JSON text sent.
  static std::string summary(const records::Json& p, const std::string& text) {
    if (p.is_null()) return "null";
    if (p.is_object() && p.contains("reference"))
      return p["reference"]["book"].get<std::string>() + " " + std::to_string(p["reference"]["chapter"].get<int>()) +
             ":" + std::to_string(p["reference"]["verseStart"].get<int>()) + " " + p["translation"].get<std::string>();
    if (p.is_object() && p.contains("lines")) return "lyric " + p["title"].get<std::string>();
    if (p.is_object() && p.contains("blocks")) return "note " + p["text"].get<std::string>();
    return text;
  }

  static scripture::VerseResult verse(std::string translation, int64_t v = 16, std::string text = "") {
    scripture::VerseResult r;
    r.id = "id-" + translation + "-" + std::to_string(v);
    r.reference.book = "John";
    r.reference.chapter = 3;
    r.reference.verseStart = v;
    r.text = text.empty() ? "text of " + std::to_string(v) : text;
    r.translation = std::move(translation);
    r.timestamp = 1;
    return r;
  }
  static LyricFrame lyric(std::string title) {
    LyricFrame f;
    f.songId = 7;
    f.source = "local";
    f.title = std::move(title);
    f.lines = {"line one", "line two"};
    return f;
  }

  void write_settings(const std::string& text) {
    std::ofstream(dir_ / "data" / "settings.json") << text;
  }
  std::string read_settings() {
    std::ifstream in(dir_ / "data" / "settings.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  DisplayState snapshot() { return *display_snapshot(state_); }
  void poison_display() {
    try {
      auto g = state_.sub_state<DisplayState>().lock();
      throw std::runtime_error("holder panicked");
    } catch (const std::runtime_error&) {
    }
  }

  std::filesystem::path dir_;
  state::AppState state_;
  std::string imported_;
  framework::headless::HeadlessBackend* hb_ = nullptr;
  std::unique_ptr<framework::App> app_;
  size_t seen_ = 0;
  int manual_notes_ = 0;
  std::vector<bool> keep_awake_;
  std::vector<WatchStart> watches_;
  bool hold_display_open_ = false;
};

}  // namespace vantora::display::testing
