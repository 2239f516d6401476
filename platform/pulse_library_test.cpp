#include "platform/pulse_library.h"

#include <gtest/gtest.h>

namespace vantora::platform {
namespace {

// A missing library, and a library that is there but is not PulseAudio:
// both end in a reason, never in a table with holes.
TEST(PulseLibraryTest, LoadFailsWithTheReason) {
  struct Case {
    const char* soname;
    const char* expected;
  };
  for (const Case& c : {Case{"libpulse-vantora-missing.so.0", "libpulse-vantora-missing.so.0"},
                        Case{"libm.so.6", "libm.so.6 lacks pa_threaded_mainloop_new"}}) {
    SCOPED_TRACE(c.soname);
    auto lib = load_pulse_library(c.soname);
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().find(c.expected), std::string::npos) << lib.error();
  }
}

TEST(PulseLibraryTest, TheSystemLibraryLoadsWholeAndNamesServerErrors) {
  const auto& lib = pulse_library();
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ(pulse_error_text(PA_ERR_TIMEOUT), "Timeout");
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  EXPECT_EQ(pulse().frame_size(&spec), 4u);
}

}  // namespace
}  // namespace vantora::platform
