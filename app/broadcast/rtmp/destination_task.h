#pragma once
// The task of one destination: connects, publishes the queued chunks and
// reconnects until it gives up or is asked to stop; it ends through
// end_destination.
#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destinations.h"

namespace vantora::broadcast_rtmp {

// The error a destination gives up with while this build has no publishing
// session.
inline constexpr std::string_view PUBLISHING_UNAVAILABLE =
    "This version of Vantora cannot send streams to RTMP servers yet.";

base::Task<void> run_rtmp_destination(DestinationTask task);

// The program's launcher: run_rtmp_destination, detached, on the process runtime.
void launch_rtmp_destination(DestinationTask task);

}  // namespace vantora::broadcast_rtmp
