#pragma once
// The DirectShow camera filter: a live source with one output pin, asked for
// its format on the filter or on the pin alike.
#include "camera/ds/base/filter.h"
#include "camera/ds/camera_pin.h"

namespace vantora::ds {

inline constexpr CLSID CLSID_VantoraCameraDS =
    make_guid(0x0C16CAB9, 0x3EBF, 0x4CCE, 0xA0, 0x05, 0xEA, 0x2F, 0xBB, 0xF5, 0xE5, 0xE4);
inline constexpr const char16_t* CAMERA_FILTER_NAME = u"Vantora Virtual Camera";

class CameraFilter final : public SourceFilter, public IAMStreamConfig {
 public:
  CameraFilter(IUnknown* outer, HRESULT* result);
  VANTORA_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;

  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** out) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

  bool has_pin() const { return pin_ != nullptr; }

 private:
  CameraPin* pin_ = nullptr;  // owned through the pin list
};

// The factory's creation function: null and E_OUTOFMEMORY when the filter
// cannot be allocated.
UnknownBase* CreateCameraFilter(IUnknown* outer, HRESULT* result);

}  // namespace vantora::ds
