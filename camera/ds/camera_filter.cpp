#include "camera/ds/camera_filter.h"

#include <new>

namespace vantora::ds {

CameraFilter::CameraFilter(IUnknown* outer, HRESULT* result) : SourceFilter(outer, CLSID_VantoraCameraDS) {
  HRESULT h = S_OK;
  auto* pin = new (std::nothrow) CameraPin(&h, this, &state_lock_);
  if (!pin) h = E_OUTOFMEMORY;
  pin_ = pin;
  if (result) *result = h;
}

HRESULT CameraFilter::NonDelegatingQueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IAMStreamConfig) {
    if (!pin_) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return get_interface(static_cast<IAMStreamConfig*>(this), out);
  }
  return SourceFilter::NonDelegatingQueryInterface(riid, out);
}

HRESULT CameraFilter::SetFormat(AM_MEDIA_TYPE* mt) { return pin_->SetFormat(mt); }
HRESULT CameraFilter::GetFormat(AM_MEDIA_TYPE** out) { return pin_->GetFormat(out); }
HRESULT CameraFilter::GetNumberOfCapabilities(int* count, int* size) {
  return pin_->GetNumberOfCapabilities(count, size);
}
HRESULT CameraFilter::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
  return pin_->GetStreamCaps(index, mt, caps);
}

UnknownBase* CreateCameraFilter(IUnknown* outer, HRESULT* result) {
  auto* f = new (std::nothrow) CameraFilter(outer, result);
  if (!f && result) *result = E_OUTOFMEMORY;
  return f;
}

}  // namespace vantora::ds
