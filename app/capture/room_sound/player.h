#pragma once
// Room sound: the program's audio played into the room on the output device
// the operator picks, late by an adjustable delay. One player at a time, on
// the thread "room-sound"; pushes and delay changes reach it without waiting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/mutex.h"
#include "app/base/thread.h"
#include "app/capture/room_sound/playback.h"
#include "app/records/record.h"
#include "platform/audio_output.h"

namespace vantora::room_sound {

// One entry of `room_sound_devices`.
struct OutputDeviceEntry {
  std::string name;
  bool is_default = false;
  bool built_in = false;
  bool operator==(const OutputDeviceEntry&) const = default;
};
VANTORA_RECORD(OutputDeviceEntry);

// The answer of `room_sound_start`.
struct ReasonAnswer {
  bool ok = false;
  std::optional<std::string> reason;
  bool operator==(const ReasonAnswer&) const = default;
};
VANTORA_RECORD(ReasonAnswer);

// The payload of the event `room-sound` when the device is lost.
struct RoomSoundEvent {
  std::string state;
  std::string device;
  std::string reason;
};
VANTORA_RECORD(RoomSoundEvent);

inline constexpr const char* ROOM_SOUND_EVENT = "room-sound";
inline constexpr const char* NOT_CONNECTED = "the device is not connected";
inline constexpr const char* NOT_IN_TIME = "the device did not open in time";

// Sends a named event with its JSON payload to the user interface.
using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;

// The devices by name, default first, repeats removed; an empty list when
// they cannot be listed.
std::vector<OutputDeviceEntry> room_sound_devices(platform::AudioOutputHost& host);

// The counts the player reports every ten seconds.
struct RoomSoundCounts {
  uint64_t ran_dry = 0;
  uint64_t skipped_ahead = 0;
  uint64_t blocks_not_taken = 0;
  bool operator==(const RoomSoundCounts&) const = default;
};
// The ten-second report line, or nothing when no count changed.
std::optional<std::string> room_sound_report_line(const std::string& device, const RoomSoundCounts& before,
                                                  const RoomSoundCounts& now, uint32_t queued_ms);

struct RoomSoundOptions {
  // Made on first use (the sound server is reached only when needed).
  std::function<std::shared_ptr<platform::AudioOutputHost>()> host;
  // How long a start waits for the player to open its device.
  std::chrono::milliseconds open_timeout{5000};
  // The player's pause between looks at its stream.
  std::chrono::milliseconds pass_interval{100};
};

class RoomSound {
 public:
  explicit RoomSound(RoomSoundOptions options);
  // Stops the player and waits for every thread this started.
  ~RoomSound();
  RoomSound(const RoomSound&) = delete;
  RoomSound& operator=(const RoomSound&) = delete;

  std::vector<OutputDeviceEntry> devices();
  // Stops the running player, then opens `device`; nothing on success, else
  // the reason.
  std::optional<std::string> start(const std::string& device, uint64_t delay_ms, EventSink emit);
  void stop();
  void set_delay(uint64_t delay_ms);
  // Queues a block for the running player without waiting; dropped when none
  // runs, dropped and counted when its queue is full.
  void push(RoomSoundBlock block);
  // True while a player is in the slot.
  bool running();
  // The running player's shared values, for tests and reports.
  std::shared_ptr<RoomSoundShared> shared();

 private:
  struct Handle {
    std::shared_ptr<BlockQueue> queue;
    std::shared_ptr<RoomSoundShared> shared;
    std::shared_ptr<std::atomic<bool>> running;
    base::JoinHandle thread;
  };
  struct PlayerArgs;
  void player_main(std::shared_ptr<PlayerArgs> args);
  void end_handle(std::optional<Handle> h);
  // Keeps a thread to be joined later (its owner cannot wait for it now).
  void keep_for_join(base::JoinHandle thread);
  void join_finished();
  std::shared_ptr<platform::AudioOutputHost> host();

  RoomSoundOptions options_;
  std::mutex host_m_;
  std::shared_ptr<platform::AudioOutputHost> host_;
  base::Mutex<std::optional<Handle>> slot_{"room sound"};
  std::mutex leftovers_m_;
  std::vector<base::JoinHandle> leftovers_;
};

// The program's player, on PulseAudio.
RoomSound& room_sound();
// Stops the program's player, if one was ever made; safe at exit.
void stop_room_sound();

}  // namespace vantora::room_sound
