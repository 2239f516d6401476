#pragma once
// The host's part of Windows' camera frame server towards the Media
// Foundation driver: the video sample allocator it hands the source, whose
// samples carry one two-dimensional buffer sized for the type it was
// initialised with (NV12: width x height x 1.5 at pitch width; RGB32:
// width x 4 a line), and none while uninitialised. Knobs, set before a
// start: `padding` bytes added to each line's pitch, `bottom_up` lines
// (negative pitch, the first scan line last in memory), and `short_by`
// bytes taken off the end of every buffer.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "camera/com/mf_source.h"
#include "camera/com/object.h"

namespace vantora::camera_host {

using namespace vantora::com;

class HostSampleAllocator final : public Object<IMFVideoSampleAllocatorEx> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return answer_query(riid, out, {{&IID_IMFVideoSampleAllocatorEx, this}, {&IID_IMFVideoSampleAllocator, this}});
  }
  HRESULT SetDirectXManager(IUnknown*) override { return S_OK; }
  HRESULT UninitializeSampleAllocator() override {
    std::lock_guard lock(mutex_);
    width_ = height_ = 0;
    ++uninitialised;
    return S_OK;
  }
  HRESULT InitializeSampleAllocator(DWORD frames, IMFMediaType* type) override {
    if (!type) return E_POINTER;
    UINT64 size = 0;
    GUID subtype = GUID_NULL;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
      return MF_E_INVALIDMEDIATYPE;
    std::lock_guard lock(mutex_);
    requested = frames;
    width_ = static_cast<UINT32>(size >> 32);
    height_ = static_cast<UINT32>(size);
    nv12_ = subtype == MFVideoFormat_NV12;
    return S_OK;
  }
  HRESULT InitializeSampleAllocatorEx(DWORD, DWORD maximum, IMFAttributes*, IMFMediaType* type) override {
    return InitializeSampleAllocator(maximum, type);
  }
  HRESULT AllocateSample(IMFSample** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(mutex_);
    if (width_ == 0) return MF_E_NOT_INITIALIZED;
    const DWORD pitch = (nv12_ ? width_ : width_ * 4) + padding.load();
    const DWORD lines = nv12_ ? height_ * 3 / 2 : height_;
    const DWORD full = pitch * lines, cut = std::min<DWORD>(short_by.load(), full);
    const bool up = bottom_up.load();
    // Bottom-up: the first scan line is the last line in memory.
    const DWORD first = up ? pitch * (lines - 1) : 0;
    ComPtr<IMFSample> s;
    ComPtr<IMFMediaBuffer> b;
    if (HRESULT h = MFCreateSample(s.put()); FAILED(h)) return h;
    if (HRESULT h = create_2d_buffer(full - cut, std::min(first, full - cut), up ? -static_cast<LONG>(pitch)
                                                                                 : static_cast<LONG>(pitch),
                                     b.put());
        FAILED(h))
      return h;
    s->AddBuffer(b.get());
    *out = s.detach();
    return S_OK;
  }

  std::atomic<DWORD> padding{0};
  std::atomic<bool> bottom_up{false};
  std::atomic<DWORD> short_by{0};
  std::atomic<DWORD> requested{0};
  std::atomic<int> uninitialised{0};

 private:
  std::mutex mutex_;
  UINT32 width_ = 0, height_ = 0;
  bool nv12_ = true;
};

}  // namespace vantora::camera_host
