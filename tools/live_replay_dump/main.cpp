// Replays a script through live detection in virtual time and prints every
// event and log line, so two builds can be compared byte for byte on the
// same script (a change that must leave every answer the same):
//
//   live-replay-dump SCRIPT [RESOURCE_DIR] > out.txt
//
// Each line of SCRIPT is a command, a tab, and its argument:
//   f TEXT   a final        i TEXT   an interim    s TEXT   spoken word by word
//   a MS     time passes    tr CODE  the translation shown
//   fm N     follow mode (0 off, 1 suggest, 2 smart, 3 always)
// make_script.py writes such a script from bible.db and the test corpora.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/scripture/live/engine.h"
#include "app/scripture/live/live_state.h"
#include "app/scripture/live/replay.h"
#include "app/state/app_state.h"

using namespace vantora::scripture;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: live-replay-dump SCRIPT [RESOURCE_DIR]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "live-replay-dump: cannot read " << argv[1] << "\n";
    return 2;
  }
  const std::filesystem::path resources = argc > 2 ? argv[2] : VANTORA_BINARY_DIR;
  LiveReplay replay{resources};
  if (!replay.ready()) {
    std::cerr << "live-replay-dump: no bible.db in " << resources << " (build the bible_db target)\n";
    return 3;
  }
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    ++n;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string cmd = line.substr(0, tab), arg = line.substr(tab + 1);
    std::cout << "# " << n << " " << cmd << "\n";
    try {
      if (cmd == "f") replay.say(arg, true);
      else if (cmd == "i") replay.say(arg, false);
      else if (cmd == "s") replay.speak(arg);
      else if (cmd == "a") replay.advance(std::stoll(arg));
      else if (cmd == "tr") {
        if (auto g = replay.state().sub_state<ScriptureEngine>().lock()) (*g)->translation = arg;
      } else if (cmd == "fm") {
        replay.follow(static_cast<FollowMode>(std::stoi(arg)), true);
      } else {
        std::cerr << "live-replay-dump: line " << n << ": unknown command \"" << cmd << "\"\n";
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "live-replay-dump: line " << n << ": \"" << arg << "\" is no number\n";
      return 2;
    }
    for (auto& e : replay.take_events()) std::cout << "E " << e.name << " " << e.payload << "\n";
    for (auto& r : replay.take_reasons()) std::cout << "R " << r << "\n";
  }
  return 0;
}
