#pragma once
// NDI sources on the network: listed on request, and received one thread per
// source as a capture ("ndi-<sourceId>"), converted to JPEG only while the
// page reads it and at most about 30 times a second.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/capture/registry.h"
#include "app/ndi/runtime.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::ndi {

struct NdiSource {
  std::string name;
  std::string url;
};
VANTORA_RECORD(NdiSource);

inline constexpr uint32_t DEFAULT_FIND_TIMEOUT_MS = 1500;

// The sources the runtime sees after waiting up to `timeout_ms`.
Result<std::vector<NdiSource>> discover_ndi_sources(uint32_t timeout_ms);

// Registers "ndi-<sourceId>", connects a receiver and starts its thread;
// answers the capture id.
Result<std::string> ndi_source_start(const std::string& source_id, const std::string& source_name);

// The four letters of a known picture format, else "0x" and 8 hex digits.
std::string ndi_fourcc_format(uint32_t fourcc);

// What one receiver does with the frames it is given; the thread feeds it.
class ReceiverCore {
 public:
  ReceiverCore(std::string name, capture::CaptureHandle handle, std::shared_ptr<base::Clock> clock);
  void on_video(const sdk::VideoFrameV2& frame);
  void on_receive_error();

 private:
  void warn_at_most_each_second(int64_t& last_ms, const std::string& text);

  std::string name_;
  capture::CaptureHandle handle_;
  std::shared_ptr<base::Clock> clock_;
  bool format_logged_ = false;
  int32_t last_w_ = 0, last_h_ = 0;
  uint32_t last_fourcc_ = 0;
  double next_due_ = 0;
  int64_t last_unrenderable_warn_ms_ = 0;
  int64_t last_error_warn_ms_ = 0;
  capture::Bytes previous_;
};

// Ends every receiver and waits for its thread (the program's exit).
void stop_ndi_receivers();

}  // namespace vantora::ndi
