// The room-sound commands with no player running: what they answer and what
// arguments they refuse (the player itself is tried on a real sound server
// in tests/e2e/room_sound).
#include <gtest/gtest.h>

#include "app/capture/room_sound/player.h"
#include "app/commands/registry.h"
#include "app/commands/room_sound.h"
#include "app/commands/test_call.h"

namespace vantora::commands {
namespace {

// The player is one shared object outside the registry, so the test also checks that none of these
// calls set it running.
TEST(RoomSoundCommands, WithNoPlayerAnswerNullAndChangeNothing) {
  Registry registry;
  register_room_sound_commands(registry);
  Services services;
  auto call = [&](const char* name, const char* body) { return testing::call_in_place(registry, services, name, body); };
  EXPECT_EQ(call("room_sound_delay", R"({"delayMs":300})"), (Answer{true, "null"}));
  // A block pushed while nothing plays has to be accepted without starting the player.
  room_sound_player_sink()(AudioBlock{48000, 2, 1, {0.5f, 0.5f}});
  EXPECT_EQ(call("room_sound_stop", "{}"), (Answer{true, "null"}));
  EXPECT_FALSE(room_sound::room_sound().running());

  struct Case {
    const char* name;
    const char* body;
    const char* key;
  };
  // The start's delay is a 32-bit number, so 4294967296 is one past its largest value, and the
  // text "5" is not converted. The delay may be left out of a start but not out of
  // room_sound_delay, and the device is required.
  for (const Case& c : std::vector<Case>{{"room_sound_delay", R"({"delayMs":-1})", "delayMs"},
                                         {"room_sound_delay", R"({})", "delayMs"},
                                         {"room_sound_start", R"({"device":"Room","delayMs":"5"})", "delayMs"},
                                         {"room_sound_start", R"({"device":"Room","delayMs":4294967296})", "delayMs"},
                                         {"room_sound_start", R"({"delayMs":5})", "device"}}) {
    Answer a = call(c.name, c.body);
    EXPECT_FALSE(a.ok) << c.name << " " << c.body;
    // Only the part naming the key is compared, since the rest of the text differs with the kind
    // of mistake.
    EXPECT_NE(a.json.find(std::string("invalid args `") + c.key + "`"), std::string::npos) << a.json;
  }
}

}  // namespace
}  // namespace vantora::commands
