#pragma once
// The Media Foundation side of the object model, second part: media types
// (an attribute store with the five IMFMediaType methods), the stream
// descriptor and its media type handler, which the driver's stream offers
// its four types through.
#include "camera/com/mf_attributes.h"

namespace vantora::com {

inline constexpr IID IID_IMFMediaType = make_guid(0x44AE0FA8, 0xEA31, 0x4109, 0x8D, 0x2E, 0x4C, 0xAE, 0x49, 0x97, 0xC5, 0x55);
inline constexpr IID IID_IMFMediaTypeHandler = make_guid(0xE93DCF6C, 0x4B07, 0x4E1E, 0x81, 0x23, 0xAA, 0x16, 0xED, 0x6E, 0xAD, 0xF5);
inline constexpr IID IID_IMFStreamDescriptor = make_guid(0x56C03D9C, 0x9DBB, 0x45F5, 0xAB, 0x4B, 0xD8, 0x0F, 0x47, 0xC0, 0x59, 0x38);

// Media type attributes and values.
inline constexpr GUID MF_MT_MAJOR_TYPE = make_guid(0x48EBA18E, 0xF8C9, 0x4687, 0xBF, 0x11, 0x0A, 0x74, 0xC9, 0xF9, 0x6A, 0x8F);
inline constexpr GUID MF_MT_SUBTYPE = make_guid(0xF7E34C9A, 0x42E8, 0x4714, 0xB7, 0x4B, 0xCB, 0x29, 0xD7, 0x2C, 0x35, 0xE5);
inline constexpr GUID MF_MT_FRAME_SIZE = make_guid(0x1652C33D, 0xD6B2, 0x4012, 0xB8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xA3, 0x7D);
inline constexpr GUID MF_MT_DEFAULT_STRIDE = make_guid(0x644B4E48, 0x1E02, 0x4516, 0xB0, 0xEB, 0xC0, 0x1C, 0xA9, 0xD4, 0x9A, 0xC6);
inline constexpr GUID MF_MT_INTERLACE_MODE = make_guid(0xE2724BB8, 0xE676, 0x4806, 0xB4, 0xB2, 0xA8, 0xD6, 0xEF, 0xB4, 0x4C, 0xCD);
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = make_guid(0xC9173739, 0x5E56, 0x461C, 0xB7, 0x13, 0x46, 0xFB, 0x99, 0x5C, 0xB9, 0x5F);
inline constexpr GUID MF_MT_FRAME_RATE = make_guid(0xC459A2E8, 0x3D2C, 0x4E44, 0xB1, 0x32, 0xFE, 0xE5, 0x15, 0x6C, 0x7B, 0xB0);
inline constexpr GUID MF_MT_AVG_BITRATE = make_guid(0x20332624, 0xFB0D, 0x4D9E, 0xBD, 0x0D, 0xCB, 0xF6, 0x78, 0x6C, 0x10, 0x2E);
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = make_guid(0xC6376A1E, 0x8D0A, 0x4027, 0xBE, 0x45, 0x6D, 0x9A, 0x0A, 0xD3, 0x9B, 0xB6);
inline constexpr GUID MF_MT_USER_DATA = make_guid(0xB6BC765F, 0x4C3B, 0x40A4, 0xBD, 0x51, 0x25, 0x35, 0xB6, 0x6F, 0xE0, 0x9D);
inline constexpr GUID MFMediaType_Video = make_guid(0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
inline constexpr GUID MFVideoFormat_NV12 = make_guid(0x3231564E, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
inline constexpr GUID MFVideoFormat_RGB32 = make_guid(0x00000016, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
inline constexpr UINT32 MFVideoInterlace_Progressive = 2;

inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = hr(0xC00D36B4);
inline constexpr HRESULT MF_E_NOT_INITIALIZED = hr(0xC00D36B6);
inline constexpr HRESULT MF_E_NO_MORE_TYPES = hr(0xC00D36B9);

inline constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1, MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2,
                       MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4, MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

struct IMFMediaType : IMFAttributes {
  virtual HRESULT GetMajorType(GUID* major) = 0;
  virtual HRESULT IsCompressedFormat(BOOL* compressed) = 0;
  virtual HRESULT IsEqual(IMFMediaType* other, DWORD* flags) = 0;
  virtual HRESULT GetRepresentation(GUID representation, void** out) = 0;
  virtual HRESULT FreeRepresentation(GUID representation, void* representation_data) = 0;

 protected:
  ~IMFMediaType() = default;
};

struct IMFMediaTypeHandler : IUnknown {
  virtual HRESULT IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) = 0;
  virtual HRESULT GetMediaTypeCount(DWORD* count) = 0;
  virtual HRESULT GetMediaTypeByIndex(DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT SetCurrentMediaType(IMFMediaType* type) = 0;
  virtual HRESULT GetCurrentMediaType(IMFMediaType** type) = 0;
  virtual HRESULT GetMajorType(GUID* major) = 0;

 protected:
  ~IMFMediaTypeHandler() = default;
};

struct IMFStreamDescriptor : IMFAttributes {
  virtual HRESULT GetStreamIdentifier(DWORD* id) = 0;
  virtual HRESULT GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;

 protected:
  ~IMFStreamDescriptor() = default;
};

// An empty media type. IsEqual answers MF_E_INVALIDTYPE when either type
// lacks a major type; otherwise the flags of what agrees (major type,
// subtype, every other item but the user data, the user data) and S_OK
// when all four do, S_FALSE when not. A type is compressed unless it says
// all its samples are independent. Representations are not offered.
HRESULT MFCreateMediaType(IMFMediaType** out);

// A descriptor of stream `id` offering `count` types (references taken),
// none of them current. E_INVALIDARG for no types or a null among them.
// Its handler accepts a type when a listed one agrees on major type,
// subtype and format data (else MF_E_INVALIDMEDIATYPE), answers
// MF_E_NO_MORE_TYPES past the last index and MF_E_NOT_INITIALIZED for the
// current type before one is set; its major type is the current type's,
// or the first listed type's before one is set.
HRESULT MFCreateStreamDescriptor(DWORD id, DWORD count, IMFMediaType** types, IMFStreamDescriptor** out);

}  // namespace vantora::com
