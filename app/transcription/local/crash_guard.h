#pragma once
// The crash guard: while an engine user starts the engine it keeps the note
// ".loading" in the models folder naming the stage under way. A note still
// there at the next start means that run ended inside that stage; it then
// becomes the crash note of its model, which blocks that model until the
// operator tries again. Also the exit step that stops engine work.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/transcription/local/backends.h"

namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

inline constexpr const char* LOADING_NOTE = ".loading";

struct CrashNote {
  std::string stage;
  std::string model;
  std::string devices;
  bool operator==(const CrashNote&) const = default;
};

std::string crash_note_text(const CrashNote& note);
CrashNote parse_crash_note(const std::string& text);
// ".crashed-<model with every other character than [A-Za-z0-9.-] as _>",
// ".crashed" for an empty name.
std::filesystem::path crash_note_path(const std::filesystem::path& folder, const std::string& model);
// "while it was loading the speech model", …
std::string stage_phrase(const std::string& stage);

class CrashGuard {
 public:
  // The guard of one engine start, in stage "backends".
  CrashGuard(std::filesystem::path folder, const std::filesystem::path& model_path, LogSink log = sidecar_log());
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

  void set_stage(std::string stage);
  void set_devices(std::string devices);
  const CrashNote& note() const { return note_; }

 private:
  std::filesystem::path folder_;
  CrashNote note_;
  LogSink log_;
  bool registered_ = false;
};

// None when the models folder is not known (the caller goes on unguarded).
std::unique_ptr<CrashGuard> open_crash_guard(state::AppState& app, const std::filesystem::path& model_path);
void set_crash_stage(CrashGuard& guard, std::string stage);
void set_crash_devices(CrashGuard& guard, std::string devices);

// Start-up only, before any guard exists.
std::optional<CrashNote> convert_leftover_note(const std::filesystem::path& folder, const LogSink& log = sidecar_log());
void move_crash_notes(const std::filesystem::path& folder, const std::string& old_name, const std::string& new_name);

std::optional<CrashNote> read_crash_note(const std::filesystem::path& folder, const std::string& model);
std::optional<std::string> crash_note_stage_in(const std::filesystem::path& folder, const std::string& model);
std::optional<std::string> crash_note_stage(state::AppState& app, const std::string& model);
void clear_crash_notes(const std::filesystem::path& folder, const std::string& model);

// Process-wide engine state.
extern std::atomic<uint64_t> ENGINE_USERS;
extern std::atomic<uint64_t> MODEL_LOADS;
extern std::atomic<bool> APP_QUITTING;
using AbortToken = std::shared_ptr<std::atomic<bool>>;
AbortToken make_abort_token();
void register_abort_token(const AbortToken& token);

// The time and the pause of the exit wait; tests drive both.
struct ExitClock {
  std::function<std::chrono::nanoseconds()> elapsed;
  std::function<void(std::chrono::milliseconds)> sleep;
};
ExitClock real_exit_clock();
// Closes every guard, stops engine work and waits for it: at most 5 s after
// the last model load ended, at most 20 s while one runs. True when every
// engine user ended in time.
bool note_model_in_use_at_exit(const ExitClock& clock = real_exit_clock(), const LogSink& log = sidecar_log());

// Forgets the registry and the flags; tests only.
void reset_crash_guard_state_for_tests();

}  // namespace vantora::transcription_local
