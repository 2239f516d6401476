#include "app/presentations/designer.h"

#include <chrono>

namespace vantora::presentations {

std::atomic<bool>& designer_closing() {
  static std::atomic<bool> flag{false};
  return flag;
}

base::Task<Result<bool>> designer_open(base::Runtime& rt, std::shared_ptr<DesignerWindows> w) {
  for (int i = 0; i < DESIGNER_OPEN_WAIT_TRIES && designer_closing().load(); ++i)
    co_await rt.sleep_for(std::chrono::milliseconds(DESIGNER_OPEN_WAIT_MS));
  if (w->exists()) {
    w->show();
    w->focus();
    co_return true;
  }
  if (auto made = w->create(); !made) co_return fail(std::move(made).error());
  co_return false;
}

base::Task<void> designer_close(base::Runtime& rt, std::shared_ptr<DesignerWindows> w) {
  if (!w->exists()) co_return;
  if (designer_closing().exchange(true)) co_return;
  // Cleared however the close ends, an aborted task included, so no later
  // open waits for a close that is no longer there.
  struct ClearFlag {
    ~ClearFlag() { designer_closing().store(false); }
  } clear;
  w->hide();
  co_await rt.sleep_for(std::chrono::milliseconds(DESIGNER_HIDE_MS));
  if (w->exists()) w->destroy();
  for (int i = 0; i < DESIGNER_GONE_TRIES && w->exists(); ++i)
    co_await rt.sleep_for(std::chrono::milliseconds(DESIGNER_GONE_MS));
}

}  // namespace vantora::presentations
