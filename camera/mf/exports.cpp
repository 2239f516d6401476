// The Media Foundation driver file's four entry points. Attach registers
// the failure log's provider, detach unregisters it.
#include "camera/mf/failure_log.h"
#include "camera/mf/server.h"

namespace {
__attribute__((constructor)) void on_attach() { vantora::mf::failure_log_attach(); }
__attribute__((destructor)) void on_detach() { vantora::mf::failure_log_detach(); }
}  // namespace

extern "C" __attribute__((visibility("default"))) vantora::com::HRESULT DllGetClassObject(
    const vantora::com::CLSID& clsid, const vantora::com::IID& riid, void** out) {
  return vantora::mf::dll_get_class_object(clsid, riid, out);
}
extern "C" __attribute__((visibility("default"))) vantora::com::HRESULT DllCanUnloadNow() {
  return vantora::mf::dll_can_unload_now();
}
extern "C" __attribute__((visibility("default"))) vantora::com::HRESULT DllRegisterServer() {
  return vantora::mf::dll_register_server();
}
extern "C" __attribute__((visibility("default"))) vantora::com::HRESULT DllUnregisterServer() {
  return vantora::mf::dll_unregister_server();
}
