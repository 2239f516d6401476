#pragma once
// The filter's one output pin, "Capture": RGB24 at 1280 x 720 and
// 1920 x 1080, the format chosen through IAMStreamConfig, a capture pin by
// IKsPropertySet, one picture per frame interval on its streaming thread.
#include <array>
#include <memory>
#include <mutex>

#include "camera/com/system.h"
#include "camera/common/frame_generator.h"
#include "camera/ds/base/pin.h"

namespace vantora::ds {

struct SupportedSize {
  int32_t width;
  int32_t height;
  uint32_t stride() const { return (3 * static_cast<uint32_t>(width) + 3) & ~3u; }
  uint32_t image_size() const { return stride() * static_cast<uint32_t>(height); }
  uint32_t bit_rate() const { return image_size() * 240; }
};
inline constexpr std::array<SupportedSize, 2> SupportedSizes{{{1280, 720}, {1920, 1080}}};
inline constexpr REFERENCE_TIME DEFAULT_FRAME_TIME = 333'333;
inline constexpr REFERENCE_TIME MIN_FRAME_TIME = 166'667;     // 60 a second
inline constexpr REFERENCE_TIME MAX_FRAME_TIME = 10'000'000;  // 1 a second

// Its video format block when `mt` is one of the pin's types (any frame
// time, rectangles and sample size), else null.
const VIDEOINFOHEADER* MatchSupportedFormat(const AM_MEDIA_TYPE& mt);
// The pin's type for one supported size.
HRESULT BuildMediaType(MediaType& mt, const SupportedSize& size);
// The performance counter in 100 ns units.
int64_t ClockNow();

class CameraFilter;

class CameraPin final : public SourceStream, public IAMStreamConfig, public IKsPropertySet {
 public:
  CameraPin(HRESULT* result, CameraFilter* filter, StateLock* lock);
  ~CameraPin() override;
  VANTORA_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** out) override;

  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;

  HRESULT CheckMediaType(const MediaType& mt) override;
  HRESULT GetMediaType(int position, MediaType* mt) override;
  using SourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IAMStreamConfig.
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** out) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;
  // IQualityControl: the camera keeps its pace whatever downstream says.
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  // IKsPropertySet.
  HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instance_length, void* data, DWORD data_length) override;
  HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instance_length, void* data, DWORD data_length,
              DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 private:
  camera::FrameGenerator generator_;
  std::mutex format_lock_;
  MediaType set_format_;
  bool format_set_ = false;
  int64_t next_due_ = 0;
  int64_t stream_start_ = 0;
  bool discontinuity_ = true;
  std::unique_ptr<com::WaitableTimer> timer_;
};

}  // namespace vantora::ds
