#pragma once
// The frame server's part in the tests of the Media Foundation driver.
#include "camera/com/mf_source.h"
#include "camera/com/object.h"

namespace vantora::mf::testing {

using namespace vantora::com;

// The frame server's part: samples with one two-dimensional buffer each,
// sized from the type it was initialised with; none when uninitialised.
class TestAllocator final : public Object<IMFVideoSampleAllocatorEx> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFVideoSampleAllocatorEx, this}, {&IID_IMFVideoSampleAllocator, this}});
  }
  HRESULT SetDirectXManager(IUnknown*) override { return S_OK; }
  HRESULT UninitializeSampleAllocator() override {
    ++uninitialised;
    width = height = 0;
    return S_OK;
  }
  HRESULT InitializeSampleAllocator(DWORD frames, IMFMediaType* type) override {
    requested = frames;
    UINT64 size = 0;
    type->GetUINT64(MF_MT_FRAME_SIZE, &size);
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    width = static_cast<UINT32>(size >> 32);
    height = static_cast<UINT32>(size);
    return S_OK;
  }
  HRESULT AllocateSample(IMFSample** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (width == 0) return MF_E_NOT_INITIALIZED;
    const bool nv12 = subtype == MFVideoFormat_NV12;
    const DWORD pitch = nv12 ? width : width * 4;
    const DWORD length = nv12 ? width * height * 3 / 2 : width * height * 4;
    ComPtr<IMFSample> s;
    ComPtr<IMFMediaBuffer> b;
    MFCreateSample(s.put());
    create_2d_buffer(length, 0, static_cast<LONG>(pitch), b.put());
    s->AddBuffer(b.get());
    *out = s.detach();
    return S_OK;
  }
  HRESULT InitializeSampleAllocatorEx(DWORD, DWORD maximum, IMFAttributes*, IMFMediaType* type) override {
    return InitializeSampleAllocator(maximum, type);
  }
  DWORD requested = 0;
  int uninitialised = 0;
  UINT32 width = 0, height = 0;
  GUID subtype = GUID_NULL;
};

}  // namespace vantora::mf::testing
