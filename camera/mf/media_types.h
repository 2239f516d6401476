#pragma once
// The four media types the Media Foundation stream offers (NV12 and RGB32 at 720p and 1080p),
// each with its nine attributes in a fixed order.
#include "camera/com/mf_media_type.h"

namespace vantora::mf {

struct StreamTypeRow {
  bool nv12;
  com::UINT32 width, height;
};
inline constexpr StreamTypeRow kStreamTypes[4] = {
    {true, 1280, 720}, {false, 1280, 720}, {true, 1920, 1080}, {false, 1920, 1080}};

// A new media type for one row; the first failure is answered.
com::HRESULT make_stream_type(const StreamTypeRow& row, com::IMFMediaType** out);

// The four types in a CoTaskMemAlloc array (the caller releases each and
// frees it); on a failure none is left and out is null.
com::HRESULT make_stream_types(com::IMFMediaType*** out);

}  // namespace vantora::mf
