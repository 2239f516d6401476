/*
 * Declares the source class together with the attribute keys, profile ids, service ids and event
 * numbers it works with. The class is its own attribute store and owns its streams; queue_ and
 * descriptor_ exist from InitializeSource to Shutdown and decide whether Start and Stop are
 * accepted. It is reference counted, so a caller ends its use with Shutdown and then Release.
 */
#pragma once
// MediaSource: the virtual camera as Media Foundation sees
// it, a live source with one video stream. No started or
// paused flag of its own: Start and Stop act on its stream's state; Pause
// is refused; Shutdown is final.
#include <atomic>
#include <mutex>

#include "camera/com/mf_presentation.h"
#include "camera/mf/base_attributes.h"
#include "camera/mf/media_stream.h"

namespace vantora::mf {

inline constexpr GUID MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES =
    make_guid(0xF0273718, 0x4A4D, 0x4AC5, 0xA1, 0x5D, 0x30, 0x5E, 0xB5, 0xE9, 0x06, 0x67);
inline constexpr GUID MFT_TRANSFORM_CLSID_Attribute =
    make_guid(0x6821C42B, 0x65A4, 0x4E82, 0x99, 0xBC, 0x9A, 0x88, 0x20, 0x5E, 0xCD, 0x0C);
// InitializeSource stores the sensor profile collection under this key.
inline constexpr GUID MF_DEVICEMFT_SENSORPROFILE_COLLECTION =
    make_guid(0x36EBDC44, 0xB12C, 0x441B, 0x89, 0xF4, 0x08, 0xB2, 0xF4, 0x1A, 0x9C, 0xFC);
inline constexpr GUID KSCAMERAPROFILE_Legacy = make_guid(0xB4894D81, 0x62B7, 0x4EEC, 0x87, 0x40, 0x80, 0x65, 0x8C, 0x4A, 0x9D, 0x3E);
inline constexpr GUID KSCAMERAPROFILE_HighFrameRate =
    make_guid(0x566E6113, 0x8C35, 0x48E7, 0xB8, 0x9F, 0xD2, 0x3F, 0xDC, 0x12, 0x19, 0xDC);
// GetService turns down this id and the next without writing a failure report.
inline constexpr GUID IID_IMFDeviceController = make_guid(0xA1F58958, 0xA5AA, 0x412F, 0xAF, 0x20, 0x1B, 0x7F, 0x12, 0x42, 0xDB, 0xA0);
inline constexpr GUID IID_IMFDeviceController2 = make_guid(0x2032C7EF, 0x76F6, 0x492A, 0x94, 0xF3, 0x4A, 0x81, 0xF6, 0x93, 0x80, 0xCC);
// These go to the source's own queue; stream events such as MEStreamStarted go to the stream's.
inline constexpr MediaEventType MESourceStarted = 201, MENewStream = 205, MESourceStopped = 207;
inline constexpr DWORD MFMEDIASOURCE_IS_LIVE = 1;

// Several bases derive from IUnknown, so a conversion to it has to name the base to go through.
// The three overrides of QueryInterface, AddRef and Release serve them all with one count.
class MediaSource final : public CBaseAttributes<IMFAttributes>,
                          public IMFMediaSourceEx,
                          public IMFGetService,
                          public IKsControl,
                          public IMFSampleAllocatorControl,
                          public AgileObject {
 public:
  // One reference; its stream made and initialised. Throws std::bad_alloc
  // when the stream array cannot be allocated.
  MediaSource();
  // Called once with the activator's attributes (may be null).
  HRESULT InitializeSource(IMFAttributes* activator_attributes);

  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // These four work on a copy of queue_ and do not hold lock_ during the call.
  HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) override;
  HRESULT GetCharacteristics(DWORD* characteristics) override;
  HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                const PROPVARIANT* start_position) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Shutdown() override;
  HRESULT GetSourceAttributes(IMFAttributes** attributes) override;
  HRESULT GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) override;
  HRESULT SetD3DManager(IUnknown* manager) override;

  HRESULT GetService(REFGUID service, REFIID riid, void** out) override;

  HRESULT KsProperty(KSPROPERTY* property, ULONG property_length, void* data, ULONG data_length,
                     ULONG* bytes_returned) override;
  HRESULT KsMethod(KSMETHOD* method, ULONG method_length, void* data, ULONG data_length,
                   ULONG* bytes_returned) override;
  HRESULT KsEvent(KSEVENT* event, ULONG event_length, void* data, ULONG data_length, ULONG* bytes_returned) override;

  // Has to come before Start and Stop, which fail while the stream has no allocator.
  HRESULT SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) override;
  HRESULT GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id, MFSampleAllocatorUsage* usage) override;

  // For the tests.
  MediaStream* stream(int index) { return streams_[index]; }

 private:
  // Private, so that the object can be made only with new and ends only through Release.
  ~MediaSource();
  // The caller must hold lock_.
  int stream_index_by_id(DWORD id);
  // Takes lock_ itself; calling it with the lock held would deadlock, since std::mutex is not
  // recursive.
  ComPtr<IMFMediaEventQueue> queue();

  // Loops and range checks follow this count, and the streams are initialised with the numbers 0
  // to count - 1.
  const int32_t stream_count_ = 1;
  std::mutex lock_;
  // Owned array from CoTaskMemAlloc with one reference to each stream.
  MediaStream** streams_ = nullptr;
  // Entries for the destructor to release; 0 until the array is allocated.
  uint32_t stream_entries_ = 0;
  // Null before InitializeSource and after Shutdown, as is descriptor_; read and changed under
  // lock_.
  ComPtr<IMFMediaEventQueue> queue_;
  ComPtr<IMFPresentationDescriptor> descriptor_;
};

}  // namespace vantora::mf
