// Which of ALSA's device hints become input devices, and their names.
#include <gtest/gtest.h>

#include "platform/audio_input.h"

namespace vantora::platform {
namespace {

std::vector<std::string> names(const std::vector<AlsaHint>& hints) {
  std::vector<std::string> out;
  for (const auto& h : choose_input_hints(hints)) out.push_back(h.name);
  return out;
}

TEST(AlsaHints, OneEntryPerCardPlusTheNamedPcms) {
  const std::vector<AlsaHint> hints = {
      {"null", "Discard all samples (playback) or generate zero samples (capture)", ""},
      {"default", "Default ALSA Output (currently PulseAudio Sound Server)", ""},
      {"pulse", "PulseAudio Sound Server", ""},
      // The converters and mixers of alsa-plugins list no direction.
      {"lavrate", "Rate Converter Plugin Using Libav/FFmpeg Library", ""},
      {"samplerate", "Rate Converter Plugin Using Samplerate Library", ""},
      {"speexrate", "Rate Converter Plugin Using Speex Resampler", ""},
      {"speex", "Plugin using Speex DSP (resample, agc, denoise, echo, dereverb)", ""},
      {"upmix", "Plugin for channel upmix (4,6,8)", ""},
      {"vdownmix", "Plugin for channel downmix (stereo) with a simple spacialization", ""},
      {"speexrate_medium", "A name that only begins like a converter's", ""},
      {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect hardware device without any conversions", ""},
      {"plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nHardware device with all software conversions", ""},
      {"sysdefault:CARD=PCH", "HDA Intel PCH, ALC892 Analog\nDefault Audio Device", ""},
      {"front:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nFront output / input", ""},
      {"surround51:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\n5.1 Surround output", "Output"},
      {"hdmi:CARD=NVidia,DEV=0", "HDA NVidia, HDMI 0\nHDMI Audio Output", "Output"},
      {"hw:CARD=Device,DEV=0", "USB PnP Sound Device, USB Audio\nDirect hardware device", ""},
      {"dsnoop:CARD=Device,DEV=0", "USB PnP Sound Device, USB Audio\nDirect sample snooping device", "Input"},
      {"hw:CARD=Device_1,DEV=0", "USB PnP Sound Device, USB Audio\nDirect hardware device", ""},
      {"sysdefault:CARD=Device_1", "USB PnP Sound Device, USB Audio\nDefault Audio Device", ""},
      {"vantora_test_mic", "Test Microphone", ""},
  };
  EXPECT_EQ(names(hints), (std::vector<std::string>{"default", "pulse", "speexrate_medium", "sysdefault:CARD=PCH",
                                                    "dsnoop:CARD=Device,DEV=0", "sysdefault:CARD=Device_1",
                                                    "vantora_test_mic"}));
}

TEST(AlsaHints, DisplayNames) {
  EXPECT_EQ(alsa_display_name({"sysdefault:CARD=PCH", "HDA Intel PCH, ALC892 Analog\nDefault Audio Device", ""}),
            "HDA Intel PCH, ALC892 Analog");
  EXPECT_EQ(alsa_display_name({"mine", "  Mixer desk \n", ""}), "Mixer desk");
  EXPECT_EQ(alsa_display_name({"mine", "", ""}), "mine");
  EXPECT_EQ(alsa_display_name({"mine", "\nsecond line only", ""}), "mine");
}

TEST(SampleFormats, Names) {
  const std::pair<SampleFormat, const char*> table[] = {
      {SampleFormat::I8, "I8"},   {SampleFormat::I16, "I16"}, {SampleFormat::I32, "I32"}, {SampleFormat::I64, "I64"},
      {SampleFormat::U8, "U8"},   {SampleFormat::U16, "U16"}, {SampleFormat::U32, "U32"}, {SampleFormat::U64, "U64"},
      {SampleFormat::F32, "F32"}, {SampleFormat::F64, "F64"},
  };
  for (auto [f, name] : table) EXPECT_EQ(sample_format_name(f), name);
}

}  // namespace
}  // namespace vantora::platform
