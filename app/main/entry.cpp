/*
 * Prepares the process before the application starts: it adjusts the environment, turns raw
 * arguments into text and answers switches that replace a normal start. Each switch check takes
 * the arguments as text and returns a SwitchVerdict, whose missing exit code lets the start go on.
 * The camera check runs the mode it is given, logs the outcome and then writes the report, with
 * folder, time and stream all passed in.
 */
#include "app/main/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "app/context/context.h"
#include "app/transcription/local/card_guard.h"
#include "app/vcam/platform.h"

namespace vantora::app_main {

bool disable_implicit_vulkan_layers() {
  if (std::getenv("VK_LOADER_LAYERS_DISABLE") != nullptr) return true;
  return setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 0) == 0;
}

namespace {

// Copies valid UTF-8 and replaces each maximal invalid part with U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as 0xAF or 0xFF.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    }
    if (ok && len > 1) {
      // Drops the length bits of the lead byte: E2 80 93 starts as 2, then becomes 0x80 and
      // finally 0x2013.
      uint32_t cp = c & (0xff >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
      // A value that fits a shorter form is refused: C0 AF would decode to 0x2F, below the 0x80 a
      // two-byte form must reach.
      bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      ok = !overlong && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips a single byte, so the next one is judged afresh; C0 AF therefore yields two
      // replacement characters.
      ++i;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> arguments_as_text(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(lossy_utf8(argv[i] ? argv[i] : ""));
  return out;
}

SwitchVerdict check_card_test_switch(const std::vector<std::string>& args) {
  // Returns only when the switch is absent.
  transcription_local::card_test_mode(args);
  return {};
}

void install_virtual_camera_platform() {
  if (auto root = vcam::default_registry_root(std::string(context::IDENTIFIER))) {
    vcam::set_vcam_platform(vcam::linux_vcam_platform(*root));
  }
}

std::string camera_log_line(int64_t unix_seconds, bool remove,
                            const std::optional<std::string>& error) {
  std::string line = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  line += remove ? " remove" : " set up";
  line += error ? ": " + *error : std::string(": done");
  line += "\n";
  return line;
}

void append_camera_log(const std::filesystem::path& folder, const std::string& line) {
  std::string path = (folder / CAMERA_LOG_NAME).string();
  // Never through a link someone else planted in the shared temporary folder.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  // write may take fewer bytes than asked, so each round resumes after `done`; a result of 0 or
  // less drops the rest of the line.
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

SwitchVerdict check_virtual_camera_switch(const std::vector<std::string>& args,
                                          const CameraMode& mode,
                                          const std::filesystem::path& log_folder,
                                          int64_t unix_seconds, std::ostream& report) {
  // The switch must be the sole argument after the program path. This check also makes args[1]
  // valid below.
  if (args.size() != 2) return {};
  bool set_up = args[1] == SET_UP_CAMERA_SWITCH;
  bool remove = args[1] == REMOVE_CAMERA_SWITCH;
  if (!set_up && !remove) return {};
  auto outcome = mode(remove);
  // A log that cannot be written changes nothing here: the exit code depends on outcome.error
  // alone.
  append_camera_log(log_folder, camera_log_line(unix_seconds, remove, outcome.error));
  report << outcome.report << std::flush;
  return SwitchVerdict{outcome.error ? 1 : 0};
}

int64_t unix_seconds_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : s;
}

}  // namespace vantora::app_main
