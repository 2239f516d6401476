#pragma once
// Windows-sized scalar types and status codes for the camera drivers, so the
// drivers' interfaces keep the sizes and values their clients expect.
#include <cstddef>
#include <cstdint>

namespace vantora::com {

using HRESULT = int32_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using UINT8 = uint8_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using LONGLONG = int64_t;
using LONG_PTR = intptr_t;
using REFERENCE_TIME = int64_t;  // 100 ns units
using WCHAR = char16_t;          // UTF-16 code unit, as the system's wide strings

static_assert(sizeof(HRESULT) == 4 && sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(WCHAR) == 2);

constexpr HRESULT hr(uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
inline constexpr HRESULT E_POINTER = hr(0x80004003);
inline constexpr HRESULT E_ABORT = hr(0x80004004);
inline constexpr HRESULT E_FAIL = hr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hr(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = hr(0x80070490);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = hr(0x80070492);

constexpr bool SUCCEEDED(HRESULT h) { return h >= 0; }
constexpr bool FAILED(HRESULT h) { return h < 0; }
// A Win32 error code as a status (FACILITY_WIN32).
constexpr HRESULT hresult_from_win32(uint32_t code) {
  return code == 0 || static_cast<HRESULT>(code) < 0 ? static_cast<HRESULT>(code)
                                                      : hr((code & 0xFFFFu) | 0x80070000u);
}

struct RECT {
  LONG left, top, right, bottom;
};
struct SIZE {
  LONG cx, cy;
};
static_assert(sizeof(RECT) == 16 && sizeof(SIZE) == 8);

}  // namespace vantora::com
