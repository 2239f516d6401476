// The sink formats PulseAudio reports, as the formats room sound decides on.
#include <pulse/sample.h>
#include <gtest/gtest.h>

#include "platform/audio_output.h"

namespace vantora::platform {
namespace {

// Byte order does not show in the expected result: both S16 orders give I16. The 24-bit layouts,
// packed (S24LE) or in a 32-bit word (S24_32BE), are both expected as I32.
TEST(PulseSampleFormat, NamesTheFormatThatStandsForTheSinks) {
  struct Case {
    pa_sample_format_t pa;
    SampleFormat format;
  };
  for (const Case& c : std::vector<Case>{{PA_SAMPLE_S16LE, SampleFormat::I16},
                                         {PA_SAMPLE_S16BE, SampleFormat::I16},
                                         {PA_SAMPLE_FLOAT32LE, SampleFormat::F32},
                                         {PA_SAMPLE_FLOAT32BE, SampleFormat::F32},
                                         {PA_SAMPLE_S32LE, SampleFormat::I32},
                                         {PA_SAMPLE_S24LE, SampleFormat::I32},
                                         {PA_SAMPLE_S24_32BE, SampleFormat::I32},
                                         {PA_SAMPLE_U8, SampleFormat::U8}}) {
    auto got = pulse_sample_format(c.pa);
    // ASSERT ends the test here on an error, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.pa;
    EXPECT_EQ(*got, c.format) << c.pa;
  }
  EXPECT_EQ(pulse_sample_format(PA_SAMPLE_ALAW).error(), "unsupported sample format: aLaw");
  EXPECT_FALSE(pulse_sample_format(PA_SAMPLE_INVALID));
}

TEST(PulseHost, WithNoServerListsNothingAndSaysWhy) {
  // A server address where nothing listens; the host never starts one.
  const char* before = std::getenv("PULSE_SERVER");
  // Copied because the text getenv points to may not survive the setenv below; afterwards `before`
  // is only tested for null, which tells a variable to restore from one to unset.
  std::string saved = before ? before : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/vantora-test/native", 1);
  auto host = pulse_audio_output_host();
  auto devices = host->output_devices();
  ASSERT_FALSE(devices);
  // rfind with position 0 can match only at the start, so a result of 0 means the error begins
  // with the prefix.
  EXPECT_EQ(devices.error().rfind(OUTPUT_BACKEND_ERROR_PREFIX, 0), 0u) << devices.error();
  EXPECT_EQ(host->default_output_device(), nullptr);
  if (before) ::setenv("PULSE_SERVER", saved.c_str(), 1);
  else ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace vantora::platform
