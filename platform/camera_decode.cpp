// Camera frames to packed RGB: MJPEG through libjpeg-turbo, the raw formats
// with BT.601 limited-range arithmetic (what webcams send).
#include <turbojpeg.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/camera.h"

namespace vantora::platform {

namespace {

uint8_t clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Fixed point with 8 fractional bits: 298 stands for 298/256, about 1.164, which stretches luma
// 16..235 to 0..255, and the 128 rounds before the shift. With u = v = 128, y = 235 gives (219 *
// 298 + 128) >> 8 = 255. A y of 0 gives -19, which clamp8 raises to 0.
void yuv_to_rgb(int y, int u, int v, uint8_t* out) {
  int c = (y - 16) * 298;
  int d = u - 128;
  int e = v - 128;
  out[0] = clamp8((c + 409 * e + 128) >> 8);
  out[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp8((c + 516 * d + 128) >> 8);
}

std::string size_text(const CameraFrame& f) { return fmt::format("{}x{}", f.width, f.height); }

}  // namespace

Result<std::vector<uint8_t>> decode_camera_frame_rgb(const CameraFrame& frame) {
  const size_t w = frame.width, h = frame.height;
  // The cases below divide by h to find the row length, so a zero height must be turned away
  // first.
  if (w == 0 || h == 0) return std::unexpected(AppError::msg("the frame has no size"));
  std::vector<uint8_t> out(w * h * 3);
  const auto& in = frame.bytes;
  switch (frame.format) {
    case CameraPixelFormat::Mjpeg: {
      tjhandle tj = tjInitDecompress();
      if (!tj) return std::unexpected(AppError::msg("the JPEG decoder could not start"));
      int jw = 0, jh = 0, sub = 0, space = 0;
      auto* src = const_cast<unsigned char*>(in.data());
      auto len = static_cast<unsigned long>(in.size());
      int r = tjDecompressHeader3(tj, src, len, &jw, &jh, &sub, &space);
      // The output buffer is sized from the frame's own width and height, while the decoder writes
      // the JPEG's, so a differing header has to stop here before anything is written.
      if (r == 0 && (static_cast<size_t>(jw) != w || static_cast<size_t>(jh) != h)) {
        tjDestroy(tj);
        return std::unexpected(
            AppError::msg(fmt::format("the MJPEG frame is {}x{}, not {}", jw, jh, size_text(frame))));
      }
      if (r == 0) r = tjDecompress2(tj, src, len, out.data(), jw, 0, jh, TJPF_RGB, TJFLAG_FASTDCT);
      // The text is copied out while the decoder handle still exists, as it is destroyed two lines
      // below.
      std::string error = r == 0 ? std::string() : tjGetErrorStr2(tj);
      bool warning_only = r != 0 && tjGetErrorCode(tj) == TJERR_WARNING && jw > 0;
      tjDestroy(tj);
      // A warning (a frame cut short by the device) still gives a picture.
      if (r != 0 && !warning_only)
        return std::unexpected(AppError::msg("MJPEG frame could not be decoded: " + error));
      return out;
    }
    case CameraPixelFormat::Yuyv: {
      // The row length comes from the byte count, so padded rows work: 629760 bytes at 640x480
      // give 1312 bytes a row, of which 1280 are pixels and 32 are skipped.
      size_t stride = in.size() / h;
      if (stride < 2 * w) return std::unexpected(AppError::msg("the YUYV frame is too short for " + size_text(frame)));
      for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = in.data() + y * stride;
        uint8_t* o = out.data() + y * w * 3;
        size_t x = 0;
        // Four bytes Y0 U Y1 V carry two pixels that share one U and V.
        for (; x + 1 < w; x += 2) {
          int u = row[x * 2 + 1], v = row[x * 2 + 3];
          yuv_to_rgb(row[x * 2], u, v, o + x * 3);
          yuv_to_rgb(row[x * 2 + 2], u, v, o + (x + 1) * 3);
        }
        // With an odd width the last pixel has only its Y and U within the 2 * w bytes checked
        // above, so V takes the neutral 128. For w = 3 that reads bytes 4 and 5, not byte 7.
        if (x < w) yuv_to_rgb(row[x * 2], row[x * 2 + 1], 128, o + x * 3);
      }
      return out;
    }
    case CameraPixelFormat::Nv12: {
      // The Y plane has h rows and the interleaved UV plane half as many, so the size is stride *
      // h * 3 / 2: 460800 bytes at 480 rows give 640. The check below rounds the UV rows up for an
      // odd height.
      size_t stride = in.size() * 2 / (h * 3);
      if (stride < w || in.size() < stride * h + stride * ((h + 1) / 2))
        return std::unexpected(AppError::msg("the NV12 frame is too short for " + size_text(frame)));
      const uint8_t* uv = in.data() + stride * h;
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          // Each 2x2 block of pixels shares one U, V pair: x 4 and 5 on rows 2 and 3 all read it
          // at uv + stride + 4.
          const uint8_t* c = uv + (y / 2) * stride + (x & ~size_t{1});
          yuv_to_rgb(in[y * stride + x], c[0], c[1], out.data() + (y * w + x) * 3);
        }
      return out;
    }
    case CameraPixelFormat::Rgb24:
    case CameraPixelFormat::Bgr24: {
      size_t stride = in.size() / h;
      if (stride < 3 * w) return std::unexpected(AppError::msg("the RGB frame is too short for " + size_text(frame)));
      bool swap = frame.format == CameraPixelFormat::Bgr24;
      for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = in.data() + y * stride;
        uint8_t* o = out.data() + y * w * 3;
        for (size_t x = 0; x < w; ++x) {
          o[x * 3 + 0] = row[x * 3 + (swap ? 2 : 0)];
          o[x * 3 + 1] = row[x * 3 + 1];
          o[x * 3 + 2] = row[x * 3 + (swap ? 0 : 2)];
        }
      }
      return out;
    }
  }
  // Reached only by a format value outside the enumerators, since every case above returns.
  return std::unexpected(AppError::msg("unknown pixel format"));
}

}  // namespace vantora::platform
