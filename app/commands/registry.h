#pragma once
// The command table's bodies. Each family file (bible.cpp, notes.cpp, ...)
// has one registration function that installs the handlers of its commands;
// a table name left without a handler answers "<name> is not available yet"
// and must be listed in pending.cpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/call.h"
#include "app/commands/table.h"

namespace vantora::commands {

using Handler = std::function<void(Call&)>;
// The work a first step leaves for the task; empty when the step answered.
using TaskRest = std::move_only_function<void(Call&)>;
// A command run as a task may first try to answer on the calling thread, for
// the common case that needs no disk, network or contended lock; it leaves
// the rest to the task otherwise. It must never wait.
using FirstStep = std::function<TaskRest(Call&)>;

struct Entry {
  Handler handler;  // empty: not available yet
  // For commands run as a task: the value answered (as success) when the
  // task's work ends without a result; unset answers a failure text.
  std::optional<Json> task_fallback;
  // For commands run as a task: tried at once before any task is spawned.
  FirstStep first_step;
};

class Registry {
 public:
  Registry();
  // Installs the handler of a table name. Installing an unknown name, or a
  // name twice, is a programmer error and panics at start-up.
  void set(std::string_view name, Handler handler, std::optional<Json> task_fallback = {});
  // Adds a first step to a name installed with set() and run as a task;
  // anything else is a programmer error and panics at start-up.
  void set_first_step(std::string_view name, FirstStep step);
  const Entry& at(size_t index) const { return entries_[index]; }
  bool has(std::string_view name) const;

 private:
  std::array<Entry, COMMAND_COUNT> entries_;
};

// One registration function per command family.
void register_shell_commands(Registry& r);          // application shell
void register_data_home_commands(Registry& r);      // application state and data home
void register_builtin_commands(Registry& r);        // ping and the dispatcher's own arms
void register_settings_commands(Registry& r);
void register_account_commands(Registry& r);        // account and cloud API
void register_audio_commands(Registry& r);          // audio capture and cloud transcription
void register_bible_commands(Registry& r);
void register_import_commands(Registry& r);         // Bible import
void register_scripture_commands(Registry& r);      // live scripture detection
void register_display_commands(Registry& r);        // display outputs and overlays
void register_history_commands(Registry& r);        // transcript history and session records
void register_local_stt_commands(Registry& r);      // on-device transcription
void register_related_commands(Registry& r);        // related verses and key terms
void register_songs_commands(Registry& r);          // songs and media library
void register_library_commands(Registry& r);        // the media library, its folder and the asset scope
void register_presentations_commands(Registry& r);  // presentations, their editor, the designer and help
void register_notes_commands(Registry& r);          // sermon notes
void register_service_plans_commands(Registry& r);  // service plans and sessions
void register_capture_commands(Registry& r);        // capture sources and media
void register_web_page_commands(Registry& r);       // web page sources
void register_browser_commands(Registry& r);        // the browser, lyrics-search and source interaction windows
void register_room_sound_commands(Registry& r);     // room sound
void register_media_commands(Registry& r);          // local media: WebM copies and codec families
void register_recording_commands(Registry& r);      // recording and streaming
void register_broadcast_commands(Registry& r);      // live streaming: destinations and stream keys
void register_output_window_commands(Registry& r);  // the stage display, program output and monitor list
void register_phone_commands(Registry& r);          // phone camera
void register_ndi_commands(Registry& r);            // NDI and virtual camera
void register_vcam_commands(Registry& r);           // the virtual camera's own commands
void register_studio_commands(Registry& r);         // studio and social export, Naveport
void register_stock_commands(Registry& r);          // stock media search, preview and download
void register_chat_commands(Registry& r);           // the live chat window

// Every family above, in table order.
void register_all_commands(Registry& r);

// The names whose bodies are not built yet (pending.cpp), and the text they
// answer.
std::span<const std::string_view> pending_commands();
std::string not_available_text(std::string_view name);

}  // namespace vantora::commands
