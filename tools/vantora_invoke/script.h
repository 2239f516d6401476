#pragma once
// The script driver: runs JSON lines against the core on the headless
// backend and writes answers and emitted events as JSON lines.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

namespace vantora::tools {

struct ScriptOptions {
  std::filesystem::path app_data_dir;
  std::string window = "main";  // the window whose page sends the commands
  std::chrono::milliseconds answer_timeout{30000};
  // Live detection's clock and hold timers run in virtual time: "wait" lines
  // move it on at once, so a script of pauses runs as fast as it can.
  bool virtual_time = false;
  // Where live detection's reason lines go as "<target>: <text>", in the
  // clear (a developer's view; the sealed log stays sealed). Null: nowhere.
  std::ostream* reasons = nullptr;
  // Set (from a signal handler) when the script must end where it is: no
  // further line is run, a wait or an answer still awaited ends, and the
  // program exits the orderly way, as it does on its own at the end.
  const std::atomic<bool>* stop = nullptr;
};

inline constexpr int64_t MAX_WAIT_MS = 600'000;

// Input lines: {"cmd": name, "args": {...}, "id": any, "window": label,
// "timeout_ms": n (how long its answer is waited for, up to 600000)},
// {"transcript": {..., "words": [{"text", "start", "end"}], "settle": false}},
// {"session": "start" (with "sttMode") or "end"} (the transcript history
// session a Start opens and a Stop ends), {"wait": ms} or {"wait_ms": n},
// {"cmd": name, "raw": "<Base64>" or "rawFile": "<path>", "headers": {...}}
// (a command that takes a byte body with its x- headers),
// {"audio": "<file.wav>", "speed": n, "loop": b} (the clip as the next Start's
// microphone, played n times faster than real time, default 1, and again
// from its start after its end when "loop" is true; once it has
// begun, the line {"audio_started": {"steady_ns": t}} says when, on the
// steady clock, its first sample went in);
// {"fetch": "<address>", "window": label} (what that window's page gets from
// one of the program's schemes: status, headers, body length),
// {"capture": {"id": text, "jpeg": file}} (a stand-in producer: the id is
// registered once and the file stored as its newest frame) or
// {"capture": {"id": text, "stop": true}};
// blank lines and lines starting with "#" are skipped. Each command waits
// for its answer before the next line is read, unless it has "nowait": true
// (its answer is written when it comes, before a later line runs, and at the
// latest by a line {"await": true}, which waits for every such answer, or at
// the script's end); a transcript line waits until
// detection has handled it and, unless "settle" is false, until any hold it
// made is settled; "wait" lets a pause pass on live detection's clock (at
// once in virtual time), "wait_ms" runs the loop for n ms of real time
// (both up to 600000); {"wait_for": {"event": name, "text": part or
// [parts], "count": n}, "timeout_ms": n} runs the loop until n (default 1)
// events of that name whose lines hold every part have come since the
// script began (the newest 50000 events are kept), waiting 30000 ms unless
// told (up to 600000), then writes {"wait_for": name, "ok": true, "ms":
// waited}, or at the deadline refuses the line, naming what it awaited and what came instead. Answers
// the program's exit code: 0, or 1 when a line could not be run.
int run_script(std::istream& in, std::ostream& out, const ScriptOptions& options);

}  // namespace vantora::tools
