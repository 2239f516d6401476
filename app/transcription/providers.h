#pragma once
// The two streaming providers as the cloud session sees them: the socket
// addresses, and the readers that turn each text frame into the common
// ProviderMessage. Readers never fail: a frame they cannot read yields
// nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/transcription/records.h"

namespace vantora::transcription {

// One recognised word; times in ms of the connection's audio as read, wall
// clock once published. `end_ms` is never below `start_ms`.
struct TimedWord {
  std::string text;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool operator==(const TimedWord&) const = default;
};
TimedWord make_timed_word(std::string_view text, uint64_t start_ms, uint64_t end_ms);

struct ProviderItem {
  bool is_final = false;
  std::string text;
  std::vector<TimedWord> words;  // finals only
  bool operator==(const ProviderItem&) const = default;
  static ProviderItem interim(std::string t) { return {false, std::move(t), {}}; }
  static ProviderItem final_item(std::string t, std::vector<TimedWord> w = {}) { return {true, std::move(t), std::move(w)}; }
};

// The provider's word that the connection is over.
struct ProviderNotice {
  bool reconnect = true;
  std::string text;
  bool operator==(const ProviderNotice&) const = default;
};

struct ProviderMessage {
  std::optional<uint64_t> audio_end_ms;
  std::optional<ProviderNotice> notice;
  std::vector<ProviderItem> items;
  bool operator==(const ProviderMessage&) const = default;
};

// The words both providers are told to expect, in the order they are sent.
extern const std::array<std::string_view, 53> STT_KEY_TERMS;

// Where the sockets live. Tests point them at their own server.
struct ProviderHosts {
  std::string deepgram = "api.deepgram.com";
  std::string assemblyai = "streaming.assemblyai.com";
};

std::string deepgram_socket_url(uint32_t sample_rate, const TranscriptionOptions& options, bool opt_out,
                                const ProviderHosts& hosts = {});
std::string assemblyai_socket_url(uint32_t sample_rate, std::string_view token, const ProviderHosts& hosts = {});

// An unformatted end of turn, waiting for its formatted version.
struct HeldTurn {
  std::string text;
  uint64_t order = 0;
  std::vector<TimedWord> words;
};

struct AssemblyAiTurnState {
  std::optional<uint64_t> last_final_order;
  std::string last_interim_text;
  std::optional<HeldTurn> held;
};

struct DeepgramReader {};
using ReaderState = std::variant<DeepgramReader, AssemblyAiTurnState>;

// Every text frame of a cloud connection comes in here; AssemblyAI frames go
// on to their own reader.
ProviderMessage parse_deepgram_message(ReaderState& state, std::string_view frame);
ProviderMessage parse_assemblyai_message(AssemblyAiTurnState& state, std::string_view frame);

std::optional<ProviderItem> flush_held_turn(AssemblyAiTurnState& state, uint64_t order, std::string_view text,
                                            std::vector<TimedWord> words);
// What a connection still holds when it ends: the held turn, else the last
// interim text, as a final. Leaves the state empty.
std::optional<ProviderItem> finish_assemblyai_turns(AssemblyAiTurnState& state);
ProviderNotice assemblyai_close_text(uint16_t code, std::string_view reason);

// application/x-www-form-urlencoded, as the AssemblyAI query is written.
std::string form_urlencode(std::string_view text);

}  // namespace vantora::transcription
