#pragma once
// The Media Foundation side of the object model, third part: samples and
// their buffers, a plain one and a two-dimensional one locked through
// IMF2DBuffer2, which the driver's stream fills and a host's allocator
// hands out.
#include "camera/com/mf_attributes.h"

namespace vantora::com {

inline constexpr IID IID_IMFSample = make_guid(0xC40A00F2, 0xB93A, 0x4D80, 0xAE, 0x8C, 0x5A, 0x1C, 0x63, 0x4F, 0x58, 0xE4);
inline constexpr IID IID_IMFMediaBuffer = make_guid(0x045FA593, 0x8799, 0x42B8, 0xBC, 0x8D, 0x89, 0x68, 0xC6, 0x45, 0x35, 0x07);
inline constexpr IID IID_IMF2DBuffer = make_guid(0x7DC9D5F9, 0x9ED9, 0x44EC, 0x9B, 0xBF, 0x06, 0x00, 0xBB, 0x58, 0x9F, 0xBB);
inline constexpr IID IID_IMF2DBuffer2 = make_guid(0x33AE5EA6, 0x4316, 0x436F, 0x8D, 0xDD, 0xD7, 0x3D, 0x22, 0xF8, 0x29, 0xEC);

inline constexpr HRESULT MF_E_INVALIDREQUEST = hr(0xC00D36B2);

using LONGLONG = int64_t;
enum MF2DBuffer_LockFlags : int32_t {
  MF2DBuffer_LockFlags_Read = 1,
  MF2DBuffer_LockFlags_Write = 2,
  MF2DBuffer_LockFlags_ReadWrite = 3,
};

struct IMFMediaBuffer : IUnknown {
  virtual HRESULT Lock(BYTE** buffer, DWORD* max_length, DWORD* current_length) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetCurrentLength(DWORD* length) = 0;
  virtual HRESULT SetCurrentLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;

 protected:
  ~IMFMediaBuffer() = default;
};

struct IMF2DBuffer : IUnknown {
  virtual HRESULT Lock2D(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT Unlock2D() = 0;
  virtual HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT IsContiguousFormat(BOOL* contiguous) = 0;
  virtual HRESULT GetContiguousLength(DWORD* length) = 0;
  virtual HRESULT ContiguousCopyTo(BYTE* dest, DWORD length) = 0;
  virtual HRESULT ContiguousCopyFrom(const BYTE* src, DWORD length) = 0;

 protected:
  ~IMF2DBuffer() = default;
};

struct IMF2DBuffer2 : IMF2DBuffer {
  virtual HRESULT Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch, BYTE** buffer_start,
                             DWORD* buffer_length) = 0;
  virtual HRESULT Copy2DTo(IMF2DBuffer2* dest) = 0;

 protected:
  ~IMF2DBuffer2() = default;
};

struct IMFSample : IMFAttributes {
  virtual HRESULT GetSampleFlags(DWORD* flags) = 0;
  virtual HRESULT SetSampleFlags(DWORD flags) = 0;
  virtual HRESULT GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT GetSampleDuration(LONGLONG* duration) = 0;
  virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT GetBufferCount(DWORD* count) = 0;
  virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT RemoveBufferByIndex(DWORD index) = 0;
  virtual HRESULT RemoveAllBuffers() = 0;
  virtual HRESULT GetTotalLength(DWORD* length) = 0;
  virtual HRESULT CopyToBuffer(IMFMediaBuffer* buffer) = 0;

 protected:
  ~IMFSample() = default;
};

// An empty sample: no buffers; time and duration answer
// MF_E_NO_SAMPLE_TIMESTAMP / MF_E_NO_SAMPLE_DURATION until set; a buffer
// index past the last is E_INVALIDARG. Contiguous conversion is offered
// for one buffer only (E_NOTIMPL for more).
inline constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = hr(0xC00D36C8);
inline constexpr HRESULT MF_E_NO_SAMPLE_DURATION = hr(0xC00D36C9);
HRESULT MFCreateSample(IMFSample** out);

// A plain buffer of `max_length` bytes, current length 0.
HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** out);

// A two-dimensional buffer of `length` bytes whose first scan line is
// `first_line_offset` bytes from its start, `pitch` bytes apart (negative:
// bottom-up lines); its current length starts at `length`. A host's
// allocator makes its buffers with it, a test its odd ones. Locks nest;
// Unlock2D or Unlock without a lock is MF_E_INVALIDREQUEST. Its contiguous
// form is the buffer as it is.
HRESULT create_2d_buffer(DWORD length, DWORD first_line_offset, LONG pitch, IMFMediaBuffer** out);

}  // namespace vantora::com
