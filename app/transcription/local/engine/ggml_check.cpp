/*
 * Walks a whisper model file in its own order (magic, header, filter bank, vocabulary, tensors)
 * and compares the sizes it states with the bytes on disk. The short check stops after the
 * vocabulary; the whole check runs it first, then finds the vocabulary's end again and steps from
 * tensor to tensor. Weights and texts are skipped by seeking, so a large file costs only small
 * reads and its contents are not judged. The writer at the end produces the same layout without
 * tensors, which both checks accept.
 */
#include "app/transcription/local/engine/ggml_check.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vantora::transcribe_engine {
namespace {

// Read from and written to the file as raw bytes: eleven 32-bit values without padding, 44 bytes.
// The order of the members is the file's order, so it must not change.
struct Header {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
      n_text_layer, n_mels, ftype;
};

bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

GgmlCheck check_ggml_whisper_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return GgmlCheck::Unreadable;
  std::ifstream f(path, std::ios::binary);
  if (!f) return GgmlCheck::Unreadable;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint32_t magic = 0;
  if (!f.read(reinterpret_cast<char*>(&magic), 4)) return GgmlCheck::NotGgml;
  if (magic != GGML_FILE_MAGIC) return GgmlCheck::NotGgml;
  Header h{};
  if (!f.read(reinterpret_cast<char*>(&h), sizeof h)) return GgmlCheck::Damaged;
  // The thousands of the file type carry the quantisation version, so 2007 is checked as 7. The
  // sign is tested on the full value below, because -1000 % 1000 is 0 as well.
  int32_t ftype = h.ftype % 1000;
  // The order matters: the head counts are known to be at least 1 before the remainders at the end
  // divide by them.
  bool ok = in(h.n_vocab, 1, 1'000'000) && in(h.n_audio_ctx, 1, 100'000) && in(h.n_audio_state, 1, 16384) &&
            in(h.n_audio_head, 1, 256) && in(h.n_audio_layer, 1, 256) && in(h.n_text_ctx, 1, 100'000) &&
            h.n_text_state == h.n_audio_state && in(h.n_text_head, 1, 256) && in(h.n_text_layer, 1, 256) &&
            in(h.n_mels, 1, 1024) && in(ftype, 0, 40) && h.ftype >= 0 && h.n_audio_state % h.n_audio_head == 0 &&
            h.n_text_state % h.n_text_head == 0;
  if (!ok) return GgmlCheck::Damaged;
  int32_t n_mel = 0, n_fft = 0;
  if (!f.read(reinterpret_cast<char*>(&n_mel), 4) || !f.read(reinterpret_cast<char*>(&n_fft), 4)) {
    return GgmlCheck::Damaged;
  }
  // whisper.cpp's spectrogram has 201 bins (a 400-sample transform) and
  // indexes the filter bank by the file's width: any other width reads past
  // its buffers. Its mel bands are the ones the first convolution takes.
  if (n_mel != h.n_mels || n_fft != WHISPER_FILTER_BINS) return GgmlCheck::Damaged;
  // The filter bank holds 4-byte floats: 80 bands of 201 bins take 64,320 bytes, and after the 56
  // bytes read so far the token count starts at 64,376.
  uint64_t at = static_cast<uint64_t>(f.tellg()) + uint64_t(n_mel) * uint64_t(n_fft) * 4;
  if (at + 4 > size) return GgmlCheck::Damaged;
  f.seekg(static_cast<std::streamoff>(at));
  int32_t n_tokens = 0;
  if (!f.read(reinterpret_cast<char*>(&n_tokens), 4) || !in(n_tokens, 0, h.n_vocab)) return GgmlCheck::Damaged;
  at += 4;
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t len = 0;
    // The cap also keeps 4 + len, which is summed in 32 bits, from wrapping round.
    if (!f.read(reinterpret_cast<char*>(&len), 4) || len > 4096) return GgmlCheck::Damaged;
    at += 4 + len;
    // Seeking past the end of a file raises no error, so a last token cut short shows only in this
    // comparison.
    if (at > size) return GgmlCheck::Damaged;
    f.seekg(static_cast<std::streamoff>(at));
  }
  return GgmlCheck::Ok;
}

namespace {

// Bytes of `elements` values of a ggml tensor type whisper.cpp reads, or 0
// for a type it does not know.
uint64_t tensor_bytes(int32_t type, uint64_t elements) {
  struct Kind {
    int32_t type;
    uint64_t block, bytes;
  };
  static constexpr Kind KINDS[] = {{0, 1, 4},   {1, 1, 2},   {2, 32, 18}, {3, 32, 20},
                                   {6, 32, 22}, {7, 32, 24}, {8, 32, 34}, {9, 32, 36}};
  // Quantised types store whole blocks: 64 values of type 2 are two blocks of 18 bytes, 36 in all,
  // while 65 values fill no whole number of blocks and give 0. Callers pass at least one element,
  // so 0 can stand for failure.
  for (const auto& k : KINDS)
    if (k.type == type) return elements % k.block == 0 ? elements / k.block * k.bytes : 0;
  return 0;
}

// The offset just past the vocabulary (the file passed the header check).
uint64_t tensors_start(std::ifstream& f) {
  // Nothing is checked on this second walk; it relies on the header check having just passed.
  f.seekg(4 + static_cast<std::streamoff>(sizeof(Header)));
  int32_t n_mel = 0, n_fft = 0, n_tokens = 0;
  f.read(reinterpret_cast<char*>(&n_mel), 4);
  f.read(reinterpret_cast<char*>(&n_fft), 4);
  uint64_t at = 4 + sizeof(Header) + 8 + uint64_t(n_mel) * uint64_t(n_fft) * 4;
  f.seekg(static_cast<std::streamoff>(at));
  f.read(reinterpret_cast<char*>(&n_tokens), 4);
  at += 4;
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t len = 0;
    f.read(reinterpret_cast<char*>(&len), 4);
    at += 4 + len;
    f.seekg(static_cast<std::streamoff>(at));
  }
  return at;
}

}  // namespace

GgmlCheck check_ggml_whisper_file_whole(const std::string& path) {
  const GgmlCheck head = check_ggml_whisper_file(path);
  if (head != GgmlCheck::Ok) return head;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return GgmlCheck::Unreadable;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::ifstream f(path, std::ios::binary);
  if (!f) return GgmlCheck::Unreadable;
  uint64_t at = tensors_start(f);
  // A failed read leaves the stream failed through the steps after it, so one test covers the
  // whole walk.
  if (!f) return GgmlCheck::Damaged;
  while (at < size) {
    int32_t head3[3] = {0, 0, 0};  // dimensions, name length, type
    if (at + sizeof head3 > size || !f.read(reinterpret_cast<char*>(head3), sizeof head3)) return GgmlCheck::Damaged;
    const int32_t n_dims = head3[0], name_len = head3[1], type = head3[2];
    if (n_dims < 1 || n_dims > 4 || name_len < 1 || name_len > 256) return GgmlCheck::Damaged;
    uint64_t elements = 1;
    for (int32_t d = 0; d < n_dims; ++d) {
      int32_t ne = 0;
      if (!f.read(reinterpret_cast<char*>(&ne), 4) || ne < 1 || ne > (1 << 24)) return GgmlCheck::Damaged;
      elements *= static_cast<uint64_t>(ne);
    }
    const uint64_t bytes = tensor_bytes(type, elements);
    if (bytes == 0) return GgmlCheck::Damaged;
    // A tensor takes its 12-byte head, 4 bytes per dimension, the name and the data: 80 x 10
    // values of type 1 with a 20-byte name take 12 + 8 + 20 + 1600 = 1640 bytes.
    at += sizeof head3 + 4 * uint64_t(n_dims) + uint64_t(name_len) + bytes;
    if (at > size) return GgmlCheck::Damaged;
    f.seekg(static_cast<std::streamoff>(at));
  }
  return GgmlCheck::Ok;
}

const char* whisper_size_name(WhisperSize s) {
  switch (s) {
    case WhisperSize::Tiny: return "tiny";
    case WhisperSize::Base: return "base";
    case WhisperSize::Small: return "small";
  }
  return "?";
}

bool write_weightless_whisper_model(const std::string& path, WhisperSize size) {
  // Tiny's shape, which the other sizes overwrite. The heads must divide the state or the check
  // above refuses the file; here each head gets 64.
  int32_t state = 384, heads = 6, layers = 4;
  if (size == WhisperSize::Base) state = 512, heads = 8, layers = 6;
  if (size == WhisperSize::Small) state = 768, heads = 12, layers = 12;
  Header h{51864, 1500, state, heads, layers, 448, state, heads, layers, 80, 1};
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  uint32_t magic = GGML_FILE_MAGIC;
  f.write(reinterpret_cast<const char*>(&magic), 4);
  f.write(reinterpret_cast<const char*>(&h), sizeof h);
  int32_t n_mel = 80, n_fft = 201;
  f.write(reinterpret_cast<const char*>(&n_mel), 4);
  f.write(reinterpret_cast<const char*>(&n_fft), 4);
  std::vector<float> filters(size_t(n_mel) * n_fft, 0.0f);
  // Each band gets a single weight at bin 2m + 1, from bin 1 for band 0 to bin 159 for band 79,
  // inside the 201 bins.
  for (int m = 0; m < n_mel; ++m) filters[size_t(m) * n_fft + size_t(m * 2 + 1)] = 1.0f;
  f.write(reinterpret_cast<const char*>(filters.data()), static_cast<std::streamsize>(filters.size() * 4));
  // The text tokens (whisper.cpp names the special ones itself). Decoding
  // looks some up by text, the blank " " (GPT-2's 220) among them, so every
  // id below the first special one gets a text of its own.
  constexpr int32_t n_tokens = 50256;
  f.write(reinterpret_cast<const char*>(&n_tokens), 4);
  for (int32_t i = 0; i < n_tokens; ++i) {
    std::string text = i == 220 ? std::string(" ") : "w" + std::to_string(i);
    auto len = static_cast<uint32_t>(text.size());
    f.write(reinterpret_cast<const char*>(&len), 4);
    f.write(text.data(), len);
  }
  return static_cast<bool>(f);
}

}  // namespace vantora::transcribe_engine
