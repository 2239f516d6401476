#pragma once
// For tests only: a stand-in for the converter at <resources>/ffmpeg/ffmpeg,
// a shell script that answers the probe with a given report and a
// conversion with given progress lines, output size, error line and exit
// code; it records the arguments of each conversion, and can hold on until
// it is killed.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantora::media::testing {

struct FakeConverterScript {
  std::string probe_report;
  std::vector<std::string> progress_lines;
  size_t output_bytes = 4096;
  std::string error_line = "encoder done";
  int exit_code = 0;
  bool hold_until_killed = false;

  FakeConverterScript& lines(std::vector<std::string> l) { progress_lines = std::move(l); return *this; }
  FakeConverterScript& bytes(size_t n) { output_bytes = n; return *this; }
  FakeConverterScript& fails(std::string line, int code) { error_line = std::move(line); exit_code = code; return *this; }
  FakeConverterScript& hold() { hold_until_killed = true; return *this; }
};

// A run whose probe reports `report`.
inline FakeConverterScript probing(std::string report) {
  FakeConverterScript s;
  s.probe_report = std::move(report);
  return s;
}

class FakeConverter {
 public:
  explicit FakeConverter(std::filesystem::path resources) : resources_(std::move(resources)) {
    std::filesystem::create_directories(folder());
    std::ofstream(program()) << R"sh(#!/bin/sh
dir=$(dirname "$0")
if [ "$#" -eq 4 ]; then
  cat "$dir/probe.txt" >&2
  exit 1
fi
printf '%s\n' "$@" > "$dir/args.txt"
for out; do :; done
head -c "$(cat "$dir/size.txt")" /dev/zero > "$out"
cat "$dir/progress.txt"
cat "$dir/error.txt" >&2
if [ -e "$dir/hold" ]; then exec sleep 60; fi
exit "$(cat "$dir/exit.txt")"
)sh";
    ::chmod(program().c_str(), 0755);
    script({});
  }
  void script(const FakeConverterScript& s) {
    put("probe.txt", s.probe_report);
    std::string progress;
    for (const auto& l : s.progress_lines) progress += l + "\n";
    put("progress.txt", progress);
    put("size.txt", std::to_string(s.output_bytes));
    put("error.txt", s.error_line + "\n");
    put("exit.txt", std::to_string(s.exit_code));
    std::error_code ec;
    std::filesystem::remove(folder() / "hold", ec);
    if (s.hold_until_killed) put("hold", "");
  }
  // The arguments of the last conversion, one a line; empty when none ran.
  std::vector<std::string> last_arguments() const {
    std::vector<std::string> out;
    std::ifstream in(folder() / "args.txt");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  void forget_arguments() const {
    std::error_code ec;
    std::filesystem::remove(folder() / "args.txt", ec);
  }
  std::filesystem::path folder() const { return resources_ / "ffmpeg"; }
  std::filesystem::path program() const { return folder() / "ffmpeg"; }
  const std::filesystem::path& resources() const { return resources_; }

 private:
  void put(const std::string& name, const std::string& text) { std::ofstream(folder() / name) << text; }
  std::filesystem::path resources_;
};

// A probe report as the converter writes it for a video.
inline std::string probe_report(const std::string& duration, const std::string& video_line) {
  std::string r = "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mov':\n  Duration: " + duration +
                  ", start: 0.000000, bitrate: 1000 kb/s\n";
  if (!video_line.empty()) r += "  " + video_line + "\n";
  r += "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s\n"
       "At least one output file must be specified\n";
  return r;
}

inline const std::string H264_LINE =
    "Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1280x720 [SAR 1:1 DAR "
    "16:9], 1000 kb/s, 30 fps, 30 tbr, 15360 tbn (default)";

}  // namespace vantora::media::testing
