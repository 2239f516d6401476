// The driver file's two entry points, over the factory table of its one
// class. The file registers nothing: the program writes its registration.
#include "camera/ds/base/factory.h"
#include "camera/ds/camera_filter.h"

namespace vantora::ds {
namespace {

const FactoryTemplate TEMPLATES[] = {
    {CAMERA_FILTER_NAME, &CLSID_VantoraCameraDS, CreateCameraFilter, nullptr, nullptr},
};

}  // namespace
}  // namespace vantora::ds

extern "C" __attribute__((visibility("default"))) vantora::com::HRESULT DllGetClassObject(
    const vantora::com::CLSID& clsid, const vantora::com::IID& riid, void** out) {
  return vantora::ds::dll_get_class_object(vantora::ds::TEMPLATES, clsid, riid, out);
}

extern "C" __attribute__((visibility("default"))) vantora::com::HRESULT DllCanUnloadNow() {
  return vantora::ds::dll_can_unload_now();
}
