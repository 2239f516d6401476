#include "camera/com/mf_source.h"

#include "camera/com/system.h"

namespace vantora::com {

LONGLONG MFGetSystemTime() {
  SystemServices& s = system();
  const int64_t counter = s.performance_counter(), frequency = s.performance_frequency();
  if (frequency <= 0) return 0;
  // Whole seconds and the rest apart, so the product cannot overflow.
  return counter / frequency * 10'000'000 + counter % frequency * 10'000'000 / frequency;
}

}  // namespace vantora::com
