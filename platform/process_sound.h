#pragma once
// The sound one process plays, kept out of the room: a null sink of the
// program's own on the sound server, every stream the process plays moved
// into it as it appears, and the sink's monitor recorded like any input. A
// web page source's sound is taken this way, since the web view offers no
// recording of one page's sound.
#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vantora::platform {

class ProcessSound {
 public:
  virtual ~ProcessSound() = default;  // the streams go back to the default sink
  // The input device id of the sink's monitor, for a capture.
  virtual std::string monitor_id() const = 0;
  // Streams of the process moved so far.
  virtual int streams_taken() const = 0;
};

// Makes the sink (named after `tag`, shown as `description`) and starts
// moving the streams of the process `pid` names into it, asked afresh at
// every look (0: none yet). Errors are the sound server's.
std::expected<std::unique_ptr<ProcessSound>, std::string> take_process_sound(std::function<pid_t()> pid,
                                                                             const std::string& tag,
                                                                             const std::string& description);

}  // namespace vantora::platform
