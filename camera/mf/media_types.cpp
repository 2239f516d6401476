#include "camera/mf/media_types.h"

namespace vantora::mf {

using namespace vantora::com;

namespace {
UINT64 pack(UINT32 upper, UINT32 lower) { return (static_cast<UINT64>(upper) << 32) | lower; }
}  // namespace

HRESULT make_stream_type(const StreamTypeRow& row, IMFMediaType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IMFMediaType> t;
  HRESULT h = MFCreateMediaType(t.put());
  const UINT32 stride = row.nv12 ? row.width : row.width * 4;
  const UINT32 bitrate = row.width * row.height * (row.nv12 ? 360u : 960u);
  if (SUCCEEDED(h)) h = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(h)) h = t->SetGUID(MF_MT_SUBTYPE, row.nv12 ? MFVideoFormat_NV12 : MFVideoFormat_RGB32);
  if (SUCCEEDED(h)) h = t->SetUINT64(MF_MT_FRAME_SIZE, pack(row.width, row.height));
  if (SUCCEEDED(h)) h = t->SetUINT32(MF_MT_DEFAULT_STRIDE, stride);
  if (SUCCEEDED(h)) h = t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(h)) h = t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  if (SUCCEEDED(h)) h = t->SetUINT64(MF_MT_FRAME_RATE, pack(30, 1));
  if (SUCCEEDED(h)) h = t->SetUINT32(MF_MT_AVG_BITRATE, bitrate);
  if (SUCCEEDED(h)) h = t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack(1, 1));
  if (FAILED(h)) return h;
  *out = t.detach();
  return S_OK;
}

HRESULT make_stream_types(IMFMediaType*** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* types = static_cast<IMFMediaType**>(CoTaskMemAlloc(sizeof(IMFMediaType*) * 4));
  if (!types) return E_OUTOFMEMORY;
  for (int i = 0; i < 4; ++i) {
    if (HRESULT h = make_stream_type(kStreamTypes[i], &types[i]); FAILED(h)) {
      for (int j = 0; j < i; ++j) types[j]->Release();
      CoTaskMemFree(types);
      return h;
    }
  }
  *out = types;
  return S_OK;
}

}  // namespace vantora::mf
