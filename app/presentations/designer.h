#pragma once
// The overlay designer window is closed in two stages (hide, then destroy)
// and an open that arrives during a close waits for it, so a new designer
// never meets the old one. Both wait on the runtime's timers.
#include <atomic>
#include <memory>

#include "app/base/runtime.h"
#include "app/shell/error.h"

namespace vantora::presentations {

inline constexpr const char* DESIGNER_LABEL = "designer";
inline constexpr int DESIGNER_OPEN_WAIT_TRIES = 40;
inline constexpr int DESIGNER_OPEN_WAIT_MS = 50;
inline constexpr int DESIGNER_HIDE_MS = 400;
inline constexpr int DESIGNER_GONE_TRIES = 40;
inline constexpr int DESIGNER_GONE_MS = 25;

class DesignerWindows {
 public:
  virtual ~DesignerWindows() = default;
  virtual bool exists() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual void destroy() = 0;
  virtual Result<void> create() = 0;
};

// Set while a close is under way.
std::atomic<bool>& designer_closing();

// True when the window already existed (shown and focused), false when made.
base::Task<Result<bool>> designer_open(base::Runtime& rt, std::shared_ptr<DesignerWindows> w);
base::Task<void> designer_close(base::Runtime& rt, std::shared_ptr<DesignerWindows> w);

}  // namespace vantora::presentations
