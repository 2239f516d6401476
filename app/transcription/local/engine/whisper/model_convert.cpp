// The checkpoint is read in this order: config.json (the sizes), vocab.json
// (the text tokens), preprocessor_config.json (the filter bank) and the
// safetensors header, and every tensor whisper.cpp will ask for is looked up
// and checked against the sizes before the destination is touched. Only then
// are the weights streamed, a piece at a time, from the checkpoint into the
// temporary file: nothing holds a whole tensor, let alone a second copy of
// the model.
#include "app/transcription/local/engine/whisper/model_convert.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/transcription/local/engine/ggml_check.h"

namespace vantora::transcribe_engine {
namespace {

using json = nlohmann::json;

// ggml's numbers for what is written.
constexpr int32_t GGML_TYPE_F32 = 0;
constexpr int32_t GGML_TYPE_F16 = 1;
constexpr int32_t GGML_TYPE_Q8_0 = 8;
constexpr int32_t GGML_FTYPE_MOSTLY_F16 = 1;
// Written in the file's header together with the version: 7 + 2 * 1000 = 2007 for q8_0, while an
// f16 file carries the plain 1.
constexpr int32_t GGML_FTYPE_MOSTLY_Q8_0 = 7;
constexpr int32_t GGML_QNT_VERSION = 2;
constexpr int32_t GGML_QNT_VERSION_FACTOR = 1000;
// A q8_0 block is 32 values kept as one half-float scale and 32 signed bytes, so 34 bytes where
// f32 takes 128.
constexpr size_t Q8_BLOCK = 32;
constexpr size_t Q8_BLOCK_BYTES = 2 + Q8_BLOCK;

// Both limits are compared with a length before memory of that length is allocated, so a wrong
// file costs an error message rather than gigabytes.
constexpr uint64_t MAX_JSON_BYTES = 64ull << 20;
constexpr uint64_t MAX_HEADER_BYTES = 100ull << 20;
// 1,048,576 elements are 32,768 whole q8_0 blocks and at most 4 MiB of input. A size that is not a
// multiple of 32 would make quantize_q8_0 read beyond a piece's end.
constexpr size_t PIECE = size_t{1} << 20;  // elements read at a time (a multiple of Q8_BLOCK)

// Returned inside an optional by the steps below: nullopt means the step went well, and a value
// ends the conversion. convert_whisper_checkpoint hands both members to its caller.
struct Failure {
  transcribe_status status;
  std::string detail;
};

// The copy through memcpy is the defined way to see a float's bits; reading it through a uint32_t
// pointer would break the aliasing rules.
uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float float_of(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

std::string errno_text(int e) { return std::strerror(e); }

// ---- Files --------------------------------------------------------------

struct Fd {
  // -1 stands for no descriptor. Copying is deleted because two owners would close the same number
  // twice, the second time perhaps after it had been given to another file.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly n bytes at an absolute offset without moving the descriptor's own position. Short
// reads are continued and interrupted ones retried; the end of the file before n bytes counts as a
// failure.
bool pread_all(int fd, void* buf, size_t n, uint64_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    at += static_cast<uint64_t>(r);
  }
  return true;
}

// Opens a regular file for reading: its descriptor and size.
std::optional<Failure> open_input(const std::string& path, const std::string& name, Fd& out, uint64_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{TRANSCRIBE_ERR_MODEL_READ, name + " cannot be opened (" + errno_text(errno) + ")"};
  // Handed over before the checks, so that the caller's Fd closes it on the failure below too. The
  // Fd passed in has to be empty, as this assignment does not close a descriptor it already holds.
  out.fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure{TRANSCRIBE_ERR_MODEL_READ, name + " is not a regular file"};
  }
  size = static_cast<uint64_t>(st.st_size);
  return std::nullopt;
}

std::optional<Failure> read_json(const std::string& folder, const std::string& name, json& out) {
  Fd fd;
  uint64_t size = 0;
  if (auto f = open_input(folder + "/" + name, name, fd, size)) return f;
  if (size > MAX_JSON_BYTES) return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, name + " is too large to be a model's settings"};
  std::string text(size, '\0');
  if (size > 0 && !pread_all(fd.fd, text.data(), size, 0)) {
    return Failure{TRANSCRIBE_ERR_MODEL_READ, name + " cannot be read (" + errno_text(errno) + ")"};
  }
  // The last argument turns off the parser's exceptions: bad text gives a discarded value, tested
  // next. An empty file ends there as well.
  out = json::parse(text, nullptr, false);
  if (out.is_discarded() || !out.is_object()) return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, name + " is not a JSON object"};
  return std::nullopt;
}

// ---- config.json --------------------------------------------------------

struct Hparams {
  // 32 bits wide because these go into the ggml header as they are. The two feed-forward widths
  // are not written; they are held to 4 * n_state, which plan() relies on.
  int32_t n_vocab, n_audio_ctx, n_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_head, n_text_layer, n_mels;
  int32_t encoder_ffn, decoder_ffn;
};

// Reads one whole number within lo..hi. The fallback stands in for a missing key and nothing else:
// a key that is present with a string, or with 4.0, is still refused.
std::optional<Failure> int_field(const json& j, const char* key, int32_t lo, int32_t hi, int32_t& out,
                                 std::optional<int32_t> fallback = std::nullopt) {
  auto it = j.find(key);
  if (it == j.end() && fallback) {
    out = *fallback;
    return std::nullopt;
  }
  if (it == j.end() || !it->is_number_integer()) {
    return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, std::string("config.json has no whole number ") + key};
  }
  auto v = it->get<int64_t>();
  if (v < lo || v > hi) {
    return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED,
                   std::string("config.json's ") + key + " " + std::to_string(v) + " is out of range"};
  }
  out = static_cast<int32_t>(v);
  return std::nullopt;
}

std::optional<Failure> read_config(const std::string& folder, Hparams& h) {
  json j;
  if (auto f = read_json(folder, "config.json", j)) return f;
  // The ranges the engine's file check holds a ggml file to.
  std::optional<Failure> f;
  // The chain stops at the first field that fails, with its message in f. On success all nine are
  // set, which the divisions and the fallbacks below need.
  if ((f = int_field(j, "vocab_size", 1, 1'000'000, h.n_vocab)) || (f = int_field(j, "num_mel_bins", 1, 1024, h.n_mels)) ||
      (f = int_field(j, "d_model", 1, 16384, h.n_state)) || (f = int_field(j, "encoder_layers", 1, 256, h.n_audio_layer)) ||
      (f = int_field(j, "encoder_attention_heads", 1, 256, h.n_audio_head)) ||
      (f = int_field(j, "decoder_layers", 1, 256, h.n_text_layer)) ||
      (f = int_field(j, "decoder_attention_heads", 1, 256, h.n_text_head)) ||
      (f = int_field(j, "max_source_positions", 1, 100'000, h.n_audio_ctx)) ||
      (f = int_field(j, "max_target_positions", 1, 100'000, h.n_text_ctx))) {
    return f;
  }
  // The lower bound of 1 on the head counts keeps these remainders from dividing by zero. As an
  // example, 384 among 6 heads leaves 64 for each.
  if (h.n_state % h.n_audio_head != 0 || h.n_state % h.n_text_head != 0) {
    return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, "config.json's d_model does not divide among its attention heads"};
  }
  // whisper.cpp's layers are four times as wide inside as outside.
  if ((f = int_field(j, "encoder_ffn_dim", 1, 1 << 20, h.encoder_ffn, 4 * h.n_state)) ||
      (f = int_field(j, "decoder_ffn_dim", 1, 1 << 20, h.decoder_ffn, 4 * h.n_state))) {
    return f;
  }
  // Tested even though both keys may be absent, since a checkpoint can state another width. With
  // d_model 384 nothing but 1536 passes.
  if (h.encoder_ffn != 4 * h.n_state || h.decoder_ffn != 4 * h.n_state) {
    return Failure{TRANSCRIBE_ERR_UNSUPPORTED, "config.json's feed-forward width is not four times d_model, "
                                               "which whisper.cpp cannot run"};
  }
  return std::nullopt;
}

// ---- vocab.json ---------------------------------------------------------

// GPT-2 keeps every byte as a printable character: the printable Latin-1
// ones stand for themselves, the rest for 256 upwards in byte order.
std::map<uint32_t, uint8_t> gpt2_byte_decoder() {
  // Maps the character's code point back to its byte. Bytes 0 to 32 are all outside the printable
  // ranges and take 256 to 288, so a space (32) is found under 288, U+0120; byte 127 comes next,
  // at 289. The loop has to go upwards, or the numbers would shift.
  std::map<uint32_t, uint8_t> m;
  uint32_t next = 256;
  for (uint32_t b = 0; b < 256; ++b) {
    bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    m[printable ? b : next++] = static_cast<uint8_t>(b);
  }
  return m;
}

// UTF-8 into code points; false when the text is not UTF-8.
bool utf8_code_points(const std::string& s, std::vector<uint32_t>& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    // The first byte gives the length and the top bits. For C4 A0, C4 leaves 4 and n = 2; A0 then
    // adds its low six bits, (4 << 6) | 0x20 = 0x120, the character GPT-2 uses for a space.
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
    else return false;
    // Tested before the continuation bytes are read, so a sequence cut off by the string's end is
    // refused without indexing past it.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back(cp);
    i += n;
  }
  return true;
}

// Fills tokens so that the index is the id, and the converted file relies on that, as it stores
// the texts in order without their ids. The vocabulary may be smaller than vocab_size, but not
// larger.
std::optional<Failure> read_vocab(const std::string& folder, int32_t n_vocab, std::vector<std::string>& tokens) {
  json j;
  if (auto f = read_json(folder, "vocab.json", j)) return f;
  auto damaged = [](const std::string& what) { return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, "vocab.json " + what}; };
  if (j.empty()) return damaged("has no tokens");
  if (j.size() > static_cast<size_t>(n_vocab)) return damaged("has more tokens than config.json's vocab_size");
  tokens.assign(j.size(), std::string());
  std::vector<bool> seen(j.size(), false);
  const auto decoder = gpt2_byte_decoder();
  std::vector<uint32_t> cps;
  for (const auto& [text, id] : j.items()) {
    if (!id.is_number_integer()) return damaged("gives " + text + " no whole-number id");
    auto i = id.get<int64_t>();
    // An id below the count and, by the next test, not taken before: with as many entries as
    // slots, that leaves no slot empty. Three tokens have to be numbered 0, 1 and 2 in some order;
    // 0, 1 and 3 is refused here.
    if (i < 0 || static_cast<uint64_t>(i) >= tokens.size()) return damaged("has an id past its token count");
    if (seen[static_cast<size_t>(i)]) return damaged("gives id " + std::to_string(i) + " to two tokens");
    seen[static_cast<size_t>(i)] = true;
    if (!utf8_code_points(text, cps)) return damaged("has a token that is not UTF-8");
    std::string bytes;
    for (uint32_t cp : cps) {
      // Each code point gives back one byte, so a token's bytes need not be whole UTF-8: a
      // character may be split between two tokens.
      auto it = decoder.find(cp);
      if (it == decoder.end()) return damaged("has a character outside GPT-2's byte alphabet");
      bytes.push_back(static_cast<char>(it->second));
    }
    if (bytes.size() > 4096) return damaged("has a token longer than 4096 bytes");
    tokens[static_cast<size_t>(i)] = std::move(bytes);
  }
  return std::nullopt;
}

// ---- preprocessor_config.json ------------------------------------------

std::optional<Failure> read_filters(const std::string& folder, int32_t n_mels, int32_t& n_bins,
                                    std::vector<float>& filters) {
  json j;
  if (auto f = read_json(folder, "preprocessor_config.json", j)) return f;
  auto damaged = [](const std::string& what) {
    return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, "preprocessor_config.json " + what};
  };
  int32_t n_fft = 400;
  if (auto it = j.find("n_fft"); it != j.end()) {
    // The type is tested first because get on a string or an object would throw instead of giving
    // this message.
    if (!it->is_number_integer() || it->get<int64_t>() < 2 || it->get<int64_t>() > 65536) return damaged("has a bad n_fft");
    n_fft = static_cast<int32_t>(it->get<int64_t>());
  }
  if (auto it = j.find("feature_size"); it != j.end() && (!it->is_number_integer() || it->get<int64_t>() != n_mels)) {
    return damaged("has a feature_size other than config.json's num_mel_bins");
  }
  // The number of frequencies a real transform of n_fft samples yields: 400 / 2 + 1 = 201.
  n_bins = n_fft / 2 + 1;
  if (n_bins != WHISPER_FILTER_BINS) {
    return Failure{TRANSCRIBE_ERR_UNSUPPORTED, "preprocessor_config.json's n_fft is " + std::to_string(n_fft) +
                                                   ", and whisper.cpp computes its spectrogram with 400"};
  }
  auto it = j.find("mel_filters");
  if (it == j.end() || !it->is_array()) return damaged("has no mel_filters");
  const json& rows = *it;
  // Kept as mels by frequency bins, or (newer files) the other way round.
  bool transposed;
  // The number of rows tells the layout: with 80 mels and 201 bins, 80 rows are stored as they are
  // and 201 rows are turned. If the two counts are equal the rows cannot tell, and the table is
  // taken as bins by mels.
  if (rows.size() == static_cast<size_t>(n_mels) && n_mels != n_bins) transposed = false;
  else if (rows.size() == static_cast<size_t>(n_bins)) transposed = true;
  else if (rows.size() == static_cast<size_t>(n_mels)) transposed = false;
  else return damaged("has mel_filters of " + std::to_string(rows.size()) + " rows for " + std::to_string(n_mels) + " mels");
  const size_t n_rows = transposed ? n_bins : n_mels, n_cols = transposed ? n_mels : n_bins;
  filters.assign(size_t(n_mels) * size_t(n_bins), 0.0f);
  for (size_t r = 0; r < n_rows; ++r) {
    const json& row = rows[r];
    // Without this, a short row would be indexed past its end; a const json array does not check
    // the index.
    if (!row.is_array() || row.size() != n_cols) return damaged("has a mel_filters row of the wrong length");
    for (size_t c = 0; c < n_cols; ++c) {
      if (!row[c].is_number()) return damaged("has a mel filter that is not a number");
      double v = row[c].get<double>();
      if (!std::isfinite(v)) return damaged("has a mel filter that is not finite");
      // The result is laid out mel by mel whatever the source's layout. In a turned table with 201
      // bins, row 5, column 2 is mel 2, bin 5, and lands at 2 * 201 + 5 = 407.
      size_t mel = transposed ? c : r, bin = transposed ? r : c;
      filters[mel * size_t(n_bins) + bin] = static_cast<float>(v);
    }
  }
  return std::nullopt;
}

// ---- model.safetensors --------------------------------------------------

enum class Dtype { F32, F16, BF16, Other };

// What the header says of one tensor. A dtype the converter cannot read stays Other rather than
// failing the file, as the tensor may be one the plan does not ask for; match() refuses it, by
// dtype_name, if it is needed.
struct StTensor {
  Dtype dtype = Dtype::Other;
  std::string dtype_name;
  std::vector<int64_t> shape;
  uint64_t begin = 0, end = 0;  // in the file
  uint64_t elements = 0;
};

// Keeps the file open from the reading of the header until the last weight has been copied.
// match() stores pointers to the values in tensors, so the map has to outlive the plan and keep
// its entries.
struct Safetensors {
  Fd fd;
  uint64_t size = 0;
  std::map<std::string, StTensor> tensors;
};

std::optional<Failure> read_safetensors(const std::string& folder, Safetensors& st) {
  const std::string name = "model.safetensors";
  if (auto f = open_input(folder + "/" + name, name, st.fd, st.size)) return f;
  auto damaged = [&](const std::string& what) { return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, name + " " + what}; };
  uint8_t le[8];
  if (st.size < 8) return damaged("is shorter than its header");
  if (!pread_all(st.fd.fd, le, 8, 0)) return Failure{TRANSCRIBE_ERR_MODEL_READ, name + " cannot be read"};
  uint64_t n = 0;
  // The length is little-endian, and is put together byte by byte from the top so that the host's
  // order does not matter: 10 02 followed by six zeros is 0x210 = 528, and the data then begin at
  // 8 + 528 = 536.
  for (int i = 7; i >= 0; --i) n = (n << 8) | le[i];
  // Two bytes are the shortest JSON object, "{}". The subtraction cannot wrap, since a size below
  // 8 has already been refused.
  if (n < 2 || n > MAX_HEADER_BYTES || n > st.size - 8) return damaged("has a header length past the file");
  std::string text(n, '\0');
  if (!pread_all(st.fd.fd, text.data(), n, 8)) return Failure{TRANSCRIBE_ERR_MODEL_READ, name + " cannot be read"};
  json h = json::parse(text, nullptr, false);
  if (h.is_discarded() || !h.is_object()) return damaged("has a header that is not a JSON object");
  const uint64_t base = 8 + n, data_bytes = st.size - base;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const auto& [key, v] : h.items()) {
    // The format's free-form notes, which have no dtype, shape or offsets and would fail the
    // checks below.
    if (key == "__metadata__") continue;
    if (!v.is_object()) return damaged("describes " + key + " with something other than an object");
    auto dt = v.find("dtype");
    auto shape = v.find("shape");
    auto offsets = v.find("data_offsets");
    if (dt == v.end() || !dt->is_string() || shape == v.end() || !shape->is_array() || offsets == v.end() ||
        !offsets->is_array() || offsets->size() != 2) {
      return damaged("describes " + key + " without dtype, shape and data_offsets");
    }
    StTensor t;
    t.dtype_name = dt->get<std::string>();
    // Stays 0 for a dtype not listed here, which skips the comparison of size and shape further
    // down; the offsets are still held to the file.
    uint64_t elsize = 0;
    if (t.dtype_name == "F32") t.dtype = Dtype::F32, elsize = 4;
    else if (t.dtype_name == "F16") t.dtype = Dtype::F16, elsize = 2;
    else if (t.dtype_name == "BF16") t.dtype = Dtype::BF16, elsize = 2;
    else if (t.dtype_name == "F64" || t.dtype_name == "I64" || t.dtype_name == "U64") elsize = 8;
    else if (t.dtype_name == "I32" || t.dtype_name == "U32") elsize = 4;
    else if (t.dtype_name == "I16" || t.dtype_name == "U16") elsize = 2;
    else if (t.dtype_name == "I8" || t.dtype_name == "U8" || t.dtype_name == "BOOL" || t.dtype_name.rfind("F8_", 0) == 0) {
      elsize = 1;
    }
    // Starting at 1 makes an empty shape a single value, as a scalar is. A dimension of 0 makes
    // the whole count 0.
    uint64_t count = 1;
    for (const auto& d : *shape) {
      if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > (int64_t{1} << 40)) {
        return damaged("gives " + key + " a bad shape");
      }
      t.shape.push_back(d.get<int64_t>());
      if (__builtin_mul_overflow(count, static_cast<uint64_t>(d.get<int64_t>()), &count)) {
        return damaged("gives " + key + " a shape too large for any file");
      }
    }
    t.elements = count;
    const auto& o0 = (*offsets)[0];
    const auto& o1 = (*offsets)[1];
    // The sign has to be tested before the conversion to uint64_t, where -1 would turn into an
    // enormous offset.
    if (!o0.is_number_unsigned() && !(o0.is_number_integer() && o0.get<int64_t>() >= 0)) return damaged("gives " + key + " bad offsets");
    if (!o1.is_number_unsigned() && !(o1.is_number_integer() && o1.get<int64_t>() >= 0)) return damaged("gives " + key + " bad offsets");
    uint64_t b = o0.get<uint64_t>(), e = o1.get<uint64_t>();
    // Offsets count from the end of the header. With e inside the data, adding base to either
    // below cannot overflow.
    if (b > e || e > data_bytes) return damaged("has " + key + " running past the end of the file");
    uint64_t bytes = 0;
    // The span must match exactly: an F16 tensor of shape [2, 3] has 6 elements and takes 12
    // bytes. write_tensor depends on this, because it reads by the element count and does not look
    // at the end again.
    if (elsize != 0 && (__builtin_mul_overflow(count, elsize, &bytes) || bytes != e - b)) {
      return damaged("gives " + key + " a size its shape and dtype disagree with");
    }
    t.begin = base + b;
    t.end = base + e;
    // An empty tensor occupies nothing; kept in the list, one placed inside another's data would
    // be reported as an overlap.
    if (e > b) spans.emplace_back(b, e);
    st.tensors.emplace(key, std::move(t));
  }
  std::sort(spans.begin(), spans.end());
  // Sorted by start, any overlap shows up between neighbours, so one pass is enough: (0, 8)
  // followed by (4, 12) fails as 4 < 8. Gaps between tensors are allowed.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return damaged("has tensors whose data overlap");
  }
  return std::nullopt;
}

// ---- The tensors whisper.cpp asks for -----------------------------------

enum class Out { F32, F16, Weight };  // Weight: f16 or q8_0 as asked

// One tensor of the converted file and where it comes from. plan() fills in everything but the
// pointer, which stays null until match() has found the tensor and checked it.
struct Planned {
  std::string source;  // the checkpoint's name, without "model."
  std::string name;    // whisper.cpp's
  std::vector<int64_t> shape;  // the checkpoint's
  Out out;
  bool as_column = false;  // a conv bias [n] written as ggml [1, n]
  const StTensor* tensor = nullptr;
};

// Builds the list from the sizes alone, in the order the tensors are written. An encoder layer
// adds 15 and a decoder layer 24, with 11 outside the layers: 4 and 4 layers make 11 + 60 + 96 =
// 167. Checkpoint tensors that are not listed are ignored.
std::vector<Planned> plan(const Hparams& h) {
  const int64_t d = h.n_state, ffn = 4 * int64_t(h.n_state);
  std::vector<Planned> p;
  auto add = [&](std::string src, std::string name, std::vector<int64_t> shape, Out out, bool column = false) {
    p.push_back({std::move(src), std::move(name), std::move(shape), out, column, nullptr});
  };
  add("encoder.embed_positions.weight", "encoder.positional_embedding", {h.n_audio_ctx, d}, Out::F32);
  // The convolution kernels are f16 under either quantization: their rows are 3 values long and
  // cannot be cut into blocks of 32.
  add("encoder.conv1.weight", "encoder.conv1.weight", {d, h.n_mels, 3}, Out::F16);
  add("encoder.conv1.bias", "encoder.conv1.bias", {d}, Out::F32, true);
  add("encoder.conv2.weight", "encoder.conv2.weight", {d, d, 3}, Out::F16);
  add("encoder.conv2.bias", "encoder.conv2.bias", {d}, Out::F32, true);
  add("encoder.layer_norm.weight", "encoder.ln_post.weight", {d}, Out::F32);
  add("encoder.layer_norm.bias", "encoder.ln_post.bias", {d}, Out::F32);
  // Used for self-attention and cross-attention alike. There is no k_proj.bias in the list because
  // Whisper's key projection has none.
  auto attention = [&](const std::string& src, const std::string& dst) {
    add(src + ".q_proj.weight", dst + ".query.weight", {d, d}, Out::Weight);
    add(src + ".q_proj.bias", dst + ".query.bias", {d}, Out::F32);
    add(src + ".k_proj.weight", dst + ".key.weight", {d, d}, Out::Weight);
    add(src + ".v_proj.weight", dst + ".value.weight", {d, d}, Out::Weight);
    add(src + ".v_proj.bias", dst + ".value.bias", {d}, Out::F32);
    add(src + ".out_proj.weight", dst + ".out.weight", {d, d}, Out::Weight);
    add(src + ".out_proj.bias", dst + ".out.bias", {d}, Out::F32);
  };
  auto layer_norm = [&](const std::string& src, const std::string& dst) {
    add(src + ".weight", dst + ".weight", {d}, Out::F32);
    add(src + ".bias", dst + ".bias", {d}, Out::F32);
  };
  auto mlp = [&](const std::string& src, const std::string& dst) {
    // The checkpoint's shapes are outputs by inputs, so fc1, which widens, is [ffn, d], and fc2,
    // which narrows again, is [d, ffn]. Exchanging the two would make match() refuse a good
    // checkpoint.
    add(src + ".fc1.weight", dst + ".mlp.0.weight", {ffn, d}, Out::Weight);
    add(src + ".fc1.bias", dst + ".mlp.0.bias", {ffn}, Out::F32);
    add(src + ".fc2.weight", dst + ".mlp.2.weight", {d, ffn}, Out::Weight);
    add(src + ".fc2.bias", dst + ".mlp.2.bias", {d}, Out::F32);
    layer_norm(src + ".final_layer_norm", dst + ".mlp_ln");
  };
  for (int i = 0; i < h.n_audio_layer; ++i) {
    const std::string src = "encoder.layers." + std::to_string(i), dst = "encoder.blocks." + std::to_string(i);
    attention(src + ".self_attn", dst + ".attn");
    layer_norm(src + ".self_attn_layer_norm", dst + ".attn_ln");
    mlp(src, dst);
  }
  add("decoder.embed_positions.weight", "decoder.positional_embedding", {h.n_text_ctx, d}, Out::F32);
  // The decoder turns its output into token scores with this same matrix, so no separate output
  // projection is listed.
  add("decoder.embed_tokens.weight", "decoder.token_embedding.weight", {h.n_vocab, d}, Out::Weight);
  layer_norm("decoder.layer_norm", "decoder.ln");
  for (int i = 0; i < h.n_text_layer; ++i) {
    const std::string src = "decoder.layers." + std::to_string(i), dst = "decoder.blocks." + std::to_string(i);
    attention(src + ".self_attn", dst + ".attn");
    layer_norm(src + ".self_attn_layer_norm", dst + ".attn_ln");
    attention(src + ".encoder_attn", dst + ".cross_attn");
    layer_norm(src + ".encoder_attn_layer_norm", dst + ".cross_attn_ln");
    mlp(src, dst);
  }
  return p;
}

std::string shape_text(const std::vector<int64_t>& s) {
  std::string t = "[";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? ", " : "") + std::to_string(s[i]);
  return t + "]";
}

// Ties every planned tensor to its entry in the checkpoint or fails, which is what lets
// write_tensor use the pointer, the dtype and the element count without looking again.
std::optional<Failure> match(const Safetensors& st, const Hparams& h, WhisperQuant quant, std::vector<Planned>& p) {
  for (auto& t : p) {
    // A checkpoint may name its tensors with or without the "model." prefix. Both are tried for
    // each tensor, the prefixed name first.
    auto it = st.tensors.find("model." + t.source);
    if (it == st.tensors.end()) it = st.tensors.find(t.source);
    if (it == st.tensors.end()) {
      return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, "model.safetensors has no tensor model." + t.source};
    }
    const StTensor& s = it->second;
    if (s.dtype == Dtype::Other) {
      return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED,
                     "model.safetensors keeps " + it->first + " as " + s.dtype_name + ", not F32, F16 or BF16"};
    }
    if (s.shape != t.shape) {
      return Failure{TRANSCRIBE_ERR_MODEL_DAMAGED, "model.safetensors's " + it->first + " is " + shape_text(s.shape) +
                                                       " where config.json makes it " + shape_text(t.shape)};
    }
    // The last dimension is the row length, and q8_0 packs a row in blocks of 32: 384 makes 12
    // blocks, while 400 would leave 16 values over. F16 output has no such limit.
    if (quant == WhisperQuant::Q8_0 && t.out == Out::Weight && t.shape.back() % int64_t(Q8_BLOCK) != 0) {
      return Failure{TRANSCRIBE_ERR_UNSUPPORTED, "the rows of " + it->first + " are not a multiple of 32 long, "
                                                 "which q8_0 needs"};
    }
    t.tensor = &s;
  }
  (void)h;
  return std::nullopt;
}

// ---- Writing ------------------------------------------------------------

class Writer {
 public:
  // Collects output in a 4 MiB buffer. A failed write is remembered: later calls write nothing and
  // ok() stays false, so callers may test once after many calls. Nothing is flushed on
  // destruction, so the last flush() is the owner's duty.
  explicit Writer(int fd) : fd_(fd) { buf_.reserve(CAP); }
  void bytes(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0 && ok_) {
      // At least 1 on every pass, because a full buffer is flushed at once and flush() empties it
      // even on failure. With 100 bytes waiting, a 4 MiB piece fills the buffer to the brim, is
      // flushed, and leaves its last 100 bytes waiting.
      size_t take = std::min(n, CAP - buf_.size());
      buf_.insert(buf_.end(), c, c + take);
      c += take;
      n -= take;
      if (buf_.size() == CAP) flush();
    }
  }
  void i32(int32_t v) { bytes(&v, 4); }
  bool flush() {
    const char* p = buf_.data();
    size_t n = buf_.size();
    while (n > 0 && ok_) {
      // write may take fewer bytes than it was given, hence the loop; an interrupted call is
      // repeated.
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok_ = false;
        error_ = errno;
        break;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    buf_.clear();
    return ok_;
  }
  bool ok() const { return ok_; }
  int error() const { return error_; }

 private:
  static constexpr size_t CAP = size_t{4} << 20;
  int fd_;
  std::vector<char> buf_;
  bool ok_ = true;
  int error_ = 0;
};

// Scales each block so that its largest magnitude becomes 127. If that is 2.54, d is 0.02 and id
// 50: 1.0 is stored as 50 and -2.54 as -127. n must be a multiple of 32, as the loop takes whole
// blocks.
void quantize_q8_0(const float* x, size_t n, std::vector<char>& out) {
  out.resize(n / Q8_BLOCK * Q8_BLOCK_BYTES);
  char* o = out.data();
  for (size_t b = 0; b < n; b += Q8_BLOCK) {
    float amax = 0.0f;
    for (size_t j = 0; j < Q8_BLOCK; ++j) amax = std::max(amax, std::fabs(x[b + j]));
    const float d = amax / 127.0f;
    // A block of zeros has a scale of 0, and the division would give infinity; with 0 here its
    // values are stored as zeros.
    const float id = d != 0.0f ? 1.0f / d : 0.0f;
    const uint16_t dh = float_to_half(d);
    std::memcpy(o, &dh, 2);
    for (size_t j = 0; j < Q8_BLOCK; ++j) o[2 + j] = static_cast<char>(static_cast<int8_t>(std::round(x[b + j] * id)));
    o += Q8_BLOCK_BYTES;
  }
}

// What the tensors of one conversion share. done and total count bytes of the checkpoint, not of
// the output, so progress means the same whichever quantization is written.
struct Job {
  const Safetensors& st;
  Writer& w;
  const ConvertOptions& o;
  uint64_t done = 0, total = 0;
};

// One tensor's record and data, a piece at a time.
std::optional<Failure> write_tensor(Job& job, const Planned& t) {
  const StTensor& s = *t.tensor;
  int32_t ttype = GGML_TYPE_F32;
  if (t.out == Out::F16 || (t.out == Out::Weight && job.o.quant == WhisperQuant::F16)) ttype = GGML_TYPE_F16;
  if (t.out == Out::Weight && job.o.quant == WhisperQuant::Q8_0) ttype = GGML_TYPE_Q8_0;
  // ggml names the fastest-varying dimension first and the checkpoint names it last. Reversing the
  // list is enough, and the data keep their order: [384, 80, 3] is written as 3, 80, 384.
  std::vector<int32_t> dims(t.shape.rbegin(), t.shape.rend());
  if (t.as_column) dims = {1, static_cast<int32_t>(t.shape[0])};
  // The record's layout is fixed: number of dimensions, length of the name, type, dimensions,
  // name, then the data with no padding.
  job.w.i32(static_cast<int32_t>(dims.size()));
  job.w.i32(static_cast<int32_t>(t.name.size()));
  job.w.i32(ttype);
  for (int32_t d : dims) job.w.i32(d);
  job.w.bytes(t.name.data(), t.name.size());

  // Two bytes covers both F16 and BF16; match() has let through no dtype other than these and F32.
  const size_t in_size = s.dtype == Dtype::F32 ? 4 : 2;
  std::vector<char> raw;
  std::vector<float> f;
  std::vector<char> out;
  uint64_t at = s.begin;
  for (uint64_t left = s.elements; left > 0;) {
    if (job.o.abort && job.o.abort()) return Failure{TRANSCRIBE_ABORTED, "the conversion was stopped"};
    // Pieces may end inside a row but not inside a block. A 51865 by 384 embedding has 19,916,160
    // elements: 18 full pieces and a last one of 1,041,792, which is 32,556 blocks.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, PIECE));
    raw.resize(n * in_size);
    if (!pread_all(job.st.fd.fd, raw.data(), raw.size(), at)) {
      return Failure{TRANSCRIBE_ERR_MODEL_READ, "model.safetensors cannot be read at " + t.source};
    }
    f.resize(n);
    if (s.dtype == Dtype::F32) {
      std::memcpy(f.data(), raw.data(), n * 4);
    } else {
      // All sources pass through float, so one set of writers below serves the three dtypes. Both
      // conversions to float are exact for finite values, so the widening loses nothing.
      for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        f[i] = s.dtype == Dtype::F16 ? half_to_float(v) : bfloat16_to_float(v);
      }
    }
    if (ttype == GGML_TYPE_F32) {
      job.w.bytes(f.data(), n * 4);
    } else if (ttype == GGML_TYPE_F16) {
      out.resize(n * 2);
      for (size_t i = 0; i < n; ++i) {
        uint16_t v = float_to_half(f[i]);
        std::memcpy(out.data() + 2 * i, &v, 2);
      }
      job.w.bytes(out.data(), out.size());
    } else {
      quantize_q8_0(f.data(), n, out);  // PIECE and every row are whole blocks
      job.w.bytes(out.data(), out.size());
    }
    // Asked once a piece, since the writer holds on to its first error. Without it a full disk
    // would be noticed only after the rest of the model had been read.
    if (!job.w.ok()) return Failure{TRANSCRIBE_ERR_WRITE, "the converted model cannot be written (" + errno_text(job.w.error()) + ")"};
    at += raw.size();
    left -= n;
    job.done += raw.size();
    if (job.o.progress) job.o.progress(job.done, job.total);
  }
  return std::nullopt;
}

// The folder whose entry the rename changes: "a.bin" gives ".", "/a.bin" gives "/" and "/m/a.bin"
// gives "/m".
std::string parent_folder(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Everything read from the checkpoint before the destination is touched.
struct Inputs {
  // planned points into st.tensors, so the two are kept together and live until the file has been
  // written.
  Hparams h{};
  std::vector<std::string> tokens;
  int32_t n_bins = 0;
  std::vector<float> filters;
  Safetensors st;
  std::vector<Planned> planned;
};

// The file into `fd` (empty, locked), synced and checked; nothing removed
// on failure.
std::optional<Failure> write_file(const Inputs& in, int fd, const std::string& tmp, const ConvertOptions& o) {
  const Hparams& h = in.h;
  Writer w(fd);
  w.i32(static_cast<int32_t>(GGML_FILE_MAGIC));
  // Has to agree with the types write_tensor gives the weights. For q8_0 the thousands carry the
  // quantization format's version, and the remainder is the type.
  const int32_t ftype = o.quant == WhisperQuant::Q8_0
                            ? GGML_FTYPE_MOSTLY_Q8_0 + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR
                            : GGML_FTYPE_MOSTLY_F16;
  // The order is the file format. n_state stands there twice, as the width of the audio side and
  // of the text side, which a checkpoint gives as the single d_model.
  for (int32_t v : {h.n_vocab, h.n_audio_ctx, h.n_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx, h.n_state,
                    h.n_text_head, h.n_text_layer, h.n_mels, ftype}) {
    w.i32(v);
  }
  w.i32(h.n_mels);
  w.i32(in.n_bins);
  w.bytes(in.filters.data(), in.filters.size() * sizeof(float));
  // The number of texts really present, which may be below the n_vocab in the header.
  w.i32(static_cast<int32_t>(in.tokens.size()));
  for (const auto& t : in.tokens) {
    w.i32(static_cast<int32_t>(t.size()));
    w.bytes(t.data(), t.size());
  }
  Job job{in.st, w, o};
  // Summed before the first tensor is written so that progress has its final total from the start.
  for (const auto& t : in.planned) job.total += t.tensor->end - t.tensor->begin;
  for (const auto& t : in.planned) {
    if (auto f = write_tensor(job, t)) return f;
  }
  // Up to 4 MiB may still be in the buffer. It has to reach the file before the sync and before
  // the check, which opens the file by its path.
  if (!w.flush()) return Failure{TRANSCRIBE_ERR_WRITE, "the converted model cannot be written (" + errno_text(w.error()) + ")"};
  // Comes before the rename in convert(); otherwise a power cut could leave the final name on a
  // file whose data had not reached the disk.
  if (::fsync(fd) != 0) return Failure{TRANSCRIBE_ERR_WRITE, tmp + " cannot be synced (" + errno_text(errno) + ")"};
  if (check_ggml_whisper_file_whole(tmp) != GgmlCheck::Ok) {
    return Failure{TRANSCRIBE_ERR_INTERNAL, "the converted model does not pass the engine's own file check"};
  }
  // The last point at which a stop leaves the destination as it was; after this the file is put in
  // place.
  if (o.abort && o.abort()) return Failure{TRANSCRIBE_ABORTED, "the conversion was stopped"};
  return std::nullopt;
}

// The reading order matters: the vocabulary and the filters are held to sizes from config.json,
// and match() needs both the plan and the safetensors header. A failure up to the creation of the
// temporary file leaves nothing on disk.
std::optional<Failure> convert(const std::string& folder, const std::string& dest, const ConvertOptions& o) {
  Inputs in;
  if (auto f = read_config(folder, in.h)) return f;
  if (auto f = read_vocab(folder, in.h.n_vocab, in.tokens)) return f;
  if (auto f = read_filters(folder, in.h.n_mels, in.n_bins, in.filters)) return f;
  if (auto f = read_safetensors(folder, in.st)) return f;
  in.planned = plan(in.h);
  if (auto f = match(in.st, in.h, o.quant, in.planned)) return f;
  if (o.abort && o.abort()) return Failure{TRANSCRIBE_ABORTED, "the conversion was stopped"};
  ::posix_fadvise(in.st.fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::string tmp = dest + ".tmp";
  // Emptied only once it is ours: a second conversion to the same place is
  // refused rather than let write into the first one's file. The lock is
  // held until the file is in place.
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (out.fd < 0) return Failure{TRANSCRIBE_ERR_WRITE, tmp + " cannot be created (" + errno_text(errno) + ")"};
  // Does not wait for another holder. The kernel drops the lock when its descriptor is closed, so
  // a temporary file left by a killed process does not block the next conversion.
  if (::flock(out.fd, LOCK_EX | LOCK_NB) != 0) {
    return Failure{TRANSCRIBE_ERR_WRITE, tmp + " is being written by another conversion"};
  }
  std::optional<Failure> f;
  try {
    // A longer leftover would otherwise keep its old end behind the new data, where the reader
    // expects more tensor records.
    if (::ftruncate(out.fd, 0) != 0) {
      f = Failure{TRANSCRIBE_ERR_WRITE, tmp + " cannot be emptied (" + errno_text(errno) + ")"};
    } else {
      f = write_file(in, out.fd, tmp, o);
    }
    // The temporary file lies beside the destination, so the rename stays within one folder and
    // replaces an older model in one step: whoever opens dest gets either the old file or the new
    // one, whole.
    if (!f && ::rename(tmp.c_str(), dest.c_str()) != 0) {
      f = Failure{TRANSCRIBE_ERR_WRITE, dest + " cannot be put in place (" + errno_text(errno) + ")"};
    }
  } catch (...) {
    ::unlink(tmp.c_str());
    // Passed on once the temporary file is gone; convert_whisper_checkpoint turns it into a
    // status.
    throw;
  }
  if (f) {
    ::unlink(tmp.c_str());
    return f;
  }
  // Syncing the folder makes the new name itself last through a power cut. Failure here is not
  // reported, as the converted file is already whole and in place.
  int dir = ::open(parent_folder(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace

uint16_t float_to_half(float f) {
  // ggml's own rounding (FP16 by Maratyszcza): the same bits as the f16
  // files whisper.cpp's scripts write.
  const float scale_to_inf = 0x1.0p+112f;
  const float scale_to_zero = 0x1.0p-110f;
  // The two products must stay apart: from 65536 up the first overflows to infinity, which the
  // second keeps, and so the half is infinite. Folded into a single multiplication by 4, large
  // values would stay finite.
  float base = (std::fabs(f) * scale_to_inf) * scale_to_zero;
  const uint32_t w = bits_of(f);
  const uint32_t shl1_w = w + w;
  const uint32_t sign = w & 0x80000000u;
  uint32_t bias = shl1_w & 0xFF000000u;
  // The floor is the exponent of 2^-14, the smallest normal half. Below it the rounding step stays
  // at 2^-24, which gives subnormal halves.
  if (bias < 0x71000000u) bias = 0x71000000u;
  // Adding a power of two 2^15 times the value's own pushes the surplus bits off the end, so the
  // float addition does the rounding. For 1.0 the base is 4 and the sum 32768 + 4 = 32772, bits
  // 0x47000400.
  base = float_of((bias >> 1) + 0x07800000u) + base;
  const uint32_t bits = bits_of(base);
  const uint32_t exp_bits = (bits >> 13) & 0x00007C00u;
  const uint32_t mantissa_bits = bits & 0x00000FFFu;
  // Added, not ORed, since the mantissa part includes the leading one and any carry from rounding.
  // For 1.0 it is 0x3800 + 0x400 = 0x3C00.
  const uint32_t nonsign = exp_bits + mantissa_bits;
  // With the sign shifted out, a value above 0xFF000000 is a NaN; all of them become 0x7E00 plus
  // the sign.
  return static_cast<uint16_t>((sign >> 16) | (shl1_w > 0xFF000000u ? 0x7E00u : nonsign));
}

float half_to_float(uint16_t h) {
  const uint32_t w = uint32_t(h) << 16;
  const uint32_t sign = w & 0x80000000u;
  const uint32_t two_w = w + w;
  const uint32_t exp_offset = 0xE0u << 23;
  const float exp_scale = 0x1.0p-112f;
  // Moves the exponent and mantissa into a float's places, then scales the excess exponent away.
  // 0x3C00 becomes 0x77800000, which is 2^112, and times 2^-112 gives 1.0.
  const float normalized = float_of((two_w >> 4) + exp_offset) * exp_scale;
  const uint32_t magic_mask = 126u << 23;
  // For subnormals the bits are placed below 0.5 and the 0.5 is taken off again: 0x0001 gives 0.5
  // + 2^-24 - 0.5 = 2^-24, its exact value.
  const float denormalized = float_of((two_w >> 17) | magic_mask) - 0.5f;
  // The exponent begins at bit 27 of two_w, so anything smaller has a zero exponent and is a
  // subnormal or zero.
  const uint32_t cutoff = 1u << 27;
  return float_of(sign | (two_w < cutoff ? bits_of(denormalized) : bits_of(normalized)));
}

// A bfloat16 is the upper half of a float, so the shift is the whole conversion: 0x3F80 becomes
// 0x3F800000, 1.0.
float bfloat16_to_float(uint16_t b) { return float_of(uint32_t(b) << 16); }

transcribe_status convert_whisper_checkpoint(const std::string& folder, const std::string& dest,
                                             const ConvertOptions& options, std::string& detail) {
  // Cleared first so that a reused string does not carry an older message; after success it is
  // empty.
  detail.clear();
  if (folder.empty() || dest.empty()) {
    detail = "no checkpoint folder or destination";
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  // An enum can hold a number outside its names. Such a value would match neither branch in
  // write_tensor, and the weights would go out as f32 under a header that says f16.
  if (options.quant != WhisperQuant::F16 && options.quant != WhisperQuant::Q8_0) {
    detail = "no such quantization";
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  // Standard exceptions end here as a status. bad_alloc has to be caught first, because it is a
  // std::exception as well and would otherwise be reported as a damaged model.
  try {
    if (auto f = convert(folder, dest, options)) {
      detail = f->detail;
      return f->status;
    }
  } catch (const std::bad_alloc&) {
    detail = "out of memory while converting";
    return TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    detail = std::string("the checkpoint could not be read: ") + e.what();
    return TRANSCRIBE_ERR_MODEL_DAMAGED;
  }
  return TRANSCRIBE_OK;
}

}  // namespace vantora::transcribe_engine
