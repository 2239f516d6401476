#pragma once
// The Media Foundation side of the object model, fourth part: the media
// source and media stream interfaces, the video sample allocator a frame
// server hands a stream, kernel-streaming control, and the system time.
#include "camera/com/mf_events.h"
#include "camera/com/mf_media_type.h"
#include "camera/com/mf_sample.h"

namespace vantora::com {

inline constexpr IID IID_IMFMediaStream = make_guid(0xD182108F, 0x4EC6, 0x443F, 0xAA, 0x42, 0xA7, 0x11, 0x06, 0xEC, 0x82, 0x5F);
inline constexpr IID IID_IMFMediaStream2 = make_guid(0xC5BC37D6, 0x75C7, 0x46A1, 0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F);
inline constexpr IID IID_IMFMediaSource = make_guid(0x279A808D, 0xAEC7, 0x40C8, 0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66);
inline constexpr IID IID_IMFMediaSourceEx = make_guid(0x3C9B2EB9, 0x86D5, 0x4514, 0xA3, 0x94, 0xF5, 0x66, 0x64, 0xF9, 0xF0, 0xD8);
inline constexpr IID IID_IMFVideoSampleAllocator = make_guid(0x86CBC910, 0xE533, 0x4751, 0x8E, 0x3B, 0xF1, 0x9B, 0x5B, 0x80, 0x6A, 0x03);
inline constexpr IID IID_IMFVideoSampleAllocatorEx = make_guid(0x545B3A48, 0x3283, 0x4F62, 0x86, 0x6F, 0xA6, 0x2D, 0x8F, 0x59, 0x8F, 0x9F);
inline constexpr IID IID_IKsControl = make_guid(0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

inline constexpr GUID MFSampleExtension_Token = make_guid(0x8294DA66, 0xF328, 0x4805, 0xB5, 0x51, 0x00, 0xDE, 0xB4, 0xC5, 0x7A, 0x61);
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = make_guid(0x2939E7B8, 0xA62E, 0x4579, 0xB6, 0x74, 0xD4, 0x07, 0x3D, 0xFA, 0xBB, 0xBA);
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = make_guid(0x11BD5120, 0xD124, 0x446B, 0x88, 0xE6, 0x17, 0x06, 0x02, 0x57, 0xFF, 0xF9);
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = make_guid(0x1CB378E9, 0xB279, 0x41D4, 0xAF, 0x97, 0x34, 0xA2, 0x43, 0xE6, 0x83, 0x20);
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = make_guid(0x17145FD1, 0x1B2B, 0x423C, 0x80, 0x01, 0x2B, 0x68, 0x33, 0xED, 0x35, 0x88);
inline constexpr GUID PINNAME_VIDEO_CAPTURE = make_guid(0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);

inline constexpr MediaEventType MEStreamStarted = 202, MEStreamStopped = 208, MEMediaSample = 213;
inline constexpr HRESULT MF_E_INVALID_STATE_TRANSITION = hr(0xC00D3E82);
inline constexpr HRESULT HRESULT_ERROR_SET_NOT_FOUND = hr(0x80070492);  // HRESULT_FROM_WIN32(1170)

enum MF_STREAM_STATE : int32_t {
  MF_STREAM_STATE_STOPPED = 0,
  MF_STREAM_STATE_PAUSED = 1,
  MF_STREAM_STATE_RUNNING = 2,
};

struct IMFPresentationDescriptor;
struct IMFMediaSource;

struct IMFMediaStream : IMFMediaEventGenerator {
  virtual HRESULT GetMediaSource(IMFMediaSource** source) = 0;
  virtual HRESULT GetStreamDescriptor(IMFStreamDescriptor** descriptor) = 0;
  virtual HRESULT RequestSample(IUnknown* token) = 0;

 protected:
  ~IMFMediaStream() = default;
};

struct IMFMediaStream2 : IMFMediaStream {
  virtual HRESULT SetStreamState(MF_STREAM_STATE value) = 0;
  virtual HRESULT GetStreamState(MF_STREAM_STATE* value) = 0;

 protected:
  ~IMFMediaStream2() = default;
};

struct IMFMediaSource : IMFMediaEventGenerator {
  virtual HRESULT GetCharacteristics(DWORD* characteristics) = 0;
  virtual HRESULT CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
  virtual HRESULT Start(IMFPresentationDescriptor* descriptor, const GUID* time_format,
                        const PROPVARIANT* start_position) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Shutdown() = 0;

 protected:
  ~IMFMediaSource() = default;
};

struct IMFMediaSourceEx : IMFMediaSource {
  virtual HRESULT GetSourceAttributes(IMFAttributes** attributes) = 0;
  virtual HRESULT GetStreamAttributes(DWORD stream_id, IMFAttributes** attributes) = 0;
  virtual HRESULT SetD3DManager(IUnknown* manager) = 0;

 protected:
  ~IMFMediaSourceEx() = default;
};

struct IMFVideoSampleAllocator : IUnknown {
  virtual HRESULT SetDirectXManager(IUnknown* manager) = 0;
  virtual HRESULT UninitializeSampleAllocator() = 0;
  virtual HRESULT InitializeSampleAllocator(DWORD requested_frames, IMFMediaType* type) = 0;
  virtual HRESULT AllocateSample(IMFSample** sample) = 0;

 protected:
  ~IMFVideoSampleAllocator() = default;
};

struct IMFVideoSampleAllocatorEx : IMFVideoSampleAllocator {
  virtual HRESULT InitializeSampleAllocatorEx(DWORD initial_samples, DWORD maximum_samples,
                                              IMFAttributes* attributes, IMFMediaType* type) = 0;

 protected:
  ~IMFVideoSampleAllocatorEx() = default;
};

struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;

struct IKsControl : IUnknown {
  virtual HRESULT KsProperty(KSPROPERTY* property, ULONG property_length, void* data, ULONG data_length,
                             ULONG* bytes_returned) = 0;
  virtual HRESULT KsMethod(KSMETHOD* method, ULONG method_length, void* data, ULONG data_length,
                           ULONG* bytes_returned) = 0;
  virtual HRESULT KsEvent(KSEVENT* event, ULONG event_length, void* data, ULONG data_length,
                          ULONG* bytes_returned) = 0;

 protected:
  ~IKsControl() = default;
};

inline constexpr IID IID_IMFActivate = make_guid(0x7FEE9E9A, 0x4A89, 0x47A6, 0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67);

struct IMFActivate : IMFAttributes {
  virtual HRESULT ActivateObject(REFIID riid, void** out) = 0;
  virtual HRESULT ShutdownObject() = 0;
  virtual HRESULT DetachObject() = 0;

 protected:
  ~IMFActivate() = default;
};

// The system time in 100-ns units, from the installed system's performance
// counter (virtual time under a test host).
LONGLONG MFGetSystemTime();

}  // namespace vantora::com
