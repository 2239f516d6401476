#pragma once
// PulseAudio through a table filled at the first listing or stream, not
// linked into the program: the library and its own (D-Bus, sndfile, ...)
// cost every start their loading before main, sound or not. Without the
// library every connection fails as if no sound server answered.
#include <pulse/pulseaudio.h>

#include <expected>
#include <string>

namespace vantora::platform {

inline constexpr const char* PULSE_SONAME = "libpulse.so.0";

#define VANTORA_PULSE_FUNCTIONS(X)                                                                                 \
  X(threaded_mainloop_new) X(threaded_mainloop_free) X(threaded_mainloop_start) X(threaded_mainloop_stop)          \
  X(threaded_mainloop_lock) X(threaded_mainloop_unlock) X(threaded_mainloop_wait) X(threaded_mainloop_signal)      \
  X(threaded_mainloop_get_api) X(context_new) X(context_connect) X(context_disconnect) X(context_unref)            \
  X(context_set_state_callback) X(context_get_state) X(context_errno) X(context_rttime_new)                        \
  X(context_get_server_info) X(context_get_sink_info_list) X(context_get_source_info_list) X(operation_get_state) \
  X(operation_cancel) X(operation_unref) X(rtclock_now) X(strerror) X(stream_new) X(stream_unref)                  \
  X(stream_connect_playback) X(stream_connect_record) X(stream_disconnect) X(stream_get_state)                     \
  X(stream_set_state_callback) X(stream_set_write_callback) X(stream_set_read_callback) X(stream_cork)             \
  X(stream_begin_write) X(stream_cancel_write) X(stream_write) X(stream_peek) X(stream_drop)                       \
  X(stream_readable_size) X(sample_spec_valid) X(sample_size) X(frame_size) X(usec_to_bytes)                       \
  X(sample_format_to_string) X(channel_map_init_extend) X(proplist_gets) \
  X(context_load_module) X(context_unload_module) X(context_get_sink_info_by_name) X(context_get_sink_input_info_list) \
  X(context_move_sink_input_by_index)

// Each pa_<name> of the library as the member <name>.
struct PulseLibrary {
#define VANTORA_PULSE_SLOT(name) decltype(&::pa_##name) name = nullptr;
  VANTORA_PULSE_FUNCTIONS(VANTORA_PULSE_SLOT)
#undef VANTORA_PULSE_SLOT
};

// The table from the named library, or why it could not be had.
std::expected<PulseLibrary, std::string> load_pulse_library(const char* soname);

// PULSE_SONAME's table, loaded once (racing threads wait) and kept, the
// failure too, for the program's life.
const std::expected<PulseLibrary, std::string>& pulse_library();

// The loaded table; only where a connection has been opened.
inline const PulseLibrary& pulse() { return *pulse_library(); }

// The server's text for code; without the library, why it is missing.
std::string pulse_error_text(int code);

}  // namespace vantora::platform
