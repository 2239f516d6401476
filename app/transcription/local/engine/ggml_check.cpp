#include "app/transcription/local/engine/ggml_check.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vantora::transcribe_engine {
namespace {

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
  int32_t ftype = h.ftype % 1000;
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
  if (!in(n_mel, 1, 1024) || !in(n_fft, 1, 65536)) return GgmlCheck::Damaged;
  uint64_t at = static_cast<uint64_t>(f.tellg()) + uint64_t(n_mel) * uint64_t(n_fft) * 4;
  if (at + 4 > size) return GgmlCheck::Damaged;
  f.seekg(static_cast<std::streamoff>(at));
  int32_t n_tokens = 0;
  if (!f.read(reinterpret_cast<char*>(&n_tokens), 4) || !in(n_tokens, 0, h.n_vocab)) return GgmlCheck::Damaged;
  at += 4;
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t len = 0;
    if (!f.read(reinterpret_cast<char*>(&len), 4) || len > 4096) return GgmlCheck::Damaged;
    at += 4 + len;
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
