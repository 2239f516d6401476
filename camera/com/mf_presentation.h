#pragma once
// The Media Foundation side of the object model, fifth part: the
// presentation descriptor over stream descriptors, camera sensor profiles
// and their collection, and the service and allocator-control interfaces a
// camera source answers.
#include "camera/com/mf_source.h"

namespace vantora::com {

inline constexpr IID IID_IMFPresentationDescriptor = make_guid(0x03CB2711, 0x24D7, 0x4DB6, 0xA1, 0x7F, 0xF3, 0xA7, 0xA4, 0x79, 0xA5, 0x36);
inline constexpr IID IID_IMFSensorProfile = make_guid(0x22F765D1, 0x8DAB, 0x4107, 0x84, 0x6D, 0x56, 0xBA, 0xF7, 0x22, 0x15, 0xE7);
inline constexpr IID IID_IMFSensorProfileCollection = make_guid(0xC95EA55B, 0x0187, 0x48BE, 0x93, 0x53, 0x8D, 0x25, 0x07, 0x66, 0x23, 0x51);
inline constexpr IID IID_IMFGetService = make_guid(0xFA993888, 0x4383, 0x415A, 0xA9, 0x30, 0xDD, 0x47, 0x2A, 0x8C, 0xF6, 0xF7);
inline constexpr IID IID_IMFSampleAllocatorControl = make_guid(0xDA62B958, 0x3A38, 0x4A97, 0xBD, 0x27, 0x14, 0x9C, 0x64, 0x0C, 0x07, 0x71);

inline constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = hr(0xC00D36BA);

struct IMFPresentationDescriptor : IMFAttributes {
  virtual HRESULT GetStreamDescriptorCount(DWORD* count) = 0;
  virtual HRESULT GetStreamDescriptorByIndex(DWORD index, BOOL* selected, IMFStreamDescriptor** descriptor) = 0;
  virtual HRESULT SelectStream(DWORD index) = 0;
  virtual HRESULT DeselectStream(DWORD index) = 0;
  virtual HRESULT Clone(IMFPresentationDescriptor** out) = 0;

 protected:
  ~IMFPresentationDescriptor() = default;
};

// Every stream deselected at first; a clone has its own attributes and
// selection over the same stream descriptors. An index past the last is
// E_INVALIDARG.
HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** descriptors,
                                       IMFPresentationDescriptor** out);

struct SENSORPROFILEID {
  GUID Type;
  UINT32 Index;
  UINT32 Unused;
};

struct IMFSensorProfile : IUnknown {
  virtual HRESULT GetProfileId(SENSORPROFILEID* id) = 0;
  virtual HRESULT AddProfileFilter(UINT32 stream_id, const WCHAR* filter_set) = 0;
  virtual HRESULT IsMediaTypeSupported(UINT32 stream_id, IMFMediaType* type, BOOL* supported) = 0;
  virtual HRESULT AddBlockedControl(const WCHAR* control) = 0;

 protected:
  ~IMFSensorProfile() = default;
};

struct IMFSensorProfileCollection : IUnknown {
  virtual DWORD GetProfileCount() = 0;
  virtual HRESULT GetProfile(DWORD index, IMFSensorProfile** profile) = 0;
  virtual HRESULT AddProfile(IMFSensorProfile* profile) = 0;
  virtual HRESULT FindProfile(SENSORPROFILEID* id, IMFSensorProfile** profile) = 0;
  virtual void RemoveProfileByIndex(DWORD index) = 0;
  virtual void RemoveProfile(SENSORPROFILEID* id) = 0;

 protected:
  ~IMFSensorProfileCollection() = default;
};

// A profile whose filters are sets "((COND;COND;…))" of conditions KEY OP
// VALUE with KEY one of RES (value "W,H"), FRT (value "N,D") and SUT (a
// subtype GUID in braces), OP one of == != <= >= < >; an empty value
// matches anything. A type is supported by a stream when one of that
// stream's sets has all its conditions true; a stream without filters
// supports every type. A malformed filter is E_INVALIDARG.
HRESULT MFCreateSensorProfile(REFGUID type, UINT32 index, const WCHAR* constraints, IMFSensorProfile** out);
HRESULT MFCreateSensorProfileCollection(IMFSensorProfileCollection** out);

struct IMFGetService : IUnknown {
  virtual HRESULT GetService(REFGUID service, REFIID riid, void** out) = 0;

 protected:
  ~IMFGetService() = default;
};

enum MFSampleAllocatorUsage : int32_t {
  MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
  MFSampleAllocatorUsage_UsesCustomAllocator = 1,
  MFSampleAllocatorUsage_DoesNotAllocate = 2,
};

struct IMFSampleAllocatorControl : IUnknown {
  virtual HRESULT SetDefaultAllocator(DWORD output_stream_id, IUnknown* allocator) = 0;
  virtual HRESULT GetAllocatorUsage(DWORD output_stream_id, DWORD* input_stream_id,
                                    MFSampleAllocatorUsage* usage) = 0;

 protected:
  ~IMFSampleAllocatorControl() = default;
};

}  // namespace vantora::com
