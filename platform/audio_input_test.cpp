// Which of ALSA's device hints become input devices, and their names.
#include <gtest/gtest.h>

#include "platform/audio_input.h"

namespace vantora::platform {
namespace {

// Reduces the chosen hints to their names, so the comparisons check the choice and its order but
// not the descriptions.
std::vector<std::string> names(const std::vector<AlsaHint>& hints) {
  std::vector<std::string> out;
  for (const auto& h : choose_input_hints(hints)) out.push_back(h.name);
  return out;
}

// Several hints lead to each card, and one per card is expected, in the order of the hints. Device
// and Device_1 carry the same description, so a choice that told cards apart by their text alone
// would lose one of the two microphones.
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
      // Ways into a sound server: nothing to capture without it.
      {"jack", "JACK Audio Connection Kit", ""},
      {"oss", "Open Sound System", ""},
      {"pipewire", "PipeWire Sound Server", ""},
      {"sysdefault", "Default Audio Device", ""},
  };
  // For PCH and Device_1 the sysdefault entry is preferred to hw; Device has no sysdefault and is
  // represented by dsnoop. speexrate is left out while speexrate_medium stays, so a converter's
  // name has to match as a whole. The entries marked "Output" are absent.
  EXPECT_EQ(names(hints), (std::vector<std::string>{"speexrate_medium", "sysdefault:CARD=PCH",
                                                    "dsnoop:CARD=Device,DEV=0", "sysdefault:CARD=Device_1",
                                                    "vantora_test_mic", "sysdefault"}));
  // ALSA's own default stays when it leads to a card.
  EXPECT_EQ(names({{"default", "Default Audio Device", ""}}), (std::vector<std::string>{"default"}));
}

TEST(AlsaHints, DisplayNames) {
  // The first line of the description names the card and is kept; the second, about the kind of
  // access, is cut off.
  EXPECT_EQ(alsa_display_name({"sysdefault:CARD=PCH", "HDA Intel PCH, ALC892 Analog\nDefault Audio Device", ""}),
            "HDA Intel PCH, ALC892 Analog");
  // Blanks around the first line do not belong to the name.
  EXPECT_EQ(alsa_display_name({"mine", "  Mixer desk \n", ""}), "Mixer desk");
  EXPECT_EQ(alsa_display_name({"mine", "", ""}), "mine");
  // An empty first line counts as no description: the name of the PCM is used, not the second
  // line.
  EXPECT_EQ(alsa_display_name({"mine", "\nsecond line only", ""}), "mine");
}

// The sound server's sources as the operator sees them: its default first,
// the room's microphones, then what the outputs play.
TEST(PulseSources, DefaultFirstThenMicrophonesThenMonitors) {
  struct Case {
    const char* what;
    std::string default_source;
    std::vector<std::string> expected;
  };
  // The server's order begins with a monitor, so a list returned unsorted would fail each case.
  // With hdmi.monitor as the default, that one is taken first, then pci and usb in their given
  // order, and room.monitor is left for last.
  const std::vector<PulseSource> sources = {
      {"room.monitor", "Monitor of Room", true, 2, 48000, ""},
      {"alsa_input.pci", "Built-in Audio Analog Stereo", false, 2, 48000, ""},
      {"hdmi.monitor", "Monitor of HDMI", true, 2, 48000, ""},
      {"alsa_input.usb", "USB Microphone", false, 1, 44100, ""},
  };
  // An empty default and one that names no listed source expect the same order, because the pass
  // for the default finds nothing in either case.
  const Case cases[] = {
      {"a microphone is the default", "alsa_input.usb", {"alsa_input.usb", "alsa_input.pci", "room.monitor", "hdmi.monitor"}},
      {"a monitor is the default", "hdmi.monitor", {"hdmi.monitor", "alsa_input.pci", "alsa_input.usb", "room.monitor"}},
      {"no default", "", {"alsa_input.pci", "alsa_input.usb", "room.monitor", "hdmi.monitor"}},
      {"a default that is gone", "gone", {"alsa_input.pci", "alsa_input.usb", "room.monitor", "hdmi.monitor"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The list goes in by value, so each case starts from all four sources although the function
    // moves the entries out of its own copy.
    for (const auto& s : order_pulse_sources(sources, c.default_source)) got.push_back(s.name);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(SampleFormats, Names) {
  // PulseStream::connect puts these names into its error for a format the sound server cannot
  // take, so a changed name also changes that text.
  const std::pair<SampleFormat, const char*> table[] = {
      {SampleFormat::I8, "I8"},   {SampleFormat::I16, "I16"}, {SampleFormat::I32, "I32"}, {SampleFormat::I64, "I64"},
      {SampleFormat::U8, "U8"},   {SampleFormat::U16, "U16"}, {SampleFormat::U32, "U32"}, {SampleFormat::U64, "U64"},
      {SampleFormat::F32, "F32"}, {SampleFormat::F64, "F64"},
  };
  for (auto [f, name] : table) EXPECT_EQ(sample_format_name(f), name);
}

}  // namespace
}  // namespace vantora::platform
