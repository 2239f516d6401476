// Prints what live detection makes of each line of standard input said as a
// final, in virtual time on the shipped bible.db: every event with its
// payload and every line logged. Two builds' outputs on the same lines
// differ exactly where their live detection does.
//
//   scripture_live_dump RESOURCE_DIR [--interims] < lines
#include <cstdio>
#include <iostream>
#include <string>

#include "app/scripture/live/replay.h"

int main(int argc, char** argv) {
  namespace vs = vantora::scripture;
  if (argc < 2) {
    std::fprintf(stderr, "usage: scripture_live_dump RESOURCE_DIR [--interims] < lines\n");
    return 2;
  }
  const bool interims = argc > 2 && std::string(argv[2]) == "--interims";
  vs::LiveReplay replay{std::filesystem::path(argv[1])};
  if (!replay.ready()) {
    std::fprintf(stderr, "bible.db missing under %s: build the bible_db target first\n", argv[1]);
    return 1;
  }
  size_t n = 0;
  for (std::string line; std::getline(std::cin, line); ++n) {
    std::printf("> %s\n", line.c_str());
    if (interims) replay.speak(line);
    else replay.say(line, true);
    // Now and then a long pause, so that some finals meet no passage in view.
    replay.advance(n % 7 == 6 ? 120000 : 2500);
    for (const auto& e : replay.take_events()) std::printf("  e %s %s\n", e.name.c_str(), e.payload.c_str());
    for (const auto& r : replay.take_reasons()) std::printf("  r %s\n", r.c_str());
  }
  return 0;
}
