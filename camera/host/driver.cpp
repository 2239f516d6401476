/*
 * Loads a driver library, finds a registered camera in the registry store and opens a filter
 * session from a loaded driver. Each of these steps reports failure as a text in the expected's
 * error, with HRESULTs put in hexadecimal. A Driver owns its library handle, and a session's
 * objects come from code in that library, so the session has to be released before the library can
 * go.
 */
#include "camera/host/driver.h"

#include <dlfcn.h>

#include <cstdio>

#include "camera/com/text.h"
#include "platform/registry_store.h"

namespace vantora::camera_host {

std::string hresult_text(HRESULT h) {
  char buf[16];
  // The cast gives the unsigned value %X expects; E_FAIL prints as 0x80004005, ten characters and
  // the terminator, which fit the buffer.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(h));
  return buf;
}

std::expected<Driver, std::string> Driver::load(const std::filesystem::path& file) {
  Driver d;
  d.handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!d.handle_) return std::unexpected(std::string("the driver could not be loaded: ") + ::dlerror());
  d.get_class_object = reinterpret_cast<DllGetClassObjectFn>(::dlsym(d.handle_, "DllGetClassObject"));
  d.can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(d.handle_, "DllCanUnloadNow"));
  if (!d.get_class_object || !d.can_unload_now) return std::unexpected(std::string("the driver lacks its entry points"));
  return d;
}

// Emptying the source leaves its handle null, so its destructor does not close the library the new
// object now owns.
Driver::Driver(Driver&& o) noexcept
    : get_class_object(std::exchange(o.get_class_object, nullptr)),
      can_unload_now(std::exchange(o.can_unload_now, nullptr)),
      handle_(std::exchange(o.handle_, nullptr)) {}

Driver::~Driver() {
  // A client unloads a server only when it says it may.
  if (handle_ && can_unload_now && can_unload_now() == S_OK) ::dlclose(handle_);
}

namespace {

// REG_SZ bytes (UTF-16LE, NUL-terminated) as UTF-8; ASCII is all the
// registration holds beyond the file path, which is kept byte for byte.
std::string reg_text(const platform::RegValue& v) {
  std::u16string units;
  // Each unit is two bytes, low byte first: 0x41 0x00 gives 'A'. The i + 1 bound leaves out an odd
  // last byte, and text without a terminator ends with the data.
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    char16_t u = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return com::utf16_to_utf8(units);
}

std::optional<std::string> read_text(const platform::RegistryStore& store, const std::string& key,
                                     std::string_view name) {
  auto v = store.get_value(key, name);
  if (!v || (v->type != platform::RegType::Sz && v->type != platform::RegType::ExpandSz)) return std::nullopt;
  return reg_text(*v);
}

}  // namespace

std::expected<RegisteredCamera, std::string> registered_video_input(const std::filesystem::path& hkcu) {
  platform::RegistryStore store(hkcu);
  const std::string instances =
      "Software\\Classes\\CLSID\\" + guid_to_text(CLSID_VideoInputDeviceCategory) + "\\Instance";
  for (const std::string& sub : store.subkeys(instances)) {
    const std::string key = instances + "\\" + sub;
    // An entry with a missing or malformed class id, or whose class has no server file, is passed
    // over, so one incomplete registration does not hide a later usable one.
    auto clsid_text = read_text(store, key, "CLSID");
    if (!clsid_text) continue;
    auto clsid = guid_from_text(*clsid_text);
    if (!clsid) continue;
    const std::string server = "Software\\Classes\\CLSID\\" + guid_to_text(*clsid) + "\\InprocServer32";
    auto file = read_text(store, server, "");
    if (!file || file->empty()) continue;
    RegisteredCamera cam;
    // The name and the threading model are optional: their absence gives an empty string, not a
    // skipped entry.
    cam.friendly_name = read_text(store, key, "FriendlyName").value_or("");
    cam.clsid = *clsid;
    cam.file = *file;
    cam.threading_model = read_text(store, server, "ThreadingModel").value_or("");
    return cam;
  }
  return std::unexpected("no video-input device is registered under " + hkcu.string());
}

std::expected<Session, std::string> open_session(const Driver& driver, RecordingPin::Options sink, bool connect,
                                                 const AM_MEDIA_TYPE* mt) {
  // On an early return the destructor runs on a partly filled session, which is why it tests each
  // pointer before using it.
  Session s;
  ComPtr<IClassFactory> factory;
  if (HRESULT h = driver.get_class_object(CLSID_VantoraCameraDS, IID_IClassFactory, factory.put_void()); FAILED(h))
    return std::unexpected("DllGetClassObject: " + hresult_text(h));
  if (HRESULT h = factory->CreateInstance(nullptr, IID_IBaseFilter, s.filter.put_void()); FAILED(h))
    return std::unexpected("CreateInstance: " + hresult_text(h));
  s.graph = FakeGraph::create();
  if (HRESULT h = s.graph->AddFilter(s.filter.get(), u"Vantora Virtual Camera"); FAILED(h))
    return std::unexpected("AddFilter: " + hresult_text(h));
  if (HRESULT h = s.filter->FindPin(u"Capture", s.capture.put()); FAILED(h))
    return std::unexpected("FindPin: " + hresult_text(h));
  s.sink = RecordingPin::create(std::move(sink));
  // A refused connection is not an error of this function: the result is kept in the session for
  // the caller to check. Without connect it stays E_FAIL.
  if (connect) s.connected = s.graph->ConnectDirect(s.capture.get(), s.sink.get(), mt);
  return s;
}

}  // namespace vantora::camera_host
