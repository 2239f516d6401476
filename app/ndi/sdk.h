#pragma once
// What the program expects of the NDI runtime library, declared here in our
// own words: the structures it passes and the entries of the function table
// that the library's load entry point hands out. The program is never linked
// against the runtime; it is found and opened at run time (runtime.h).
#include <cstdint>

namespace vantora::ndi::sdk {

// Four characters, first in the lowest byte.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
inline constexpr uint32_t FOURCC_RGBA = fourcc('R', 'G', 'B', 'A');
inline constexpr uint32_t FOURCC_RGBX = fourcc('R', 'G', 'B', 'X');
inline constexpr uint32_t FOURCC_BGRA = fourcc('B', 'G', 'R', 'A');
inline constexpr uint32_t FOURCC_BGRX = fourcc('B', 'G', 'R', 'X');
inline constexpr uint32_t FOURCC_UYVY = fourcc('U', 'Y', 'V', 'Y');
inline constexpr uint32_t FOURCC_UYVA = fourcc('U', 'Y', 'V', 'A');

enum FrameType : int32_t {
  FRAME_TYPE_NONE = 0,
  FRAME_TYPE_VIDEO = 1,
  FRAME_TYPE_AUDIO = 2,
  FRAME_TYPE_METADATA = 3,
  FRAME_TYPE_ERROR = 4,
  FRAME_TYPE_STATUS_CHANGE = 100,
};

inline constexpr int32_t RECV_COLOR_FORMAT_RGBX_RGBA = 2;
inline constexpr int32_t RECV_BANDWIDTH_HIGHEST = 100;
inline constexpr int32_t FRAME_FORMAT_PROGRESSIVE = 1;
// Let the runtime stamp the time code itself.
inline constexpr int64_t TIMECODE_SYNTHESIZE = INT64_MAX;

struct Source {
  const char* p_ndi_name;
  const char* p_url_address;
};

struct FindCreate {
  bool show_local_sources;
  const char* p_groups;
  const char* p_extra_ips;
};

struct RecvCreateV3 {
  Source source_to_connect_to;
  int32_t color_format;
  int32_t bandwidth;
  bool allow_video_fields;
  const char* p_ndi_recv_name;
};

struct SendCreate {
  const char* p_ndi_name;
  const char* p_groups;
  bool clock_video;
  bool clock_audio;
};

struct VideoFrameV2 {
  int32_t xres;
  int32_t yres;
  uint32_t FourCC;
  int32_t frame_rate_N;
  int32_t frame_rate_D;
  float picture_aspect_ratio;
  int32_t frame_format_type;
  int64_t timecode;
  uint8_t* p_data;
  int32_t line_stride_in_bytes;
  const char* p_metadata;
  int64_t timestamp;
};

struct AudioFrameV2 {
  int32_t sample_rate;
  int32_t no_channels;
  int32_t no_samples;
  int64_t timecode;
  float* p_data;
  int32_t channel_stride_in_bytes;
  const char* p_metadata;
  int64_t timestamp;
};

using Finder = void*;
using Receiver = void*;
using Sender = void*;

// The entries of the runtime's function table that the program calls.
struct Table {
  bool (*initialize)();
  Finder (*find_create_v2)(const FindCreate*);
  bool (*find_wait_for_sources)(Finder, uint32_t timeout_ms);
  const Source* (*find_get_current_sources)(Finder, uint32_t* count);
  void (*find_destroy)(Finder);
  Receiver (*recv_create_v3)(const RecvCreateV3*);
  int32_t (*recv_capture_v2)(Receiver, VideoFrameV2*, AudioFrameV2*, void* metadata, uint32_t timeout_ms);
  void (*recv_free_video_v2)(Receiver, const VideoFrameV2*);
  void (*recv_free_audio_v2)(Receiver, const AudioFrameV2*);
  void (*recv_destroy)(Receiver);
};

// The load entry points ("NDIlib_v6_load" …): the table, or null.
using LoadEntry = const Table* (*)();

// The four send calls, looked up by export name.
using SendCreateFn = Sender (*)(const SendCreate*);
using SendDestroyFn = void (*)(Sender);
using SendVideoFn = void (*)(Sender, const VideoFrameV2*);
using SendAudioFn = void (*)(Sender, const AudioFrameV2*);

}  // namespace vantora::ndi::sdk
