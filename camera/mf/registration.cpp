#include "camera/mf/registration.h"

#include <dlfcn.h>

#include "camera/com/system.h"
#include "camera/com/text.h"
#include "camera/mf/failure_log.h"
#include "platform/registry_store.h"

namespace vantora::mf {

namespace {

platform::RegistryStore machine() {
  return platform::RegistryStore(com::system().registry_hive("HKEY_LOCAL_MACHINE"));
}

// REG_SZ: UTF-16LE with its terminating zero counted.
platform::RegValue reg_sz(std::string_view text) {
  platform::RegValue v;
  v.type = platform::RegType::Sz;
  for (char16_t u : com::utf8_to_utf16(text)) {
    v.data.push_back(static_cast<uint8_t>(u & 0xFF));
    v.data.push_back(static_cast<uint8_t>(u >> 8));
  }
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

HRESULT failed(const platform::RegError& e, const char16_t* what) {
  return VCAM_FAIL(com::hresult_from_win32(e.code), what);
}

}  // namespace

std::string this_module_path() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&this_module_path), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

HRESULT register_server(const std::string& module_path) {
  if (module_path.empty()) return VCAM_FAIL(com::E_FAIL, u"the driver's own path could not be read");
  auto store = machine();
  const std::string key = std::string(VCAM_CLASS_KEY) + "\\InprocServer32";
  if (auto made = store.create_key(key); !made) return failed(made.error(), u"RegCreateKeyExW");
  if (auto set = store.set_value(key, "", reg_sz(module_path)); !set) return failed(set.error(), u"RegSetValueExW");
  if (auto set = store.set_value(key, "ThreadingModel", reg_sz("Both")); !set)
    return failed(set.error(), u"RegSetValueExW ThreadingModel");
  return com::S_OK;
}

HRESULT unregister_server() {
  auto store = machine();
  if (auto gone = store.delete_tree(VCAM_CLASS_KEY); !gone) return failed(gone.error(), u"RegDeleteTreeW");
  return com::S_OK;
}

}  // namespace vantora::mf
