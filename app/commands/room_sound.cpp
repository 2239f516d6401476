// Commands of room sound: the program's audio played into the room.
#include "app/commands/room_sound.h"

#include "app/capture/room_sound/player.h"
#include "app/commands/registry.h"
#include "app/records/json.h"
#include "framework/app.h"

namespace vantora::commands {

namespace rs = room_sound;

// The block is taken by value so that its samples can be moved on to the player without a copy.
RoomSoundSink room_sound_player_sink() {
  return [](AudioBlock block) {
    rs::RoomSoundBlock b;
    b.channels = static_cast<uint32_t>(block.channels);
    b.frames = static_cast<uint32_t>(block.samples);
    b.rate = static_cast<uint32_t>(block.rate);
    b.samples = std::move(block.data);
    rs::room_sound().push(std::move(b));
  };
}

void register_room_sound_commands(Registry& r) {
  r.set("room_sound_devices",
        wrap([](Call&) {
          // No result from the work becomes an empty list, the same answer as the fallback given
          // below.
          return blocking_work([] { return rs::room_sound().devices(); }).value_or(std::vector<rs::OutputDeviceEntry>{});
        }),
        Json::array());
  r.set("room_sound_start", wrap([](Call& c, std::string device, std::optional<uint32_t> delay_ms) {
          framework::AppHandle* app = c.app();
          rs::EventSink emit;
          // With no application handle the sink stays empty and the player is started without one.
          if (app != nullptr) {
            emit = [app](const std::string& event, const std::string& payload) { app->emit_json(event, payload); };
          }
          auto reason = blocking_work([&] { return rs::room_sound().start(device, delay_ms.value_or(0), emit); });
          // Two layers are unwrapped: the outer one is empty when the work gave no result, the
          // inner one when the start had no reason to fail. An empty inner value thus answers true
          // with no reason, a text answers false with that text.
          if (!reason) return rs::ReasonAnswer{false, std::string("the player could not be started")};
          return rs::ReasonAnswer{!reason->has_value(), *reason};
        }, {"device", "delayMs"}));
  r.set("room_sound_delay", wrap([](Call&, uint64_t delay_ms) { rs::room_sound().set_delay(delay_ms); }, {"delayMs"}));
  r.set("room_sound_stop", wrap([](Call&) { (void)blocking_work([] { rs::room_sound().stop(); }); }), Json());
}

}  // namespace vantora::commands
