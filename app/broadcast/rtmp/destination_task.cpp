#include "app/broadcast/rtmp/destination_task.h"

#include <string>
#include <utility>

namespace vantora::broadcast_rtmp {

// Until the publishing session exists the destination ends at once, so the
// operator reads why in the stream figures instead of a stream that never goes
// live.
base::Task<void> run_rtmp_destination(DestinationTask task) {
  task.stats->connect_accepted.store(false);
  end_destination(task, std::string(PUBLISHING_UNAVAILABLE));
  co_return;
}

void launch_rtmp_destination(DestinationTask task) {
  // The handle is dropped: the task ends on its own through end_destination.
  (void)base::global_runtime().spawn(run_rtmp_destination(std::move(task)));
}

}  // namespace vantora::broadcast_rtmp
