#pragma once
// An RGB24 video type of any size and frame time, as a client offers one.
#include "camera/com/dshow.h"

namespace vantora::camera_host {

using namespace vantora::com;

inline MediaType rgb24(LONG w, LONG h, REFERENCE_TIME frame_time = 333'333, uint16_t bits = 24) {
  MediaType mt;
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  *vih = VIDEOINFOHEADER{};
  vih->AvgTimePerFrame = frame_time;
  vih->bmiHeader.biSize = 40;
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biCompression = BI_RGB;
  const LONG stride = ((w * bits / 8) + 3) & ~3;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(stride * (h < 0 ? -h : h));
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = MEDIASUBTYPE_RGB24;
  mt->formattype = FORMAT_VideoInfo;
  mt->bFixedSizeSamples = 1;
  mt->lSampleSize = vih->bmiHeader.biSizeImage;
  mt->cbFormat = sizeof(VIDEOINFOHEADER);
  mt->pbFormat = reinterpret_cast<BYTE*>(vih);
  return mt;
}

}  // namespace vantora::camera_host
