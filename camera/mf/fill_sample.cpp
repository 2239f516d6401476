#include "camera/mf/fill_sample.h"

#include "camera/com/mf_media_type.h"
#include "camera/mf/failure_log.h"
#include "camera/mf/nv12.h"

namespace vantora::mf {

using namespace vantora::com;

HRESULT FillSample(camera::FrameGenerator& generator, IMFSample* sample, const GUID& format, IMFSample** out) {
  if (!sample || !out) return VCAM_FAIL(E_POINTER);
  *out = nullptr;
  camera::RenderedFrame frame;  // its lock is let go on every path
  if (HRESULT h = generator.RenderFrame(frame); FAILED(h)) return VCAM_FAIL(h, u"RenderFrame failed");

  ComPtr<IMFMediaBuffer> buffer;
  if (HRESULT h = sample->GetBufferByIndex(0, buffer.put()); FAILED(h)) return VCAM_FAIL(h);
  ComPtr<IMF2DBuffer2> buffer2d;
  if (HRESULT h = buffer->QueryInterface(IID_IMF2DBuffer2, buffer2d.put_void()); FAILED(h)) return VCAM_FAIL(h);
  BYTE* first_line = nullptr;
  BYTE* start = nullptr;
  LONG pitch = 0;
  DWORD length = 0;
  if (HRESULT h = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &first_line, &pitch, &start, &length); FAILED(h))
    return VCAM_FAIL(h, u"Lock2DSize failed");

  const bool nv12 = format == MFVideoFormat_NV12;
  const uint32_t width = generator.width, height = generator.height;
  HRESULT h = check_fill(nv12, width, height, frame.stride, frame.size, first_line - start, pitch, length);
  if (SUCCEEDED(h)) {
    if (nv12) {
      h = ConvertBgraToNv12(frame.data, frame.stride, first_line, pitch, width, height, length, frame.size);
    } else {
      copy_rgb32(frame.data, frame.stride, first_line, pitch, width, height);
    }
  }
  buffer2d->Unlock2D();
  if (FAILED(h)) return VCAM_FAIL(h);
  sample->AddRef();
  *out = sample;
  return S_OK;
}

}  // namespace vantora::mf
