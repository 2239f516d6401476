// Commands of display outputs and overlays.
#include <chrono>
#include <thread>

#include "app/commands/checks.h"
#include "app/commands/registry.h"
#include "app/display/display.h"
#include "app/overlay/overlay.h"
#include "app/overlay/remote.h"
#include "app/settings/value_rules.h"

namespace vantora::commands {

namespace {

using display::Highlights;

Result<framework::AppHandle*> app_of(Call& call) {
  if (call.app() == nullptr) return fail(AppError::msg("no application handle for command `" + call.name() + "`"));
  return call.app();
}

}  // namespace

void register_display_commands(Registry& r) {
  r.set("lyrics_display", wrap([](Call& c, display::LyricFrame frame) -> Result<void> {
          return display::lyrics_display(*TRY(app_of(c)), *c.state(), frame);
        }, {"frame"}, Inject::State));
  r.set("lyrics_clear", wrap([](Call& c, std::optional<bool> restore) -> Result<void> {
          return display::lyrics_clear(*TRY(app_of(c)), *c.state(), restore.value_or(false));
        }, {"restore"}, Inject::State));
  r.set("note_display", wrap([](Call& c, display::NoteFrame frame) -> Result<void> {
          return display::note_display(*TRY(app_of(c)), *c.state(), std::move(frame));
        }, {"frame"}, Inject::State));
  r.set("note_clear", wrap([](Call& c, std::optional<bool> restore) -> Result<void> {
          return display::note_clear(*TRY(app_of(c)), *c.state(), restore.value_or(false));
        }, {"restore"}, Inject::State));
  r.set("scripture_display", wrap([](Call& c, scripture::VerseResult verse) -> Result<void> {
          return display::scripture_display(*TRY(app_of(c)), *c.state(), verse);
        }, {"verse"}, Inject::State));
  r.set("scripture_clear", wrap([](Call& c) -> Result<void> {
          return display::scripture_clear(*TRY(app_of(c)), *c.state());
        }, {}, Inject::State));
  r.set("scripture_set_highlights",
        wrap([](Call& c, Highlights ranges, std::optional<bool> secondary) -> Result<void> {
          return display::scripture_set_highlights(*TRY(app_of(c)), *c.state(), std::move(ranges),
                                                   secondary.value_or(false));
        }, {"ranges", "secondary"}, Inject::State));
  r.set("read_file_data_url",
        wrap([](Call&, std::string path) { return display::read_file_data_url(path); }, {"filePath"}));

  r.set("display_toggle_secondary", wrap([](Call& c, bool enabled) -> Result<std::optional<std::string>> {
          return display::display_toggle_secondary(*TRY(app_of(c)), *c.state(), enabled);
        }, {"enabled"}, Inject::State));
  r.set("display_set_secondary_layout", wrap([](Call& c, std::string layout) -> Result<void> {
          return display::display_set_secondary_layout(*TRY(app_of(c)), *c.state(), layout);
        }, {"layout"}, Inject::State));
  r.set("display_set_secondary_translation",
        wrap([](Call& c, std::optional<std::string> translation) -> Result<std::optional<std::string>> {
          return display::display_set_secondary_translation(*TRY(app_of(c)), *c.state(), std::move(translation));
        }, {"translation"}, Inject::State));
  r.set("display_toggle_frame", wrap([](Call& c) -> Result<void> {
          return display::display_toggle_frame(*TRY(app_of(c)), *c.state());
        }, {}, Inject::State));
  r.set("display_toggle_fullscreen", wrap([](Call& c) -> Result<void> {
          display::display_toggle_fullscreen(*TRY(app_of(c)));
          return {};
        }));

  // The state answer is written in its own key order, not as a JSON string.
  r.set("display_get_state", [](Call& c) {
    if (!c.inject_state()) return;
    auto app = app_of(c);
    if (!app) return c.reject(app.error());
    auto text = display::display_get_state(**app, *c.state());
    if (!text) return c.reject(text.error());
    c.answer_json_text(std::move(*text));
  });
  r.set("display_mode_change", wrap([](Call& c, std::string mode) -> Result<std::optional<std::string>> {
          // Saved and read back by every new display window.
          if (!settings::is_output_mode(mode))
            return fail(AppError::invalid_input("the display mode must be windowed, fullscreen or lower-third, not " +
                                                records::describe_found(mode)));
          // Runs as a task on a worker thread: the short waits for the old
          // window to go hold only that worker.
          return display::display_mode_change(*TRY(app_of(c)), *c.state(), mode, [](int ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          });
        }, {"mode"}, Inject::State));
  r.set("display_theme_update", wrap([](Call& c, records::Json theme) -> Result<std::optional<std::string>> {
          // Every display window and the overlay apply it as sent.
          TRY(settings::check_display_theme_update(theme, stored_display_theme(*c.state())));
          return display::display_theme_update(*TRY(app_of(c)), *c.state(), theme);
        }, {"theme"}, Inject::State));
  r.set("pick_background_image", wrap([](Call& c) -> Result<std::optional<std::string>> {
          return display::pick_background_image(*TRY(app_of(c)), *c.state());
        }, {}, Inject::State));
  r.set("display_go_live", wrap([](Call& c, bool live) -> Result<void> {
          return display::display_go_live(*TRY(app_of(c)), *c.state(), live);
        }, {"live"}, Inject::State));

  // The web overlay for video mixers and the web remote for phones.
  r.set("overlay_start", wrap([](Call&) { return overlay::overlay_start(); }));
  r.set("overlay_status", wrap([](Call&) { return overlay::overlay_status(); }));
  r.set("overlay_stop", wrap([](Call&) { overlay::overlay_stop(); }));
  r.set("remote_state_update",
        wrap([](Call&, std::string state_json) { overlay::remote_state_update(std::move(state_json)); },
             {"stateJson"}));
  r.set("remote_url", wrap([](Call&) { return overlay::remote_url(); }));
  r.set("remote_new_link", wrap([](Call&) { return overlay::remote_new_link(); }));
  r.set("remote_stop", wrap([](Call&) { overlay::remote_stop(); }));
}

}  // namespace vantora::commands
