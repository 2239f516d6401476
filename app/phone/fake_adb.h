#pragma once
// For tests only: a script standing in for adb. It records its arguments
// and environment beside itself and answers with the files there: "out"
// (standard output), "err" (standard error), "code" (exit code), "sleep"
// (seconds to wait first); it writes "done" when it ends.
#include <filesystem>
#include <fstream>

namespace vantora::phone::testing {

inline void write_fake_adb(const std::filesystem::path& at) {
  std::ofstream(at) << "#!/bin/sh\n"
                       "d=$(/usr/bin/dirname \"$0\")\n"
                       "echo \"$@\" >> \"$d/calls\"\n"
                       "/usr/bin/env > \"$d/env\"\n"
                       "echo $$ > \"$d/pid\"\n"
                       "if [ -f \"$d/sleep\" ]; then /bin/sleep $(/bin/cat \"$d/sleep\") & echo $! > \"$d/sleep_pid\"; "
                       "wait; fi\n"
                       "[ -f \"$d/out\" ] && /bin/cat \"$d/out\"\n"
                       "[ -f \"$d/err\" ] && /bin/cat \"$d/err\" >&2\n"
                       "/usr/bin/touch \"$d/done\"\n"
                       "exit $(/bin/cat \"$d/code\" 2>/dev/null || echo 0)\n";
  std::filesystem::permissions(at, std::filesystem::perms::owner_all);
}

}  // namespace vantora::phone::testing
