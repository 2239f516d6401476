// The device lists the operator sees and the rule that turns a stored
// position into a device.
#include <gtest/gtest.h>

#include "app/records/record.h"
#include "app/transcription/devices.h"
#include "platform/audio_input_fake.h"

namespace vantora::transcription {
namespace {

using platform::FakeAudioHost;
using platform::FakeDeviceScript;
using platform::SampleFormat;
using platform::SupportedInputConfig;

// One JSON line per device, so a comparison also covers the key names, their order and the order
// of the devices.
std::string listed(FakeAudioHost& host) {
  std::string out;
  for (const auto& d : audio_devices_list(host)) out += records::to_json(d) + "\n";
  return out;
}

// A nullopt name stands for one that cannot be read, which is not the same as a blank name: the
// first is listed under a made-up name, the second is left out.
FakeDeviceScript dev(std::string id, std::optional<std::string> name) {
  return FakeDeviceScript::named(std::move(id), std::move(name));
}

TEST(AudioDevicesList, IndexNameDefaultAndId) {
  auto host = FakeAudioHost::make();
  host->plug(dev("a", "Built-in Microphone"));
  host->plug(dev("b", "USB Headset"));
  // The listing asks the device itself whether it is a monitor, so the flag is set on the script;
  // the ending of the id plays no part. Monitors are marked, not left out.
  auto monitor = dev("room.monitor", "Monitor of Room");
  monitor.monitor = true;
  host->plug(monitor);
  host->set_default("b");
  EXPECT_EQ(listed(*host),
            "{\"index\":0,\"name\":\"Built-in Microphone\",\"isDefault\":false,\"id\":\"a\",\"monitor\":false}\n"
            "{\"index\":1,\"name\":\"USB Headset\",\"isDefault\":true,\"id\":\"b\",\"monitor\":false}\n"
            "{\"index\":2,\"name\":\"Monitor of Room\",\"isDefault\":false,\"id\":\"room.monitor\",\"monitor\":true}\n");
}

TEST(AudioDevicesList, TwoMicrophonesOfOneMakeStayTwoEntries) {
  auto host = FakeAudioHost::make();
  host->plug(dev("usb-1", "USB PnP Sound Device"));
  host->plug(dev("usb-2", "USB PnP Sound Device"));
  // Differs in case and outer spaces but has the same name key as the other two. Its id is the
  // third under that key, hence "(3)", added to its own trimmed spelling.
  host->plug(dev("usb-3", " usb pnp sound device "));
  host->set_default("usb-2");
  auto list = audio_devices_list(*host);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "USB PnP Sound Device");
  EXPECT_EQ(list[1].name, "USB PnP Sound Device (2)");
  EXPECT_EQ(list[2].name, "usb pnp sound device (3)");
  EXPECT_FALSE(list[0].is_default);
  EXPECT_TRUE(list[1].is_default) << "the default is told by its id, not its name";
  // The position in the layer's list, which the added number in the name leaves alone.
  EXPECT_EQ(list[1].index, 1u);
}

TEST(AudioDevicesList, OneDeviceListedTwiceIsOneEntryAndTheDefaultOneWins) {
  auto host = FakeAudioHost::make();
  host->plug(dev("mic", "Mic"));
  host->plug(dev("other", "Other"));
  // The id joins this entry to the first one, not the similar name; tell_equal_names_apart alone
  // would have kept both.
  host->plug(dev("mic", " MIC "));
  auto plain = audio_devices_list(*host);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].index, 0u);
  // The first spelling stays, and no number is added because only one id remains under this name.
  EXPECT_EQ(plain[0].name, "Mic");
  host->set_default("mic");
  auto with_default = audio_devices_list(*host);
  ASSERT_EQ(with_default.size(), 2u);
  // Both entries of the device are default; the first keeps its place.
  EXPECT_EQ(with_default[0].index, 0u);
  EXPECT_TRUE(with_default[0].is_default);
  EXPECT_EQ(with_default[1].name, "Other");
}

TEST(AudioDevicesList, UnreadableBlankAndMissingNames) {
  auto host = FakeAudioHost::make();
  host->plug(dev("a", "One"));
  host->plug(dev("b", "   "));
  // U+3000 takes several bytes in UTF-8, so trimming byte by byte for ASCII spaces would leave it
  // and list a device that looks nameless.
  host->plug(dev("c", "\u3000\t"));  // Unicode white space only
  host->plug(dev("d", std::nullopt));
  // Positions 1 and 2 are dropped without renumbering: the last device keeps index 3, and its
  // made-up name uses the same number.
  EXPECT_EQ(listed(*host), "{\"index\":0,\"name\":\"One\",\"isDefault\":false,\"id\":\"a\",\"monitor\":false}\n"
                           "{\"index\":3,\"name\":\"Device 3\",\"isDefault\":false,\"id\":\"d\",\"monitor\":false}\n");
  // A default whose name cannot be read marks nothing.
  host->set_default("d");
  // Device d is listed and its id would match, but audio_devices_list takes the default's id only
  // when that device's name can be read.
  for (const auto& d : audio_devices_list(*host)) EXPECT_FALSE(d.is_default) << d.name;
  host->fail_listing("gone");
  EXPECT_TRUE(audio_devices_list(*host).empty());
}

TEST(InputDeviceByIndex, PositionsAndTheDefaultFallback) {
  auto host = FakeAudioHost::make();
  host->plug(dev("a", "A"));
  host->plug(dev("b", "B"));
  // Looks the device up again on each call, so the changes to the host between the checks take
  // effect. A null device becomes "none", which lets every case be compared as text.
  auto id_of = [&](std::optional<int64_t> i) {
    auto d = input_device_by_index(*host, i);
    return d ? d->id() : std::string("none");
  };
  EXPECT_EQ(id_of(std::nullopt), "none") << "no default device";
  // Without a default, a position past the end yields no device rather than the nearest one.
  EXPECT_EQ(id_of(5), "none");
  host->set_default("b");
  EXPECT_EQ(id_of(0), "a");
  EXPECT_EQ(id_of(1), "b");
  EXPECT_EQ(id_of(std::nullopt), "b");
  // Two devices are plugged in, so 2 is the first position past the end and checks the boundary
  // itself.
  EXPECT_EQ(id_of(2), "b") << "past the end";
  EXPECT_EQ(id_of(-1), "b") << "negative";
  host->fail_listing("busy");
  // Position 0 gave "a" while the list could be read; now the default is reached without it.
  EXPECT_EQ(id_of(0), "b") << "a failed listing";
}

TEST(InputChannelList, LargestCountPerNameAndSkips) {
  auto host = FakeAudioHost::make();
  auto with = [](std::string id, std::string name, std::vector<uint16_t> counts) {
    FakeDeviceScript d = dev(std::move(id), std::move(name));
    // Set but empty means that no configuration is offered; left unset, as dev() leaves it, the
    // configurations cannot be read. Both lead to a skip, by different conditions.
    d.supported = std::vector<SupportedInputConfig>{};
    // Only the channel count varies, since input_channel_list does not look at the rates or the
    // sample format.
    for (uint16_t c : counts) d.supported->push_back({c, 8000, 48000, SampleFormat::I16});
    return d;
  };
  host->plug(with("a", "Mono and stereo", {1, 2}));
  FakeDeviceScript unreadable = dev("b", "Unreadable");
  host->plug(unreadable);                       // configurations cannot be read
  host->plug(with("c", "No configs", {}));      // none offered
  host->plug(dev("d", std::nullopt));           // no name
  host->plug(with("e", "Interface", {2}));
  host->plug(with("e", "Interface", {8}));      // the same device twice: one entry, the larger count
  host->plug(with("f", "Interface", {4}));      // another device of that name
  std::string out;
  for (const auto& e : input_channel_list(*host)) out += records::to_json(e) + "\n";
  // Four entries pass the skips: a, e, e and f. Both entries of e keep "Interface" and merge to
  // max(2, 8) = 8, while f is the second id under that name and keeps its own 4 as "Interface
  // (2)".
  EXPECT_EQ(out,
            "{\"name\":\"Mono and stereo\",\"channels\":2}\n"
            "{\"name\":\"Interface\",\"channels\":8}\n"
            "{\"name\":\"Interface (2)\",\"channels\":4}\n");
  host->fail_listing("x");
  // A failed listing gives the same empty list as having no devices, and the reason is not passed
  // on.
  EXPECT_TRUE(input_channel_list(*host).empty());
}

}  // namespace
}  // namespace vantora::transcription
