#include "app/base/heap.h"

#include <malloc.h>

namespace vantora::base {

void keep_freed_heap() {
  // Setting either threshold also stops the library from moving them on its
  // own, so both are set.
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace vantora::base
