/*
 * Holds one entry per command of the table and fills the entries by name. A name is turned into
 * its table index, and that index addresses both the table row and the entry. A handler has to be
 * installed before a first step can be added to it, and a wrong name or order panics instead of
 * returning an error.
 */
#include "app/commands/registry.h"

#include <fmt/format.h>

#include "app/base/panic.h"

namespace vantora::commands {

Registry::Registry() = default;

void Registry::set(std::string_view name, Handler handler, std::optional<Json> task_fallback) {
  auto index = find_command(name);
  if (!index) base::panic(fmt::format("command {} is not in the command table", name));
  Entry& e = entries_[*index];
  // A non-empty handler marks the entry as taken, so two families can't claim the same name.
  if (e.handler) base::panic(fmt::format("command {} is installed twice", name));
  e.handler = std::move(handler);
  e.task_fallback = std::move(task_fallback);
}

void Registry::set_first_step(std::string_view name, FirstStep step) {
  auto index = find_command(name);
  // The index is tested first because the other two conditions use it.
  if (!index || !entries_[*index].handler || command_table()[*index].route != Route::Task)
    base::panic(fmt::format("command {} takes no first step", name));
  entries_[*index].first_step = std::move(step);
}

// False both for a name outside the table and for one still without a handler.
bool Registry::has(std::string_view name) const {
  auto index = find_command(name);
  return index && static_cast<bool>(entries_[*index].handler);
}

// A family left out here keeps its names without handlers, and one listed twice panics in set().
void register_all_commands(Registry& r) {
  register_shell_commands(r);
  register_data_home_commands(r);
  register_builtin_commands(r);
  register_settings_commands(r);
  register_account_commands(r);
  register_audio_commands(r);
  register_bible_commands(r);
  register_import_commands(r);
  register_scripture_commands(r);
  register_display_commands(r);
  register_history_commands(r);
  register_local_stt_commands(r);
  register_related_commands(r);
  register_songs_commands(r);
  register_library_commands(r);
  register_presentations_commands(r);
  register_notes_commands(r);
  register_service_plans_commands(r);
  register_capture_commands(r);
  register_web_page_commands(r);
  register_browser_commands(r);
  register_room_sound_commands(r);
  register_media_commands(r);
  register_recording_commands(r);
  register_broadcast_commands(r);
  register_output_window_commands(r);
  register_phone_commands(r);
  register_ndi_commands(r);
  register_vcam_commands(r);
  register_studio_commands(r);
  register_stock_commands(r);
  register_chat_commands(r);
}

}  // namespace vantora::commands
