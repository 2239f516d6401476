#pragma once
// Loading a camera driver file as a client would: found through the
// program's registration (the registry stand-in) or by path, its two entry
// points looked up, its class factory asked for a filter that joins a graph
// with its "Capture" pin connected to a recording pin.
#include <expected>
#include <filesystem>
#include <string>

#include "camera/com/dshow.h"
#include "camera/host/graph.h"

namespace vantora::camera_host {

inline constexpr CLSID CLSID_VantoraCameraDS =
    make_guid(0x0C16CAB9, 0x3EBF, 0x4CCE, 0xA0, 0x05, 0xEA, 0x2F, 0xBB, 0xF5, 0xE5, 0xE4);
inline constexpr CLSID CLSID_VideoInputDeviceCategory =
    make_guid(0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

class Driver {
 public:
  static std::expected<Driver, std::string> load(const std::filesystem::path& file);
  Driver(Driver&& o) noexcept;
  Driver& operator=(Driver&&) = delete;
  Driver(const Driver&) = delete;
  ~Driver();

  DllGetClassObjectFn get_class_object = nullptr;
  DllCanUnloadNowFn can_unload_now = nullptr;

 private:
  Driver() = default;
  void* handle_ = nullptr;
};

struct RegisteredCamera {
  std::string friendly_name;
  CLSID clsid;
  std::filesystem::path file;
  std::string threading_model;
};

// The first video-input device registered under `hkcu` (a hive folder of
// the registry stand-in) whose class names a server file: the category's
// instances name the class, the class's InprocServer32 the file.
std::expected<RegisteredCamera, std::string> registered_video_input(const std::filesystem::path& hkcu);

// Stopped and disconnected when it goes (the pins hold each other).
struct Session {
  Session() = default;
  Session(Session&&) = default;
  Session& operator=(Session&&) = default;
  ~Session() {
    if (filter) filter->Stop();
    if (capture) capture->Disconnect();
    if (sink) sink->Disconnect();
  }
  ComPtr<FakeGraph> graph;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> capture;
  ComPtr<RecordingPin> sink;
  HRESULT connected = E_FAIL;
};

// A filter of the driver's class in a new graph; `connect` connects its
// "Capture" pin to the sink (with `mt`, or by enumeration when null).
std::expected<Session, std::string> open_session(const Driver& driver, RecordingPin::Options sink, bool connect = true,
                                                 const AM_MEDIA_TYPE* mt = nullptr);

std::string hresult_text(HRESULT h);

}  // namespace vantora::camera_host
