#pragma once
// One phone camera session: reach the camera app (directly, through the
// iPhone relay or an adb forward), authenticate, then turn its messages into
// JPEG frames, H.264 units, link reports, log lines and phone_state events,
// with a writer task for the operator's commands and our pongs.
//
// Also the two commands that start sessions and find phones on the cable.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/runtime.h"
#include "app/capture/registry.h"
#include "app/net/websocket.h"
#include "app/phone/adb.h"
#include "app/phone/registry.h"
#include "app/phone/usbmux.h"
#include "app/records/record.h"

namespace vantora::phone {

struct SessionEnvironment {
  base::Runtime* runtime = nullptr;          // the process's runtime when null
  std::shared_ptr<net::WsClient> ws_client;  // Beast, ws:// up to 16 MiB, when null
  std::function<std::string()> desktop_name;  // desktop_display_name when empty
  int64_t connect_limit_ms = 10'000;
  int64_t auth_limit_ms = 5'000;
  int64_t usb_auth_limit_ms = 65'000;
};
void phone_session_configure(SessionEnvironment env);  // tests
base::Runtime& phone_runtime();

inline constexpr size_t PHONE_MESSAGE_LIMIT_BYTES = 16 * 1024 * 1024;
inline constexpr uint64_t JPEG_FRESH_MS = 1999;

struct PhoneSessionStart {
  std::string source_id;
  std::string address;
  std::string token;
  bool h264 = false;
  std::string capture_id;
  capture::CaptureHandle capture;
  std::shared_ptr<std::atomic<bool>> connected;
  uint64_t serial = 0;
  std::shared_ptr<DialSignal> dial;
  std::shared_ptr<PhoneMessages> control;
  std::shared_ptr<PhoneMessages> outgoing;
  std::shared_ptr<PhoneTaskGuard> guard;  // shared with the writer
};
base::Task<void> run_phone_session(PhoneSessionStart s);

// A picture is kept only while the page reads the capture (and in the first
// moments after it was registered).
bool phone_frame_wanted(uint64_t now_ms, uint64_t last_read_ms);

// phone_connect: replaces the source's session and answers its capture id
// at once, before the phone is reached.
base::Task<std::string> phone_connect(std::string source_id, std::string address, std::string token, bool h264);

struct UsbPhoneEntry {
  std::string serial;
  bool operator==(const UsbPhoneEntry&) const = default;
};
VANTORA_RECORD(UsbPhoneEntry);
struct AdbPhoneEntry {
  std::string serial;
  std::string model;
  std::string state;  // "device" or "unauthorized"
  bool operator==(const AdbPhoneEntry&) const = default;
};
VANTORA_RECORD(AdbPhoneEntry);
struct PhoneUsbList {
  bool service = false;
  std::vector<UsbPhoneEntry> phones;
  std::vector<AdbPhoneEntry> android;
  bool adb = true;
};
VANTORA_RECORD(PhoneUsbList);

// Never fails; the Android side waits at most 300 ms.
base::Task<PhoneUsbList> phone_usb_list();
void reset_phone_usb_list_reports();  // tests
bool adb_listing_in_flight();

}  // namespace vantora::phone
