#include <cstring>
#include <new>

#include "camera/com/dshow.h"

namespace vantora::com {

void free_media_type(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  if (mt.pUnk) mt.pUnk->Release();
  mt = AM_MEDIA_TYPE{};
}

HRESULT copy_media_type(AM_MEDIA_TYPE& dst, const AM_MEDIA_TYPE& src) {
  if (&dst == &src) return S_OK;
  free_media_type(dst);
  AM_MEDIA_TYPE copy = src;
  copy.pbFormat = nullptr;
  if (src.cbFormat > 0 && src.pbFormat) {
    copy.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
    if (!copy.pbFormat) return E_OUTOFMEMORY;
    std::memcpy(copy.pbFormat, src.pbFormat, src.cbFormat);
  } else {
    copy.cbFormat = 0;
  }
  if (copy.pUnk) copy.pUnk->AddRef();
  dst = copy;
  return S_OK;
}

AM_MEDIA_TYPE* create_media_type(const AM_MEDIA_TYPE& src) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  *mt = AM_MEDIA_TYPE{};
  if (FAILED(copy_media_type(*mt, src))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

void delete_media_type(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  free_media_type(*mt);
  CoTaskMemFree(mt);
}

bool media_types_equal(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype) return false;
  if (a.cbFormat != b.cbFormat) return false;
  if (a.cbFormat == 0) return true;
  if (!a.pbFormat || !b.pbFormat) return a.pbFormat == b.pbFormat;
  return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace vantora::com
