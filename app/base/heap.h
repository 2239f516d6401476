#pragma once
// How the process's heap gives memory back to the system.
namespace vantora::base {

// Keeps up to 16 MiB of freed memory at the top of the heap instead of
// handing it back at once, and serves blocks of 1 MiB and more from their own
// mappings. With the C library's defaults every free that leaves 128 KiB at
// the top shrinks the heap, and the next allocation faults the same pages in
// again: the regular-expression engine allocates and frees some 170 KiB for
// each match with groups, so live detection paid for page faults on every
// pattern it ran. Call once at start, before threads are started.
void keep_freed_heap();

}  // namespace vantora::base
