/*
 * Compresses packed 3- or 4-byte pixels to JPEG in memory through libjpeg. The public functions
 * choose a byte count and a colour space; encode() checks the sizes and allocates the first
 * buffer, and compress() drives the library. The destination callbacks write into that buffer,
 * double it when full and trim it at the end. Fatal library errors jump back into compress(), and
 * refused sizes, encoder errors and a failed allocation reach the caller as nullopt.
 */
#include "pixel-fast/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>

namespace vantora::pixel_fast {

namespace {

// The encoder's errors come back here instead of ending the process; only
// trivially destructible state lives between setjmp and a longjmp.
struct ErrorManager {
  // Must stay the first member: libjpeg holds a pointer to it, which on_error_exit casts back to
  // the whole struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
// Replaces the library's default, which prints to stderr.
void on_output_message(j_common_ptr) {}

// Writes into a std::vector that starts at JPEG_START_CAPACITY and doubles.
struct VectorDestination {
  // First for the same reason: the callbacks cast cinfo->dest back.
  jpeg_destination_mgr base;
  std::vector<uint8_t>* out;
  bool out_of_memory;
};

// Relies on encode() having sized the vector: an empty one would offer no room, and doubling zero
// would add none.
void init_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  d->base.next_output_byte = d->out->data();
  d->base.free_in_buffer = d->out->size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // libjpeg calls this with the buffer full, so its whole size counts as used: 262144 bytes become
  // 524288, and writing resumes at offset 262144.
  const size_t used = d->out->size();
  try {
    d->out->resize(used * 2);
  } catch (const std::bad_alloc&) {
    d->out_of_memory = true;
    return FALSE;  // suspends; the caller sees the output stop and gives up
  }
  // The resize may have moved the storage, so the pointer is taken afresh.
  d->base.next_output_byte = d->out->data() + used;
  d->base.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // Cuts the unused tail: 524288 bytes with 200000 free end as 324288.
  d->out->resize(d->out->size() - d->base.free_in_buffer);
}

// One compression with every libjpeg call inside the setjmp scope; false on
// any encoder error.
bool compress(const uint8_t* pixels, uint16_t width, uint16_t height, int components, J_COLOR_SPACE in_space,
              uint8_t quality, std::vector<uint8_t>* out) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  VectorDestination dest;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error_exit;
  err.base.output_message = on_output_message;
  // Zero on the direct call, 1 after a jump. The vector belongs to encode(), whose frame the jump
  // does not leave.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.base.init_destination = init_destination;
  dest.base.empty_output_buffer = empty_output_buffer;
  dest.base.term_destination = term_destination;
  dest.out = out;
  dest.out_of_memory = false;
  cinfo.dest = &dest.base;
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  // Set before jpeg_set_defaults, which derives the file's colour space from it.
  cinfo.in_color_space = in_space;
  jpeg_set_defaults(&cinfo);
  if (in_space == JCS_YCbCr) jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // The defaults subsample chroma 2x2; from quality 90 every component keeps
  // full resolution.
  const int luma_factor = quality < 90 ? 2 : 1;
  // Factors are relative: luma 2 against chroma 1 stores one chroma sample per 2x2 pixels. The
  // colour space calls above also write them, so this must come later.
  cinfo.comp_info[0].h_samp_factor = luma_factor;
  cinfo.comp_info[0].v_samp_factor = luma_factor;
  for (int c = 1; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  const size_t row_bytes = size_t{width} * static_cast<size_t>(components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t{cinfo.next_scanline} * row_bytes);
    // Zero rows taken means empty_output_buffer returned FALSE and the encoder suspended.
    if (jpeg_write_scanlines(&cinfo, &row, 1) != 1 || dest.out_of_memory) {
      jpeg_destroy_compress(&cinfo);
      return false;
    }
  }
  jpeg_finish_compress(&cinfo);
  // Finishing writes the remaining bytes, which can fill the buffer too.
  const bool ok = !dest.out_of_memory;
  jpeg_destroy_compress(&cinfo);
  return ok;
}

std::optional<std::vector<uint8_t>> encode(std::span<const uint8_t> pixels, uint16_t width, uint16_t height,
                                           int components, J_COLOR_SPACE space, uint8_t quality) {
  if (width == 0 || height == 0) return std::nullopt;
  // Widened to size_t first, as 65535 * 65535 overflows an int. Surplus bytes are ignored.
  if (pixels.size() < size_t{width} * height * static_cast<size_t>(components)) return std::nullopt;
  std::vector<uint8_t> out;
  try {
    out.resize(JPEG_START_CAPACITY);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!compress(pixels.data(), width, height, components, space, quality, &out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> encode_rgba_jpeg(std::span<const uint8_t> pixels, uint16_t width,
                                                     uint16_t height, bool bgra, uint8_t quality) {
  return encode(pixels, width, height, 4, bgra ? JCS_EXT_BGRX : JCS_EXT_RGBX, quality);
}

std::optional<std::vector<uint8_t>> encode_rgb24_jpeg(std::span<const uint8_t> pixels, uint16_t width,
                                                      uint16_t height, ThreeByteLayout layout,
                                                      uint8_t quality) {
  return encode(pixels, width, height, 3, layout == ThreeByteLayout::YCbCr ? JCS_YCbCr : JCS_RGB, quality);
}

}  // namespace vantora::pixel_fast
