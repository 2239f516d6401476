#pragma once
// MediaStream: the Media Foundation source's one video
// stream. Four media types, a 30-a-second cadence, one sample per
// RequestSample from the frame server's allocator, filled by its
// FrameGenerator and queued as MEMediaSample.
#include <atomic>
#include <mutex>

#include "camera/com/mf_source.h"
#include "camera/common/frame_generator.h"
#include "camera/mf/base_attributes.h"

namespace vantora::mf {

class MediaSource;

inline constexpr LONGLONG kFramePeriod = 333'333;
inline constexpr DWORD kAllocatorSamples = 10;

class MediaStream final : public CBaseAttributes<IMFAttributes>,
                          public IMFMediaStream2,
                          public IKsControl,
                          public AgileObject {
 public:
  // One reference; the source initialises it at once.
  MediaStream();

  // The operations the source calls.
  HRESULT InitializeStream(IMFMediaSourceEx* source, DWORD stream_id);
  HRESULT Start(IMFMediaType* type);
  HRESULT Stop();
  void Shutdown();
  HRESULT SetAllocator(IUnknown* allocator);
  // The owning source, named weakly: GetMediaSource hands it out only while
  // it still has a reference (no revival of a source being destroyed).
  void SetOwner(MediaSource* owner);
  // The source's destructor: the stream no longer names it.
  void ForgetSource();

  // IUnknown, for all three bases.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IMFMediaEventGenerator
  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) override;
  // IMFMediaStream, IMFMediaStream2
  HRESULT GetMediaSource(IMFMediaSource** source) override;
  HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
  HRESULT RequestSample(IUnknown* token) override;
  HRESULT SetStreamState(MF_STREAM_STATE value) override;
  HRESULT GetStreamState(MF_STREAM_STATE* value) override;
  // IKsControl
  HRESULT KsProperty(KSPROPERTY* property, ULONG property_length, void* data, ULONG data_length,
                     ULONG* bytes_returned) override;
  HRESULT KsMethod(KSMETHOD* method, ULONG method_length, void* data, ULONG data_length,
                   ULONG* bytes_returned) override;
  HRESULT KsEvent(KSEVENT* event, ULONG event_length, void* data, ULONG data_length, ULONG* bytes_returned) override;

  // For the tests: the generator (its render target is recreated only when
  // the size changes) and the next due time.
  camera::FrameGenerator& generator() { return generator_; }
  LONGLONG next_due() const { return next_due_.load(); }

 private:
  ~MediaStream();
  HRESULT start_locked(IMFMediaType* type);
  HRESULT stop_locked();
  ComPtr<IMFMediaEventQueue> queue();

  std::mutex lock_;
  std::atomic<int32_t> state_{MF_STREAM_STATE_STOPPED};
  camera::FrameGenerator generator_{camera::FrameAreaAccess::CreateGlobal};
  GUID format_ = GUID_NULL;
  ComPtr<IMFStreamDescriptor> descriptor_;
  ComPtr<IMFMediaEventQueue> queue_;
  // Weak: the source owns the stream and clears this as it goes.
  IMFMediaSourceEx* source_ = nullptr;
  MediaSource* owner_ = nullptr;
  ComPtr<IMFVideoSampleAllocatorEx> allocator_;
  DWORD stream_id_ = 0;
  std::atomic<LONGLONG> next_due_{0};
};

}  // namespace vantora::mf
