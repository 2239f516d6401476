// The Whisper checkpoint converter: one of a small checkpoint's four files
// (the input's first byte says which, and whether q8_0 is asked) replaced
// by the rest of the input. Whatever comes in, the conversion either makes
// a file the engine's check passes, or fails with a status of its own and
// leaves neither a destination nor a .tmp behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine/whisper/model_convert.h"

namespace {

namespace fs = std::filesystem;
using namespace vantora::transcribe_engine;

// The seeds in seeds/whisper_checkpoint are these files, each after its
// selector byte (0 config.json, 1 vocab.json, 2 preprocessor_config.json,
// 3 model.safetensors).
constexpr int D = 8, FFN = 32, N_VOCAB = 40, N_MELS = 2, N_BINS = 201, CTX = 2;

// One layer and one attention head per side, so safetensors() needs weights for layer 0 only. The
// sizes come from the constants that shape the tensors; the two must agree for the intact
// checkpoint to convert.
std::string config_json() {
  return "{\"vocab_size\":" + std::to_string(N_VOCAB) + ",\"num_mel_bins\":" + std::to_string(N_MELS) +
         ",\"d_model\":" + std::to_string(D) +
         ",\"encoder_layers\":1,\"encoder_attention_heads\":1,\"decoder_layers\":1,\"decoder_attention_heads\":1,"
         "\"max_source_positions\":" + std::to_string(CTX) + ",\"max_target_positions\":" + std::to_string(CTX) +
         ",\"encoder_ffn_dim\":" + std::to_string(FFN) + ",\"decoder_ffn_dim\":" + std::to_string(FFN) + "}";
}

// Ids 0 to 31 are t0 to t31 and id 32 is the last key, so ids 33 to 39 of the 40 that
// config_json() announces have no entry. The doubled backslash leaves a JSON escape in the file
// for the reader to decode.
std::string vocab_json() {
  std::string s = "{";
  for (int i = 0; i < N_VOCAB - 8; ++i) s += std::string(i ? "," : "") + "\"t" + std::to_string(i) + "\":" + std::to_string(i);
  return s + ",\"\\u0120the\":" + std::to_string(N_VOCAB - 8) + "}";
}

std::string preprocessor_json() {
  std::string s = "{\"feature_size\":" + std::to_string(N_MELS) + ",\"n_fft\":400,\"mel_filters\":[";
  for (int m = 0; m < N_MELS; ++m) {
    s += m ? ",[" : "[";
    // A row has n_fft / 2 + 1 = 400 / 2 + 1 = 201 values; bins 0, 3, 6 and so on hold 0.25, the
    // others zero.
    for (int b = 0; b < N_BINS; ++b) s += std::string(b ? "," : "") + (b % 3 ? "0.0" : "0.25");
    s += "]";
  }
  return s + "]}";
}

// Lays out an 8-byte header length, the JSON header, then the tensor bytes. Offsets in the header
// count from the start of those bytes, not of the file.
std::string safetensors() {
  struct T {
    std::string name;
    std::vector<int> shape;
  };
  std::vector<T> ts = {{"encoder.conv1.weight", {D, N_MELS, 3}}, {"encoder.conv1.bias", {D}},
                       {"encoder.conv2.weight", {D, D, 3}},      {"encoder.conv2.bias", {D}},
                       {"encoder.embed_positions.weight", {CTX, D}}, {"encoder.layer_norm.weight", {D}},
                       {"encoder.layer_norm.bias", {D}},        {"decoder.embed_positions.weight", {CTX, D}},
                       {"decoder.embed_tokens.weight", {N_VOCAB, D}}, {"decoder.layer_norm.weight", {D}},
                       {"decoder.layer_norm.bias", {D}}};
  auto attention = [&](const std::string& p) {
    for (std::string x : {"q", "k", "v", "out"}) ts.push_back({p + "." + x + "_proj.weight", {D, D}});
    // Whisper's key projection has no bias, so k is missing here.
    for (std::string x : {"q", "v", "out"}) ts.push_back({p + "." + x + "_proj.bias", {D}});
  };
  auto rest = [&](const std::string& p) {
    for (std::string n : {"self_attn_layer_norm", "final_layer_norm"}) {
      ts.push_back({p + "." + n + ".weight", {D}});
      ts.push_back({p + "." + n + ".bias", {D}});
    }
    ts.push_back({p + ".fc1.weight", {FFN, D}});
    ts.push_back({p + ".fc1.bias", {FFN}});
    ts.push_back({p + ".fc2.weight", {D, FFN}});
    ts.push_back({p + ".fc2.bias", {D}});
  };
  attention("encoder.layers.0.self_attn");
  rest("encoder.layers.0");
  attention("decoder.layers.0.self_attn");
  attention("decoder.layers.0.encoder_attn");
  ts.push_back({"decoder.layers.0.encoder_attn_layer_norm.weight", {D}});
  ts.push_back({"decoder.layers.0.encoder_attn_layer_norm.bias", {D}});
  rest("decoder.layers.0");
  std::string header = "{", data;
  const char* dtypes[] = {"F16", "BF16", "F32"};
  for (size_t i = 0; i < ts.size(); ++i) {
    size_t n = 1;
    std::string shape;
    for (size_t k = 0; k < ts[i].shape.size(); ++k) {
      n *= static_cast<size_t>(ts[i].shape[k]);
      shape += (k ? "," : "") + std::to_string(ts[i].shape[k]);
    }
    // The large ones in two bytes, so a seed stays under the fuzzer's length.
    const char* dtype = n > 64 ? dtypes[i % 2] : dtypes[i % 3];
    const size_t bytes = n * (std::strcmp(dtype, "F32") == 0 ? 4 : 2);
    // data.size() is read before this tensor is appended, so the ranges touch without gaps. The
    // first tensor has 8 * 2 * 3 = 48 F16 values and gets [0,96]; the next has 8 BF16 values and
    // gets [96,112].
    header += (i ? ",\"model." : "\"model.") + ts[i].name + "\":{\"dtype\":\"" + dtype + "\",\"shape\":[" + shape +
              "],\"data_offsets\":[" + std::to_string(data.size()) + "," + std::to_string(data.size() + bytes) + "]}";
    // Bytes stay within 0 to 60, so no value gets a sign bit or the all-ones exponent of an
    // infinity or NaN in any of the three types.
    for (size_t b = 0; b < bytes; ++b) data += static_cast<char>((b * 37 + i) % 61);
  }
  header += "}";
  // Measured after the closing brace, since the length covers the whole JSON text.
  uint64_t len = header.size();
  return std::string(reinterpret_cast<const char*>(&len), 8) + header + data;
}

// The order is shared with Folder::files and with the selector's low two bits.
const char* NAMES[] = {"config.json", "vocab.json", "preprocessor_config.json", "model.safetensors"};

// Keeps the intact files in memory and a working directory on disk. The process id in the
// directory's name keeps fuzzers running side by side from overwriting each other's files.
struct Folder {
  fs::path dir;
  std::string files[4];
  Folder() {
    // In memory where there is a tmpfs: the converter syncs what it writes.
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when /dev/shm is not a directory, and an unset or empty one falls back to
    // /tmp.
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path(tmp && *tmp ? tmp : "/tmp");
    dir = base / ("vantora-fuzz-checkpoint-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    files[0] = config_json();
    files[1] = vocab_json();
    files[2] = preprocessor_json();
    files[3] = safetensors();
    if (const char* seeds = std::getenv("VANTORA_FUZZ_WRITE_SEEDS")) {
      for (int i = 0; i < 4; ++i) {
        // The cast to char writes the raw byte, not a digit. Values 0 to 3 leave bit 2 clear, so
        // these seeds ask for F16.
        std::ofstream(fs::path(seeds) / NAMES[i], std::ios::binary) << static_cast<char>(i) << files[i];
      }
    }
  }
  ~Folder() {
    // With an error_code a file system failure is reported instead of thrown; an exception leaving
    // a destructor would end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  if (size < 1) return 0;
  // Bits 0 and 1 pick the file, bit 2 the quantisation, and higher bits are ignored: 7 and 15 both
  // replace model.safetensors and ask for Q8_0.
  const int which = data[0] & 3;
  const bool q8 = (data[0] & 4) != 0;
  // All four are rewritten for each input, because the previous one left fuzzed bytes in one of
  // them. Each stream closes at the end of its pass, before the converter reads.
  for (int i = 0; i < 4; ++i) {
    std::ofstream out(folder.dir / NAMES[i], std::ios::binary | std::ios::trunc);
    if (i == which) {
      out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    } else {
      out << folder.files[i];
    }
  }
  const fs::path dest = folder.dir / "out.bin";
  std::error_code ec;
  // A leftover from an earlier success would make a failed conversion look as if it had left its
  // output.
  fs::remove(dest, ec);
  std::string detail;
  ConvertOptions o;
  o.quant = q8 ? WhisperQuant::Q8_0 : WhisperQuant::F16;
  const transcribe_status s = convert_whisper_checkpoint(folder.dir.string(), dest.string(), o, detail);
  // Tested before the status is looked at, so it holds for success and failure alike.
  if (fs::exists(dest.string() + ".tmp")) std::abort();
  if (s == TRANSCRIBE_OK) {
    if (check_ggml_whisper_file_whole(dest.string()) != GgmlCheck::Ok) std::abort();
  } else {
    // A failure must also explain itself: an empty detail aborts too.
    if (fs::exists(dest) || detail.empty()) std::abort();
    if (s != TRANSCRIBE_ERR_MODEL_DAMAGED && s != TRANSCRIBE_ERR_MODEL_READ && s != TRANSCRIBE_ERR_UNSUPPORTED) {
      std::abort();
    }
  }
  return 0;
}
