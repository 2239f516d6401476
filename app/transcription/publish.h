#pragma once
// Every recognised piece of speech, cloud or on-device, is published here:
// mishearings put right, cloud word times turned into wall-clock times, the
// windows told through `transcript_update`, and the item queued for the
// scripture-detection thread. Also the cloud session's latency figures.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/transcription/providers.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

// One published item as the detection thread receives it.
struct PublishedItem {
  std::string text;
  std::vector<TimedWord> words;  // wall-clock ms for cloud items; empty for interims
  std::string source;            // "cloud" or "this-computer"
  uint64_t timestamp = 0;
  uint64_t run_epoch = 0;
  uint64_t generation = 0;
  bool is_final = false;
  bool late = false;
  // Not words: the on-device engine's word that the speaker has been quiet
  // this long (ms) after the last interim, before its final is decoded.
  uint32_t speaker_quiet_ms = 0;
};

// How the producer times an item: cloud items carry the audio sent on the
// connection and the wall clock when the frame was read.
struct ItemTiming {
  struct Cloud {
    uint64_t audio_sent_ms = 0;
    uint64_t now_ms = 0;
  };
  std::optional<Cloud> cloud;  // none: on-device, word times used as they are
  static ItemTiming on_device() { return {}; }
  static ItemTiming from_cloud(uint64_t sent, uint64_t now) { return {Cloud{sent, now}}; }
};

// The text with every whole word "iiah" (any case) written "Isaiah";
// nothing when no word changed.
std::optional<std::string> correct_misheard_words(std::string_view text);
ProviderItem correct_transcript_item(ProviderItem item);

// The corrected text of a final, nothing for an interim. Never fails.
std::optional<std::string> publish_transcript_item(state::AppState& state, ProviderItem item, uint64_t generation,
                                                   const ItemTiming& timing);

// The speaker has been quiet quiet_ms after the words of the last interim;
// to live detection only (the transcript does not change).
void publish_speaker_pause(state::AppState& state, uint64_t generation, uint32_t quiet_ms);

// Wall-clock ms since 1970 on the ports' clock, 0 before 1970.
uint64_t now_unix_ms(state::AppState& state);

enum class CloudProvider { Deepgram, AssemblyAI };
std::string_view provider_name(CloudProvider p);

struct CloudLatencyStats {
  std::vector<uint32_t> lag_samples;
  uint64_t audio_ms = 0;
  uint64_t finals = 0;
  uint64_t words = 0;
  uint64_t last_audio_end_ms = 0;
  CloudProvider provider = CloudProvider::Deepgram;
};

std::string log_latency_summary(const CloudLatencyStats& stats, std::string_view label);
// The "this session" line when the statistics are let go with audio counted.
void cloud_session_drop(const CloudLatencyStats& stats);
// Runs of non-white-space.
uint64_t count_words(std::string_view text);

}  // namespace vantora::transcription
