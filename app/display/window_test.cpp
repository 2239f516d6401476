// The display window by output mode and monitors, the mode, theme, state and
// Go Live commands, and background pictures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/display/display.h"
#include "app/display/file_dialog.h"
#include "app/display/test_fixture.h"
#include "app/records/json.h"
#include "app/settings/store.h"
#include "app/state/app_state.h"

namespace vantora::display {
namespace {

using Events = std::vector<std::string>;
using framework::Monitor;

class Window : public testing::DisplayFixture {
 protected:
  void monitors(std::vector<Monitor> list) { hb_->fake_monitors() = std::move(list); }
  framework::WindowInfo display_info() { return *app().window_info(DISPLAY_LABEL); }
  // settings.json can then be neither read nor written: its folder would lie
  // under a plain file.
  void break_settings_folder() {
    std::ofstream(dir_ / "plain-file") << "x";
    **state_.data_dir.lock() = dir_ / "plain-file" / "data";
  }
  void close_display() {
    framework::WindowOp op;
    op.kind = framework::WindowOp::Close;
    ASSERT_TRUE(app().window_op(DISPLAY_LABEL, op));
  }
};

const Monitor PRIMARY{"DP-1", 0, 0, 1920, 1080, 1.0, true};
const Monitor PROJECTOR{"HDMI-1", 1920, 0, 1280, 720, 1.0, false};

TEST_F(Window, PlacementByModeAndMonitors) {
  struct Case {
    const char* mode;
    std::vector<Monitor> monitors;
    bool show_frame;
    int x;  // 0 also where the system places it
    bool fullscreen;
    std::vector<testing::WatchStart> watch;
    bool covers_operator;  // a full screen on the operator's monitor
  };
  const Case cases[] = {
      {"fullscreen", {PRIMARY, PROJECTOR}, true, 1920, true, {{1920, 0}}, false},
      {"fullscreen", {PRIMARY}, true, 0, true, {{0, 0}}, true},
      {"fullscreen", {}, true, 0, true, {}, true},
      {"windowed", {PRIMARY}, false, 0, false, {}, false},
      {"windowed", {PRIMARY, PROJECTOR}, true, 1920, false, {}, false},
      {"windowed", {PRIMARY, PROJECTOR}, false, 1920, true, {{1920, 0}}, false},
      {"lower-third", {PRIMARY, PROJECTOR}, true, 1920, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " monitors " + std::to_string(c.monitors.size()) + " frame " +
                 std::to_string(c.show_frame));
    write_settings(std::string(R"({"output_mode":")") + c.mode + "\"}");
    set_output_mode(state_, c.mode);
    { (*state_.sub_state<DisplayState>().lock())->show_frame = c.show_frame; }
    monitors(c.monitors);
    watches_.clear();
    keep_awake_.clear();
    events();

    ASSERT_TRUE(open_display_window(app(), state_));
    auto info = display_info();
    EXPECT_EQ(info.title, DISPLAY_TITLE);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    EXPECT_EQ(info.x, c.x);
    EXPECT_EQ(info.fullscreen, c.fullscreen);
    EXPECT_EQ(info.decorated, !c.fullscreen);
    EXPECT_EQ(info.always_on_top, c.fullscreen);
    // The display never has the keyboard.
    EXPECT_FALSE(info.focused);
    EXPECT_EQ(watches_, c.watch);
    EXPECT_EQ(keep_awake_, std::vector<bool>{true});
    EXPECT_EQ(events(), (Events{"display_opened null", fmt::format(R"(display_window_state {{"coversOperator":{},"fullscreen":{}}})",
                                                                   c.covers_operator, c.fullscreen)}));
    EXPECT_EQ(snapshot().mode, c.mode);

    close_display();
    EXPECT_EQ(keep_awake_, (std::vector<bool>{true, false}));
    EXPECT_EQ(events(), (Events{"display_closed null"}));
  }
}

TEST_F(Window, ASecondOpenIsRefusedAndSendsNothing) {
  ASSERT_TRUE(open_display_window(app(), state_));
  events();
  auto again = open_display_window(app(), state_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a display window is already open; close it and wait before creating another");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(keep_awake_.size(), 1u);
  EXPECT_EQ(app().window_labels().size(), 2u);
}

TEST_F(Window, TheSavedModeIsTakenAtOpeningButALowerThirdJustChosenStays) {
  // A saved mode wins over what the state said.
  write_settings(R"({"output_mode":"fullscreen"})");
  ASSERT_TRUE(display_go_live(app(), state_, true));
  EXPECT_EQ(snapshot().mode, "fullscreen");
  ASSERT_TRUE(display_go_live(app(), state_, false));

  // Loading the settings turns a saved lower third into "windowed"; the
  // mode the operator just chose must survive the window's opening.
  ASSERT_TRUE(display_mode_change(app(), state_, "lower-third"));
  EXPECT_NE(read_settings().find("\"lower-third\""), std::string::npos);
  ASSERT_TRUE(display_go_live(app(), state_, true));
  EXPECT_EQ(snapshot().mode, "lower-third");
  EXPECT_FALSE(display_info().fullscreen);
}

TEST_F(Window, ModeChange) {
  // Not live: stored, saved and announced; no window.
  ASSERT_TRUE(display_mode_change(app(), state_, "fullscreen"));
  EXPECT_EQ(snapshot().mode, "fullscreen");
  EXPECT_NE(read_settings().find(R"("output_mode": "fullscreen")"), std::string::npos);
  EXPECT_EQ(events(), (Events{R"(display_mode_change "fullscreen")"}));
  EXPECT_FALSE(display_window_open(app()));

  // The same mode again does nothing at all.
  ASSERT_TRUE(display_mode_change(app(), state_, "fullscreen"));
  EXPECT_TRUE(events().empty());

  // Live: the window stays, full screen or not; a change to "fullscreen"
  // puts it full screen on the projector.
  monitors({PRIMARY, PROJECTOR});
  ASSERT_TRUE(display_mode_change(app(), state_, "windowed"));
  ASSERT_TRUE(display_go_live(app(), state_, true));
  ASSERT_FALSE(display_info().fullscreen);
  events();
  ASSERT_TRUE(display_mode_change(app(), state_, "lower-third"));
  EXPECT_EQ(events(), (Events{R"(display_mode_change "lower-third")"}));
  ASSERT_TRUE(display_mode_change(app(), state_, "fullscreen"));
  EXPECT_EQ(events(), (Events{R"(display_window_state {"coversOperator":false,"fullscreen":true})",
                              R"(display_mode_change "fullscreen")"}));
  auto info = display_info();
  EXPECT_TRUE(info.fullscreen);
  EXPECT_EQ(info.x, 1920);
  ASSERT_TRUE(display_mode_change(app(), state_, "windowed"));
  EXPECT_TRUE(display_info().fullscreen) << "a mode change keeps the window's full screen";
  EXPECT_EQ(events(), (Events{R"(display_mode_change "windowed")"}));
  EXPECT_EQ(app().window_labels().size(), 2u);
}

// Full screen switched from the live bar is how the display opens next
// time; a lower third keeps its mode.
TEST_F(Window, TheFullScreenToggleIsKeptForTheNextRun) {
  monitors({PRIMARY, PROJECTOR});
  ASSERT_TRUE(display_mode_change(app(), state_, "windowed"));
  ASSERT_TRUE(display_go_live(app(), state_, true));
  ASSERT_FALSE(display_info().fullscreen);
  events();
  display_toggle_fullscreen(app(), state_);
  EXPECT_TRUE(display_info().fullscreen);
  EXPECT_EQ(snapshot().mode, "fullscreen");
  EXPECT_NE(read_settings().find(R"("output_mode": "fullscreen")"), std::string::npos);
  display_toggle_fullscreen(app(), state_);
  EXPECT_FALSE(display_info().fullscreen);
  EXPECT_NE(read_settings().find(R"("output_mode": "windowed")"), std::string::npos);
  ASSERT_TRUE(display_mode_change(app(), state_, "lower-third"));
  display_toggle_fullscreen(app(), state_);
  EXPECT_EQ(snapshot().mode, "lower-third");
  EXPECT_EQ(read_settings().find(R"("output_mode": "fullscreen")"), std::string::npos) << read_settings();
}

// The second translation is saved as chosen and comes back at the next
// start; clearing it is saved too.
TEST_F(Window, TheSecondTranslationIsKeptForTheNextRun) {
  ASSERT_TRUE(display_set_secondary_translation(app(), state_, std::string(" WEB ")));
  EXPECT_NE(read_settings().find(R"("secondary_translation": "WEB")"), std::string::npos) << read_settings();
  auto saved = settings::load_settings(dir_ / "data" / "settings.json");
  ASSERT_TRUE(saved) << saved.error().message;
  state::AppState next;
  restore_secondary_translation(next, saved->secondary_translation);
  auto d = display_snapshot(next);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->secondary_translation, "WEB");
  EXPECT_EQ(d->last_secondary_translation, "WEB");
  ASSERT_TRUE(display_set_secondary_translation(app(), state_, std::nullopt));
  EXPECT_EQ(read_settings().find("secondary_translation"), std::string::npos) << read_settings();
  restore_secondary_translation(next, std::string("  "));
  EXPECT_EQ(display_snapshot(next)->secondary_translation, "WEB");
}

TEST_F(Window, AModeThatCannotBeSavedIsStillPutInPlaceAndTheAnswerSaysSo) {
  monitors({PRIMARY, PROJECTOR});
  ASSERT_TRUE(display_go_live(app(), state_, true));
  ASSERT_FALSE(display_info().fullscreen);
  events();
  break_settings_folder();
  auto r = display_mode_change(app(), state_, "fullscreen");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);
  EXPECT_TRUE(r->value().starts_with(MODE_NOT_SAVED)) << **r;
  EXPECT_EQ(snapshot().mode, "fullscreen");
  // The window takes the mode just chosen, kept as it is.
  EXPECT_TRUE(display_info().fullscreen);
  EXPECT_EQ(events(), (Events{R"(display_window_state {"coversOperator":false,"fullscreen":true})",
                              R"(display_mode_change "fullscreen")"}));
}

TEST_F(Window, ThemeUpdateSavesThenAnnouncesAndAnUnsavedThemeIsStillAnnounced) {
  records::Json theme = {{"fontSize", 60}, {"textColor", "#ff0000"}};
  auto saved = display_theme_update(app(), state_, theme);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, std::nullopt);
  EXPECT_EQ(events(), (Events{R"(display_theme_update {"fontSize":60,"textColor":"#ff0000"})"}));
  EXPECT_NE(read_settings().find(R"("fontSize": 60)"), std::string::npos);

  const std::string before = read_settings();
  break_settings_folder();
  records::Json bigger = {{"fontSize", 72}};
  auto unsaved = display_theme_update(app(), state_, bigger);
  ASSERT_TRUE(unsaved);
  ASSERT_TRUE(*unsaved);
  EXPECT_TRUE(unsaved->value().starts_with(THEME_NOT_SAVED)) << **unsaved;
  EXPECT_EQ(events(), (Events{R"(display_theme_update {"fontSize":72})"}));
  EXPECT_EQ(before, read_settings());
}

TEST_F(Window, StateAnswer) {
  auto text = display_get_state(app(), state_);
  ASSERT_TRUE(text);
  const std::string tail =
      R"(,"mode":"windowed","verse":null,"parkedVerse":null,"lyric":null,"note":null,"highlights":[],)"
      R"("secondaryHighlights":[],"secondaryTranslation":null,"lastSecondaryTranslation":null,)"
      R"("secondaryLayout":"side-by-side","live":false,"black":false,"fullscreen":false,"coversOperator":false})";
  ASSERT_TRUE(text->starts_with(R"({"theme":{"backgroundMode":"solid",)")) << *text;
  EXPECT_TRUE(text->ends_with(tail)) << *text;
  EXPECT_TRUE(records::parse_json(*text));

  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  ASSERT_TRUE(scripture_set_highlights(app(), state_, {{1, 4}}, false));
  ASSERT_TRUE(display_go_live(app(), state_, true));
  auto live = records::parse_json(*display_get_state(app(), state_));
  EXPECT_EQ((*live)["live"], true);
  EXPECT_EQ((*live)["verse"]["id"], "id-KJV-16");
  EXPECT_EQ((*live)["highlights"], records::Json::parse("[[1,4]]"));
  EXPECT_EQ((*live)["fullscreen"], false);

  poison_display();
  EXPECT_EQ(display_get_state(app(), state_).error().message, "display lock poisoned");
}

TEST_F(Window, GoLive) {
  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  ASSERT_TRUE(display_go_live(app(), state_, true));
  ASSERT_TRUE(scripture_set_highlights(app(), state_, {{0, 1}}, false));

  // Off: the verse is parked, the lists emptied, the window closed.
  ASSERT_TRUE(display_go_live(app(), state_, false));
  auto d = snapshot();
  EXPECT_FALSE(d.verse);
  ASSERT_TRUE(d.parked_verse);
  EXPECT_TRUE(d.highlights.empty());
  EXPECT_FALSE(display_window_open(app()));

  // Off again with nothing shown keeps the parked verse.
  ASSERT_TRUE(scripture_set_highlights(app(), state_, {{0, 1}}, true));
  ASSERT_TRUE(display_go_live(app(), state_, false));
  EXPECT_TRUE(snapshot().parked_verse);
  EXPECT_TRUE(snapshot().secondary_highlights.empty());

  // On discards it; on while open only clears a parked verse again.
  ASSERT_TRUE(display_go_live(app(), state_, true));
  EXPECT_FALSE(snapshot().parked_verse);
  events();
  ASSERT_TRUE(display_go_live(app(), state_, true));
  EXPECT_TRUE(events().empty());
}

TEST_F(Window, FrameAndFullScreenToggles) {
  // Without a window: the flag flips, nothing else happens.
  ASSERT_TRUE(display_toggle_frame(app(), state_));
  EXPECT_FALSE(snapshot().show_frame);
  display_toggle_fullscreen(app(), state_);
  EXPECT_FALSE(display_window_open(app()));

  ASSERT_TRUE(display_toggle_frame(app(), state_));
  monitors({PRIMARY, PROJECTOR});
  ASSERT_TRUE(open_display_window(app(), state_));
  ASSERT_TRUE(display_toggle_frame(app(), state_));
  EXPECT_FALSE(display_info().decorated);
  ASSERT_TRUE(display_toggle_frame(app(), state_));
  events();

  // Full screen goes onto the projector, above everything, without frame.
  display_toggle_fullscreen(app(), state_);
  auto on = display_info();
  EXPECT_TRUE(on.fullscreen);
  EXPECT_EQ(on.x, 1920);
  EXPECT_TRUE(on.always_on_top);
  EXPECT_FALSE(on.decorated);
  EXPECT_EQ(events(), (Events{R"(display_window_state {"coversOperator":false,"fullscreen":true})",
                              R"(display_mode_change "fullscreen")"}));

  // Out of it: the frame the operator chose, no longer above the others.
  display_toggle_fullscreen(app(), state_);
  auto off = display_info();
  EXPECT_FALSE(off.fullscreen);
  EXPECT_FALSE(off.always_on_top);
  EXPECT_TRUE(off.decorated);
  EXPECT_EQ(events(), (Events{R"(display_window_state {"coversOperator":false,"fullscreen":false})",
                              R"(display_mode_change "windowed")"}));
}

// The monitor chosen in the settings is found by its position, else by its
// name; gone, the first one away from the primary serves again.
TEST_F(Window, FullScreenGoesToTheChosenMonitor) {
  const Monitor SIDE{"DP-2", -1280, 0, 1280, 1024, 1.0, false};
  struct Case {
    const char* chosen;
    int x;
    bool covers_operator;
  };
  const Case cases[] = {
      {R"({"name":"DP-2","x":-1280,"y":0})", -1280, false},
      {R"({"name":"DP-2","x":-1920,"y":0})", -1280, false},  // moved: its name
      {R"({"name":"HDMI-1","x":-1280,"y":0})", -1280, false},  // the position first
      {R"({"name":"gone","x":5000,"y":0})", 1920, false},
      {R"({"name":"DP-1","x":0,"y":0})", 0, true},  // the operator's own screen
      {"null", 1920, false},
  };
  monitors({PRIMARY, PROJECTOR, SIDE});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    write_settings(std::string(R"({"output_mode":"fullscreen","display_monitor":)") + c.chosen + "}");
    set_output_mode(state_, "fullscreen");
    watches_.clear();
    ASSERT_TRUE(open_display_window(app(), state_));
    EXPECT_EQ(display_info().x, c.x);
    EXPECT_TRUE(display_info().fullscreen);
    EXPECT_EQ(watches_, (std::vector<testing::WatchStart>{{c.x, 0}}));
    auto state = records::parse_json(*display_get_state(app(), state_));
    EXPECT_EQ((*state)["coversOperator"], c.covers_operator);
    close_display();
  }
  // A window put full screen later goes there too.
  write_settings(R"({"output_mode":"windowed","display_monitor":{"name":"DP-2","x":-1280,"y":0}})");
  set_output_mode(state_, "windowed");
  ASSERT_TRUE(open_display_window(app(), state_));
  EXPECT_EQ(display_info().x, -1280);
  display_set_fullscreen(app(), state_, true);
  EXPECT_EQ(display_info().x, -1280);
  EXPECT_TRUE(display_info().fullscreen);
}

TEST_F(Window, AFullScreenOnTheOnlyMonitorCoversTheOperatorAndTheWindowSaysSo) {
  monitors({PRIMARY});
  ASSERT_TRUE(open_display_window(app(), state_));
  events();
  display_set_fullscreen(app(), state_, true);
  EXPECT_EQ(events(), (Events{R"(display_window_state {"coversOperator":true,"fullscreen":true})"}));
  auto state = records::parse_json(*display_get_state(app(), state_));
  EXPECT_EQ((*state)["fullscreen"], true);
  EXPECT_EQ((*state)["coversOperator"], true);
  // Asked again, nothing new is said.
  display_set_fullscreen(app(), state_, true);
  EXPECT_TRUE(events().empty());
  // Closed and opened again, the state is told afresh.
  close_display();
  ASSERT_TRUE(open_display_window(app(), state_));
  EXPECT_EQ(events(), (Events{"display_closed null", "display_opened null",
                              R"(display_window_state {"coversOperator":false,"fullscreen":false})"}));
}

TEST_F(Window, BlackHidesTheContentUntilItIsTurnedOffOrTheWindowCloses) {
  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  ASSERT_TRUE(display_go_live(app(), state_, true));
  events();
  ASSERT_TRUE(display_black(app(), state_, true));
  ASSERT_TRUE(display_black(app(), state_, true));
  EXPECT_EQ(events(), (Events{"display_black true"}));
  EXPECT_EQ((*records::parse_json(*display_get_state(app(), state_)))["black"], true);
  // What is shown stays for when black ends.
  EXPECT_TRUE(snapshot().verse);
  ASSERT_TRUE(display_black(app(), state_, false));
  EXPECT_EQ(events(), (Events{"display_black false"}));

  ASSERT_TRUE(display_black(app(), state_, true));
  close_display();
  EXPECT_FALSE(snapshot().black);
  poison_display();
  EXPECT_EQ(display_black(app(), state_, true).error().message, "display lock poisoned");
}

TEST_F(Window, ClosingTheOperatorWindowWhileLiveAsksFirst) {
  // Not live: nothing to ask.
  EXPECT_FALSE(hold_operator_close(app(), state_));
  ASSERT_TRUE(display_go_live(app(), state_, true));
  events();
  EXPECT_TRUE(hold_operator_close(app(), state_));
  EXPECT_EQ(events(), (Events{R"(operator_close_requested {"live":true,"running":[]})"}));
  // Pressed again while the question is out: it closes.
  EXPECT_FALSE(hold_operator_close(app(), state_));

  // Kept open: the next press asks again.
  ASSERT_TRUE(operator_close(app(), state_, false));
  EXPECT_TRUE(display_window_open(app()));
  EXPECT_TRUE(hold_operator_close(app(), state_));
  events();

  // Confirmed: live ends and the operator window goes.
  ASSERT_TRUE(operator_close(app(), state_, true));
  EXPECT_FALSE(display_window_open(app()));
  EXPECT_TRUE(app().window_labels().empty());
}

// Not live, but a stream and the web remote run: closing names them first;
// with nothing running it closes at once.
TEST_F(Window, ClosingWithOutputsRunningNamesThem) {
  std::vector<std::string> running = {"the stream", "the web remote"};
  auto hooks = display_hooks(state_);
  hooks.running_outputs = [&running] { return running; };
  set_display_hooks(state_, hooks);
  events();
  EXPECT_TRUE(hold_operator_close(app(), state_));
  EXPECT_EQ(events(), (Events{R"(operator_close_requested {"live":false,"running":["the stream","the web remote"]})"}));
  ASSERT_TRUE(operator_close(app(), state_, false));
  running.clear();
  EXPECT_FALSE(hold_operator_close(app(), state_));
  EXPECT_TRUE(events().empty());
}

TEST_F(Window, BackgroundPictureCopies) {
  auto picked = dir_ / "Photo.JPG";
  std::ofstream(picked) << "jpeg";
  auto copy = copy_background_image(state_, picked, 1700000000123);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, (dir_ / "data" / "backgrounds" / "bg-1700000000123.JPG").string());
  EXPECT_TRUE(std::filesystem::exists(*copy));

  auto bare = dir_ / "picture";
  std::ofstream(bare) << "png";
  EXPECT_EQ(*copy_background_image(state_, bare, -5), (dir_ / "data" / "backgrounds" / "bg-0.png").string());

  EXPECT_EQ(copy_background_image(state_, dir_ / "gone.png", 1).error().kind, ErrorKind::Io);
  **state_.data_dir.lock() = std::nullopt;
  auto none = copy_background_image(state_, picked, 1);
  EXPECT_EQ(none.error().kind, ErrorKind::Configuration);
  EXPECT_EQ(none.error().message, "app data dir not resolved");
}

TEST_F(Window, PickBackgroundImageCopiesThePickAndACancelAnswersNothing) {
  auto picked = dir_ / "sunrise.webp";
  std::ofstream(picked) << "webp";
  std::optional<std::filesystem::path> choice = picked;
  auto hooks = display_hooks(state_);
  hooks.pick_image = [&](framework::AppHandle&) { return choice; };
  set_display_hooks(state_, hooks);
  auto copy = pick_background_image(app(), state_);
  ASSERT_TRUE(copy && *copy);
  EXPECT_TRUE((*copy)->ends_with(".webp"));
  EXPECT_EQ(std::filesystem::path(**copy).parent_path(), dir_ / "data" / "backgrounds");

  choice.reset();
  **state_.data_dir.lock() = std::nullopt;  // a cancel never reaches the data folder
  copy = pick_background_image(app(), state_);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(*copy);
}

// A file dialog left open when the program closes: the loop that would
// answer it has stopped, so the command waiting on it is answered with
// nothing, and one asked for afterwards at once; else the program never
// ends.
TEST_F(Window, AFileDialogLeftOpenAtTheEndIsAnsweredWithNothing) {
  std::promise<std::optional<std::filesystem::path>> got;
  auto waited = got.get_future();
  std::thread asking([&] { got.set_value(select_folder_dialog(app(), "Choose a folder of pictures")); });
  // The loop is never pumped: the dialog's task waits, as after the end.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  close_dialogs();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the asking command never ended";
  asking.join();
  EXPECT_EQ(waited.get(), std::nullopt);
  EXPECT_TRUE(open_files_dialog(app(), "Add tracks", {"Music", {"mp3"}}).empty());
  reopen_dialogs();
  // The task left behind finds its dialog answered and shows nothing.
  hb_->pump();
}

}  // namespace
}  // namespace vantora::display
