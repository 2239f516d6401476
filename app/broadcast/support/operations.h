#pragma once
// Stateless helpers kept with the broadcast code for other modules: the notes
// export's line cleaner, the broadcast log's file sizes for the log bundle,
// the on-device engine's token merging and the phone list records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::broadcast_support {

// One notes line without its Markdown marks: headings and one quote mark go,
// a "- " or "* " list mark becomes a bullet, "**", "__" and backquotes go.
std::string clean_note_line(std::string_view line);

// The size of broadcast.log (index 0) and broadcast.<i>.log for each index of
// [first, end); 0 for a missing folder or any file whose size cannot be read.
std::vector<uint64_t> broadcast_log_file_sizes(const std::optional<std::filesystem::path>& folder, uint32_t first,
                                               uint32_t end);

struct TimedToken {
  std::string text;
  int64_t start = 0;
  int64_t end = 0;
};

struct TimedWord {
  std::string text;
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const TimedWord&) const = default;
};

// Sub-word tokens glued into words: a token that begins with white space (or
// follows one that ended with it) starts a new word.
std::vector<TimedWord> merge_tokens_into_words(const std::vector<TimedToken>& tokens);

enum class AndroidPhoneState { Device, Unauthorized };

struct UsbAndroidPhone {
  std::string serial;
  std::string model;
  AndroidPhoneState state = AndroidPhoneState::Device;
};

struct UsbIphone {
  std::string serial;
  uint32_t device_id = 0;  // usbmuxd's id; never sent to the pages
};

std::string serialize_usb_android_phone(const UsbAndroidPhone& phone);
std::string serialize_usb_iphone(const UsbIphone& phone);
// The compact answer of the USB phone list: service, phones, android, adb.
std::string serialize_phone_usb_list(bool service, const std::vector<UsbIphone>& phones,
                                     const std::vector<UsbAndroidPhone>& android, bool adb);

}  // namespace vantora::broadcast_support
