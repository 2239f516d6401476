// The converter on small checkpoints the test writes itself: the ggml file
// it makes is read back value by value against ggml's own f16 rounding and
// q8_0 quantizer, and loads in the engine; damaged or missing inputs each
// get their status and leave the destination as it was.
#include <ggml.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine/whisper/model_convert.h"
#include "app/transcription/local/engine_api.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using transcribe_engine::bfloat16_to_float;
using transcribe_engine::float_to_half;
using transcribe_engine::half_to_float;

// Builds a small, consistent hub checkpoint, converts it and parses the result with a reader of
// its own, so the comparison does not lean on the converter's idea of the format. The checkpoint
// keeps each tensor's expected values next to its hub name; that name is translated to the ggml
// one to find the tensor in the parsed file. The failure tests start from the same valid
// checkpoint, spoil one thing, and look at the message, the destination and the temporary file
// beside it. The sizes belong together: D is a multiple of q8_0's 32-value block, and FFN is four
// times D.
constexpr int D = 64, FFN = 256, N_VOCAB = 51864, N_MELS = 80, N_BINS = 201, AUDIO_CTX = 1500, TEXT_CTX = 448;

// GPT-2's printable stand-in for a byte, as UTF-8.
std::string gpt2_char(int b) {
  // A printable byte stands for itself; the others take code points from 256 upwards in byte
  // order. Space (32) has 32 unprintable bytes before it, so it becomes 256 + 32 = 288, U+0120;
  // newline (10) becomes 266, U+010A.
  int cp = b, next = 256;
  bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
  if (!printable) {
    for (int x = 0; x < b; ++x) {
      bool p = (x >= '!' && x <= '~') || (x >= 0xA1 && x <= 0xAC) || (x >= 0xAE && x <= 0xFF);
      if (!p) ++next;
    }
    cp = next;
  }
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else {
    // Two UTF-8 bytes are enough, since the 68 unprintable bytes end at U+0143. For U+0120 this
    // gives 0xC4 and then 0xA0, the bytes the vocabulary below spells out for " hello".
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// One tensor as the test expects to find it after conversion. The values are floats already
// rounded to `dtype`, so writing and reading them loses nothing and they can be compared exactly.
struct Source {
  std::string name;  // without "model."
  std::vector<int64_t> shape;
  std::string dtype;
  std::vector<float> values;  // as the dtype holds them
};

// A checkpoint in the hub's layout with whisper's tensors at D wide, one
// layer each side; its dtypes take turns so every reader is used.
class Checkpoint {
 public:
  // Config, vocabulary, filters and tensors agree with each other here, so a test that changes one
  // of them knows what the converter should object to. The vocabulary has only 259 entries against
  // a `vocab_size` of 51864, which the converter is expected to accept.
  Checkpoint() {
    config = {{"vocab_size", N_VOCAB},           {"num_mel_bins", N_MELS},           {"d_model", D},
              {"encoder_layers", 1},             {"encoder_attention_heads", 2},     {"decoder_layers", 1},
              {"decoder_attention_heads", 2},    {"max_source_positions", AUDIO_CTX}, {"max_target_positions", TEXT_CTX},
              {"encoder_ffn_dim", FFN},          {"decoder_ffn_dim", FFN},           {"model_type", "whisper"}};
    // Each byte's token has the byte itself as its id, so the decoded token list can be checked by
    // index.
    for (int b = 0; b < 256; ++b) vocab[gpt2_char(b)] = b;
    vocab["\xC4\xA0hello"] = 256;  // "Ġhello"
    vocab["\xC4\x8A\xC4\x8A"] = 257;  // "ĊĊ"
    vocab["<|endoftext|>"] = 258;
    json rows = json::array();
    for (int m = 0; m < N_MELS; ++m) {
      json row = json::array();
      // Each weight encodes its own position, so a shifted or transposed bank shows: mel 3, bin
      // 100 holds (3 * 201 + 100) * 1e-4 = 0.0703.
      for (int b = 0; b < N_BINS; ++b) row.push_back((m * N_BINS + b) * 1e-4);
      rows.push_back(row);
    }
    // A transform of 400 samples has 400 / 2 + 1 = 201 bins, which is N_BINS.
    preprocessor = {{"feature_size", N_MELS}, {"n_fft", 400}, {"mel_filters", rows}};

    const std::vector<std::string> dtypes = {"F32", "F16", "BF16"};
    // The dtype follows from the order of the `add` calls: conv1.weight is F32, conv1.bias F16,
    // conv2.weight BF16, conv2.bias F32 again. A tensor inserted in the middle shifts the dtype of
    // those after it, and some damage cases below work with the sizes that result.
    size_t turn = 0;
    // The fixed seed gives each `Checkpoint` the same weights, so a failure can be repeated.
    std::mt19937 gen(7);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    auto add = [&](const std::string& name, std::vector<int64_t> shape) {
      Source s{name, shape, dtypes[turn++ % dtypes.size()], {}};
      size_t n = 1;
      for (auto d : shape) n *= static_cast<size_t>(d);
      s.values.resize(n);
      for (auto& v : s.values) {
        v = normal(gen);
        if (s.dtype == "F16") v = half_to_float(float_to_half(v));
        if (s.dtype == "BF16") {
          uint32_t u;
          std::memcpy(&u, &v, 4);
          // BF16 is the upper half of a 32-bit float. Dropping the lower 16 bits here makes the
          // later narrowing in `safetensors` exact.
          v = bfloat16_to_float(static_cast<uint16_t>(u >> 16));
        }
      }
      // A block of zeros: q8_0's scale of 0.
      if (n >= 64) std::fill(s.values.begin(), s.values.begin() + 32, 0.0f);
      sources.push_back(std::move(s));
    };
    // Shapes go outermost dimension first, as the hub has them. The ggml file lists them the other
    // way round: {64, 80, 3} is read back as 3, 80, 64.
    add("encoder.conv1.weight", {D, N_MELS, 3});
    add("encoder.conv1.bias", {D});
    add("encoder.conv2.weight", {D, D, 3});
    add("encoder.conv2.bias", {D});
    add("encoder.embed_positions.weight", {AUDIO_CTX, D});
    add("encoder.layer_norm.weight", {D});
    add("encoder.layer_norm.bias", {D});
    auto attention = [&](const std::string& p) {
      for (std::string x : {"q", "k", "v", "out"}) add(p + "." + x + "_proj.weight", {D, D});
      // The key projection has a weight but no bias, so "k" is absent from this list.
      for (std::string x : {"q", "v", "out"}) add(p + "." + x + "_proj.bias", {D});
    };
    auto rest = [&](const std::string& p) {
      add(p + ".self_attn_layer_norm.weight", {D});
      add(p + ".self_attn_layer_norm.bias", {D});
      add(p + ".fc1.weight", {FFN, D});
      add(p + ".fc1.bias", {FFN});
      add(p + ".fc2.weight", {D, FFN});
      add(p + ".fc2.bias", {D});
      add(p + ".final_layer_norm.weight", {D});
      add(p + ".final_layer_norm.bias", {D});
    };
    attention("encoder.layers.0.self_attn");
    rest("encoder.layers.0");
    add("decoder.embed_positions.weight", {TEXT_CTX, D});
    add("decoder.embed_tokens.weight", {N_VOCAB, D});
    add("decoder.layer_norm.weight", {D});
    add("decoder.layer_norm.bias", {D});
    attention("decoder.layers.0.self_attn");
    attention("decoder.layers.0.encoder_attn");
    add("decoder.layers.0.encoder_attn_layer_norm.weight", {D});
    add("decoder.layers.0.encoder_attn_layer_norm.bias", {D});
    rest("decoder.layers.0");
  }

  // The safetensors header and data; `edit` may change the header.
  std::string safetensors(const std::function<void(json&)>& edit = {}) const {
    // `__metadata__` sits among the tensor entries without being one, so the converter has to pass
    // over it.
    json header = {{"__metadata__", {{"format", "pt"}}}};
    std::string data;
    auto put = [&](const std::string& key, const std::string& dtype, const std::vector<int64_t>& shape,
                   const std::string& bytes) {
      // Offsets count from the start of the data, not of the file, and the end is exclusive. They
      // are taken before the bytes are appended, so the tensors lie back to back: the first two
      // entries get 0 to 16 and 16 to 24.
      header[key] = {{"dtype", dtype}, {"shape", shape}, {"data_offsets", {data.size(), data.size() + bytes.size()}}};
      data += bytes;
    };
    // Tied to the token embedding, and a counter: neither is written.
    put("proj_out.weight", "F32", {2, 2}, std::string(16, '\0'));
    put("model.encoder.step", "I64", {1}, std::string(8, '\0'));
    for (const auto& s : sources) {
      std::string bytes;
      for (float v : s.values) {
        if (s.dtype == "F32") {
          bytes.append(reinterpret_cast<const char*>(&v), 4);
        } else {
          uint16_t h;
          if (s.dtype == "F16") {
            // The value was rounded to a half when it was made, so this gives back the same 16
            // bits.
            h = float_to_half(v);
          } else {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            h = static_cast<uint16_t>(u >> 16);
          }
          bytes.append(reinterpret_cast<const char*>(&h), 2);
        }
      }
      put("model." + s.name, s.dtype, s.shape, bytes);
    }
    // The edit comes after the offsets are filled in and before the header is measured. The length
    // field therefore fits the edited header, and the data does not move, because offsets are
    // relative to its start.
    if (edit) edit(header);
    std::string h = header.dump();
    uint64_t n = h.size();
    // The file opens with the header's length as 8 bytes, little-endian in the format; copying the
    // integer's memory relies on a little-endian host.
    std::string out(reinterpret_cast<const char*>(&n), 8);
    return out + h + data;
  }

  // Each stream is a temporary that closes with its statement, so the four files are complete on
  // return and a test may overwrite or remove them at once.
  void write(const fs::path& folder) const {
    fs::create_directories(folder);
    std::ofstream(folder / "config.json") << config.dump();
    std::ofstream(folder / "vocab.json") << vocab.dump();
    std::ofstream(folder / "preprocessor_config.json") << preprocessor.dump();
    std::ofstream(folder / "model.safetensors", std::ios::binary) << safetensors();
  }

  json config, vocab, preprocessor;
  std::vector<Source> sources;
};

// A tensor as it lies in the ggml file: dimensions innermost first, and `data` as raw bytes whose
// meaning depends on `type`.
struct GgmlTensor {
  int32_t type = -1;
  std::vector<int32_t> dims;
  std::string data;
};

struct GgmlFile {
  std::vector<int32_t> hparams;
  int32_t n_mel = 0, n_fft = 0;
  std::vector<float> filters;
  std::vector<std::string> tokens;
  std::map<std::string, GgmlTensor> tensors;
  // Set only when the tensor list has been read to its end; a wrong magic or a tensor cut short
  // leaves it false.
  bool whole = false;
};

// Reads in file order with no seeking: magic, eleven integers, filter bank, tokens, then tensors
// until the input ends. Each part's size comes from integers read just before it, so one wrong
// field misplaces everything after it.
GgmlFile read_ggml(const fs::path& path) {
  GgmlFile g;
  std::ifstream in(path, std::ios::binary);
  auto i32 = [&] {
    int32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), 4);
    return v;
  };
  if (static_cast<uint32_t>(i32()) != transcribe_engine::GGML_FILE_MAGIC) return g;
  for (int i = 0; i < 11; ++i) g.hparams.push_back(i32());
  g.n_mel = i32();
  // Despite the name this is the filters' width in bins, 201 here, and not the transform's length
  // of 400.
  g.n_fft = i32();
  g.filters.resize(size_t(g.n_mel) * size_t(g.n_fft));
  in.read(reinterpret_cast<char*>(g.filters.data()), static_cast<std::streamsize>(g.filters.size() * 4));
  int32_t n = i32();
  for (int32_t i = 0; i < n; ++i) {
    std::string t(static_cast<size_t>(i32()), '\0');
    in.read(t.data(), static_cast<std::streamsize>(t.size()));
    g.tokens.push_back(t);
  }
  while (true) {
    int32_t n_dims = i32(), len = i32(), type = i32();
    // The file has no tensor count, so the end shows as a failed read of the next tensor's leading
    // integers. A read that fails later, in a name or in the data, returns below without setting
    // `whole`.
    if (!in) break;
    GgmlTensor t;
    t.type = type;
    size_t elements = 1;
    for (int32_t d = 0; d < n_dims; ++d) {
      t.dims.push_back(i32());
      elements *= static_cast<size_t>(t.dims.back());
    }
    std::string name(static_cast<size_t>(len), '\0');
    in.read(name.data(), len);
    // Type 0 is f32, 1 is f16, and anything else is taken as q8_0, where 32 values take 34 bytes:
    // a 2-byte scale and 32 one-byte numbers. A 64 by 64 weight is 4096 values, 128 blocks, 4352
    // bytes.
    size_t bytes = type == 0 ? elements * 4 : type == 1 ? elements * 2 : elements / 32 * 34;
    t.data.resize(bytes);
    in.read(t.data.data(), static_cast<std::streamsize>(bytes));
    if (!in) return g;
    g.tensors[name] = std::move(t);
  }
  g.whole = true;
  return g;
}

class ModelConvert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(engine().has_value()) << engine().error();
    ASSERT_EQ(init_backends(VANTORA_ENGINE_TEST_DIR), std::nullopt);
  }
  void SetUp() override {
    // The process id and the test's name together keep tests and parallel runs out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("vantora-convert-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Where whisper.cpp looks for each checkpoint tensor, and in what type.
std::string ggml_name(std::string n) {
  // Replaces until `from` is no longer found, so `to` must not contain `from`, or the loop would
  // not end.
  auto swap = [&](const std::string& from, const std::string& to) {
    for (size_t at; (at = n.find(from)) != std::string::npos;) n.replace(at, from.size(), to);
  };
  // A name passes through all the swaps: decoder.layers.0.encoder_attn.q_proj.weight becomes
  // decoder.blocks.0.cross_attn.query.weight. The trailing dots in "self_attn." and
  // "encoder_attn." keep those swaps to the projections, and "encoder.layer_norm" matches only the
  // norm outside the layers, since a layer's own norms have its number in between.
  swap("encoder.layers.", "encoder.blocks.");
  swap("decoder.layers.", "decoder.blocks.");
  swap("self_attn_layer_norm", "attn_ln");
  swap("encoder_attn_layer_norm", "cross_attn_ln");
  swap("self_attn.", "attn.");
  swap("encoder_attn.", "cross_attn.");
  swap("q_proj", "query");
  swap("k_proj", "key");
  swap("v_proj", "value");
  swap("out_proj", "out");
  swap("fc1", "mlp.0");
  swap("fc2", "mlp.2");
  swap("final_layer_norm", "mlp_ln");
  swap("encoder.layer_norm", "encoder.ln_post");
  swap("decoder.layer_norm", "decoder.ln");
  // The positional embeddings lose their ".weight" ending, while the token embedding keeps it.
  swap("encoder.embed_positions.weight", "encoder.positional_embedding");
  swap("decoder.embed_positions.weight", "decoder.positional_embedding");
  swap("decoder.embed_tokens.weight", "decoder.token_embedding.weight");
  return n;
}

TEST_F(ModelConvert, TheFileHoldsWhatWhisperCppReadsValueForValueInBothKinds) {
  Checkpoint cp;
  cp.write(dir_ / "ckpt");
  for (auto quant : {WhisperQuant::F16, WhisperQuant::Q8_0}) {
    const bool q8 = quant == WhisperQuant::Q8_0;
    SCOPED_TRACE(q8 ? "q8_0" : "f16");
    const fs::path out = dir_ / (q8 ? "q8.bin" : "f16.bin");
    auto r = convert_whisper_model(dir_ / "ckpt", out, {quant, nullptr, {}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(transcribe_engine::check_ggml_whisper_file_whole(out.string()), transcribe_engine::GgmlCheck::Ok);
    GgmlFile g = read_ggml(out);
    ASSERT_TRUE(g.whole);
    // In file order: vocabulary, then context, width, heads and layers for the audio side, the
    // same four for the text side, the mel count and the file's type. Only the last differs
    // between the two kinds.
    EXPECT_EQ(g.hparams, (std::vector<int32_t>{N_VOCAB, AUDIO_CTX, D, 2, 1, TEXT_CTX, D, 2, 1, N_MELS, q8 ? 2007 : 1}));
    ASSERT_EQ(g.n_mel, N_MELS);
    ASSERT_EQ(g.n_fft, N_BINS);
    // A sample is enough, as each weight names its own place: 12 filters by 16 bins, 192 values.
    for (int m = 0; m < N_MELS; m += 7) {
      for (int b = 0; b < N_BINS; b += 13) EXPECT_EQ(g.filters[size_t(m * N_BINS + b)], float((m * N_BINS + b) * 1e-4));
    }
    ASSERT_EQ(g.tokens.size(), 259u);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(g.tokens[size_t(b)], std::string(1, static_cast<char>(b))) << b;
    EXPECT_EQ(g.tokens[256], " hello");
    EXPECT_EQ(g.tokens[257], "\n\n");
    EXPECT_EQ(g.tokens[258], "<|endoftext|>");

    // With each source found by name below, an equal count means nothing extra was written,
    // neither proj_out.weight nor the step counter.
    EXPECT_EQ(g.tensors.size(), cp.sources.size());
    for (const auto& s : cp.sources) {
      const std::string name = ggml_name(s.name);
      SCOPED_TRACE(name);
      auto it = g.tensors.find(name);
      ASSERT_NE(it, g.tensors.end());
      const GgmlTensor& t = it->second;
      std::vector<int32_t> dims(s.shape.rbegin(), s.shape.rend());
      const bool bias_column = name == "encoder.conv1.bias" || name == "encoder.conv2.bias";
      // whisper.cpp holds the convolutions' biases as 1 by 64, so these two gain a dimension the
      // checkpoint does not have.
      if (bias_column) dims = {1, D};
      EXPECT_EQ(t.dims, dims);
      const bool f32 = s.shape.size() == 1 || name.find("positional_embedding") != std::string::npos;
      const bool conv = name.find("conv") != std::string::npos && !f32;
      // One-dimensional tensors and positional embeddings stay f32 in both kinds, and convolution
      // weights stay f16 in both. The other matrices follow the kind asked for: fc1.weight is type
      // 1 in the f16 file and type 8 in the q8_0 one.
      const int32_t want = f32 ? 0 : (conv || !q8) ? 1 : 8;
      ASSERT_EQ(t.type, want);
      const size_t n = s.values.size();
      if (want == 0) {
        ASSERT_EQ(t.data.size(), n * 4);
        // Compared as bytes, so even the sign of a zero has to survive.
        EXPECT_EQ(std::memcmp(t.data.data(), s.values.data(), n * 4), 0);
      } else if (want == 1) {
        std::vector<wsp_ggml_fp16_t> ref(n);
        for (size_t i = 0; i < n; ++i) ref[i] = wsp_ggml_fp32_to_fp16(s.values[i]);
        ASSERT_EQ(t.data.size(), n * 2);
        EXPECT_EQ(std::memcmp(t.data.data(), ref.data(), n * 2), 0);
      } else {
        // Quantizing goes along the innermost dimension. fc2.weight, {64, 256}, is 64 rows of 256
        // values, each 8 blocks or 272 bytes.
        const int64_t row = s.shape.back(), rows = static_cast<int64_t>(n) / row;
        std::string ref(wsp_ggml_row_size(WSP_GGML_TYPE_Q8_0, row) * static_cast<size_t>(rows), '\0');
        wsp_ggml_wsp_quantize_chunk(WSP_GGML_TYPE_Q8_0, s.values.data(), ref.data(), 0, rows, row, nullptr);
        EXPECT_EQ(t.data, ref);
      }
    }

    // Loading goes beyond the comparison above: the engine itself has to accept the names, shapes
    // and types.
    auto model = load_model(out, nullptr, 2);
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(*model_backend(**model), "cpu-whisper");
  }
}

TEST_F(ModelConvert, FiltersKeptFrequencyFirstAreTurnedToMelsFirst) {
  Checkpoint cp;
  json rows = json::array();
  // The bank is stored as 201 rows of 80, but each weight keeps the value of its mel and bin, so
  // the converted bank must equal the usual one.
  for (int b = 0; b < N_BINS; ++b) {
    json row = json::array();
    for (int m = 0; m < N_MELS; ++m) row.push_back((m * N_BINS + b) * 1e-4);
    rows.push_back(row);
  }
  cp.preprocessor["mel_filters"] = rows;
  cp.write(dir_ / "ckpt");
  auto r = convert_whisper_model(dir_ / "ckpt", dir_ / "out.bin");
  ASSERT_TRUE(r) << r.error();
  GgmlFile g = read_ggml(dir_ / "out.bin");
  ASSERT_EQ(g.filters.size(), size_t(N_MELS * N_BINS));
  // Mel 3, bin 100 must hold 0.0703; a bank copied without turning would have another position's
  // weight here.
  EXPECT_EQ(g.filters[size_t(3 * N_BINS + 100)], float((3 * N_BINS + 100) * 1e-4));
}

TEST_F(ModelConvert, EachDamagedInputHasItsStatusAndLeavesTheOldFileAlone) {
  const Checkpoint good;
  const std::string read = "the model file cannot be read (status 6)";
  const std::string damaged = "the model file is damaged or not a speech model (status 7)";
  const std::string unsupported = "not supported by this back-end (status 11)";
  // `damage` spoils a freshly written folder; `status` and `detail` are both looked for in the
  // error. Many cases share status 7, so the detail is what shows that the intended check refused
  // the input.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string status, detail;
  };
  auto rewrite = [](const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  };
  auto header_edit = [&](std::function<void(json&)> edit) {
    // `edit` and `rewrite` are captured by value because the closure outlives this call; `good`
    // can be a reference since it lives as long as the test.
    return [&good, edit, rewrite](const fs::path& f) { rewrite(f / "model.safetensors", good.safetensors(edit)); };
  };
  auto config_edit = [&](std::function<void(json&)> edit) {
    return [&good, edit, rewrite](const fs::path& f) {
      // Edits a copy, because `good` is const and serves the other cases too.
      json c = good.config;
      edit(c);
      rewrite(f / "config.json", c.dump());
    };
  };
  const std::vector<Case> cases = {
      {"truncated weights",
       [&](const fs::path& f) {
         std::string s = good.safetensors();
         // The header is far smaller than the data, so half the file still holds all of it, and
         // the failure comes from a tensor's range.
         rewrite(f / "model.safetensors", s.substr(0, s.size() / 2));
       },
       damaged, "running past the end of the file"},
      {"cut inside the header",
       [&](const fs::path& f) { rewrite(f / "model.safetensors", good.safetensors().substr(0, 100)); }, damaged,
       "header length past the file"},
      {"shorter than the length field", [&](const fs::path& f) { rewrite(f / "model.safetensors", "abc"); }, damaged,
       "shorter than its header"},
      {"header length past the file",
       [&](const fs::path& f) {
         std::string s = good.safetensors();
         uint64_t huge = uint64_t{1} << 40;
         // Only the length field changes, to 2^40; the header behind it stays valid.
         std::memcpy(s.data(), &huge, 8);
         rewrite(f / "model.safetensors", s);
       },
       damaged, "header length past the file"},
      {"header not JSON",
       [&](const fs::path& f) {
         std::string s = good.safetensors();
         // Byte 8 is the first after the length field, the header's opening brace.
         s[8] = '#';
         rewrite(f / "model.safetensors", s);
       },
       damaged, "not a JSON object"},
      {"offsets past the file",
       header_edit([](json& h) {
         auto& o = h["model.decoder.layer_norm.bias"]["data_offsets"];
         // Both ends move by 2^30, so the size still agrees with the shape and only the position
         // is wrong.
         o = {o[0].get<uint64_t>() + (1u << 30), o[1].get<uint64_t>() + (1u << 30)};
       }),
       damaged, "model.decoder.layer_norm.bias running past the end of the file"},
      {"offsets that disagree with the shape",
       header_edit([](json& h) {
         auto& o = h["model.encoder.conv1.bias"]["data_offsets"];
         // The bias is 64 F16 values, 128 bytes; the shortened range covers 126.
         o = {o[0].get<uint64_t>(), o[1].get<uint64_t>() - 2};
       }),
       damaged, "model.encoder.conv1.bias a size its shape and dtype disagree with"},
      {"overlapping tensors",
       header_edit([](json& h) {
         auto from = h["model.encoder.conv1.bias"]["data_offsets"];
         h["model.encoder.conv2.bias"]["data_offsets"] = from;
         // conv2.bias is F32 and conv1.bias F16. With the dtype copied too, the shared 128 bytes
         // suit the shape, and the overlap is all that is wrong.
         h["model.encoder.conv2.bias"]["dtype"] = h["model.encoder.conv1.bias"]["dtype"];
       }),
       damaged, "overlap"},
      {"a wrong dtype",
       header_edit([](json& h) {
         auto& t = h["model.encoder.layer_norm.weight"];
         // The integer type has the same width as the one it replaces, here I16 for BF16, so the
         // size check has nothing to object to.
         t["dtype"] = t["dtype"] == "F32" ? "I32" : "I16";
       }),
       damaged, "model.encoder.layer_norm.weight as I"},
      {"a tensor left out", header_edit([](json& h) { h.erase("model.decoder.layers.0.fc2.weight"); }), damaged,
       "no tensor model.decoder.layers.0.fc2.weight"},
      {"a negative dimension", header_edit([](json& h) { h["model.encoder.conv1.bias"]["shape"] = {-64}; }), damaged,
       "bad shape"},
      {"a config whose width disagrees with the tensors", config_edit([](json& c) {
         c["d_model"] = 2 * D;
         // The feed-forward widths grow along with the width, 512 for 128, to keep the four-to-one
         // rule; otherwise the config would be refused for that and not for its disagreement with
         // the tensors.
         c["encoder_ffn_dim"] = c["decoder_ffn_dim"] = 8 * D;
       }), damaged,
       "where config.json makes it"},
      {"a config with more layers than the tensors", config_edit([](json& c) { c["decoder_layers"] = 2; }), damaged,
       "no tensor model.decoder.layers.1"},
      {"a config without d_model", config_edit([](json& c) { c.erase("d_model"); }), damaged, "d_model"},
      {"heads that do not divide the width", config_edit([](json& c) { c["encoder_attention_heads"] = 3; }), damaged,
       "attention heads"},
      {"a feed-forward width whisper.cpp cannot run",
       config_edit([](json& c) { c["encoder_ffn_dim"] = 3 * D; }), unsupported, "four times"},
      {"a missing vocab.json", [](const fs::path& f) { fs::remove(f / "vocab.json"); }, read, "vocab.json"},
      {"a missing config.json", [](const fs::path& f) { fs::remove(f / "config.json"); }, read, "config.json"},
      {"missing weights", [](const fs::path& f) { fs::remove(f / "model.safetensors"); }, read, "model.safetensors"},
      {"a missing preprocessor_config.json", [](const fs::path& f) { fs::remove(f / "preprocessor_config.json"); }, read,
       "preprocessor_config.json"},
      {"vocab.json not JSON", [&](const fs::path& f) { rewrite(f / "vocab.json", "{\"a\": 1,"); }, damaged,
       "vocab.json is not a JSON object"},
      {"two tokens with one id",
       [&](const fs::path& f) {
         json v = good.vocab;
         // Id 3 already belongs to the token of byte 3.
         v["\xC4\xA0hello"] = 3;
         rewrite(f / "vocab.json", v.dump());
       },
       damaged, "two tokens"},
      {"more tokens than the model has",
       [&](const fs::path& f) {
         json v = good.vocab;
         // Adds ids 259 to 51864, which makes 51865 tokens, one more than `vocab_size`.
         for (int i = 259; i < N_VOCAB + 1; ++i) v["t" + std::to_string(i)] = i;
         rewrite(f / "vocab.json", v.dump());
       },
       damaged, "more tokens"},
      {"a token outside GPT-2's alphabet",
       [&](const fs::path& f) {
         json v = good.vocab;
         // Frees id 256 first, so the new token does not fail as a second one with the same id.
         v.erase("\xC4\xA0hello");
         v["\xE2\x82\xAC"] = 256;  // the euro sign
         rewrite(f / "vocab.json", v.dump());
       },
       damaged, "byte alphabet"},
      {"a transform whisper.cpp does not compute",
       [&](const fs::path& f) {
         json p = good.preprocessor;
         p["n_fft"] = 512;
         rewrite(f / "preprocessor_config.json", p.dump());
       },
       unsupported, "n_fft is 512"},
      {"a filter bank of the wrong size",
       [&](const fs::path& f) {
         json p = good.preprocessor;
         // Drops one of the 80 rows, which leaves the 79 the message names.
         p["mel_filters"].erase(0);
         rewrite(f / "preprocessor_config.json", p.dump());
       },
       damaged, "mel_filters of 79 rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "ckpt";
    // The folder is rebuilt for each case, so one case's damage does not reach the next.
    fs::remove_all(folder);
    good.write(folder);
    c.damage(folder);
    const fs::path dest = dir_ / "model.bin";
    // Known content at the destination shows that a failed conversion neither replaces, truncates
    // nor removes what was there.
    std::ofstream(dest) << "the model that was there";
    auto r = convert_whisper_model(folder, dest);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("convert_model: " + c.status), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.detail), std::string::npos) << r.error();
    std::ifstream in(dest);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the model that was there");
    EXPECT_FALSE(fs::exists(dest.string() + ".tmp"));
  }
}

TEST_F(ModelConvert, AStopBetweenTensorsLeavesNoFileBehind) {
  Checkpoint cp;
  cp.write(dir_ / "ckpt");
  const fs::path dest = dir_ / "model.bin";
  std::ofstream(dest) << "old";
  std::atomic<bool> stop{false};
  int calls = 0;
  WhisperConvertOptions o;
  o.cancel = &stop;
  o.progress = [&](uint64_t, uint64_t) {
    // The stop is raised from inside the third report. The count of 3 checked below shows that the
    // converter looks at the flag before it reports again.
    if (++calls == 3) stop = true;
  };
  auto r = convert_whisper_model(dir_ / "ckpt", dest, o);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(status 13)"), std::string::npos) << r.error();
  EXPECT_EQ(calls, 3);
  // Still the three bytes of "old".
  EXPECT_EQ(fs::file_size(dest), 3u);
  EXPECT_FALSE(fs::exists(dest.string() + ".tmp"));
}

TEST_F(ModelConvert, AnUnwritableDestinationIsSaidAndNothingIsLeft) {
  Checkpoint cp;
  cp.write(dir_ / "ckpt");
  auto r = convert_whisper_model(dir_ / "ckpt", dir_ / "no-such-folder" / "model.bin");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("convert_model: the file cannot be written (status 20)"), std::string::npos) << r.error();
  // The converter must not create the missing parent folder either.
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

TEST_F(ModelConvert, AConversionUnderWayIsNotWrittenIntoAndAStaleOneIsReplaced) {
  Checkpoint cp;
  cp.write(dir_ / "ckpt");
  const fs::path dest = dir_ / "model.bin";
  const std::string tmp = dest.string() + ".tmp";
  {
    std::ofstream(tmp) << "another conversion's first bytes";
    int fd = ::open(tmp.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so it also holds against the converter's
    // own open of the same path in this process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto r = convert_whisper_model(dir_ / "ckpt", dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "convert_model: the file cannot be written (status 20): " + tmp +
                             " is being written by another conversion");
    // The 32 bytes written above are still there, so the converter must not truncate the file
    // before it has the lock. Closing the descriptor then releases the lock and leaves the file
    // behind as the stale one.
    EXPECT_EQ(fs::file_size(tmp), 32u);
    EXPECT_FALSE(fs::exists(dest));
    ::close(fd);
  }
  // Left by a conversion that died: written over.
  auto r = convert_whisper_model(dir_ / "ckpt", dest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(transcribe_engine::check_ggml_whisper_file_whole(dest.string()), transcribe_engine::GgmlCheck::Ok);
}

// whisper.cpp indexes its spectrogram by the file's filter width and takes
// the filters' mel count for the first convolution's: a file that says
// otherwise would be read past its buffers, so the engine's check refuses it.
TEST_F(ModelConvert, AFilterBankOfAnotherShapeIsADamagedFile) {
  Checkpoint cp;
  cp.write(dir_ / "ckpt");
  const fs::path good = dir_ / "good.bin";
  ASSERT_TRUE(convert_whisper_model(dir_ / "ckpt", good));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Four bytes of magic and eleven 4-byte integers put the mel count at 48 and the filter width at
  // 52.
  constexpr size_t n_mel_at = 4 + 11 * 4, n_fft_at = n_mel_at + 4;
  // A width far too large, a width one short of 201, and a mel count of 79 that disagrees with the
  // 80 among the leading integers. Only these four bytes change; the filter data stays as it was.
  for (auto [at, value] : {std::pair<size_t, int32_t>{n_fft_at, 10000}, {n_fft_at, 200}, {n_mel_at, 79}}) {
    std::string b = bytes;
    std::memcpy(b.data() + at, &value, 4);
    const fs::path bad = dir_ / "bad.bin";
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << b;
    EXPECT_EQ(transcribe_engine::check_ggml_whisper_file(bad.string()), transcribe_engine::GgmlCheck::Damaged) << value;
    auto m = load_model(bad);
    ASSERT_FALSE(m);
    // The loader has to refuse the file with a status of its own, not only the separate check.
    EXPECT_EQ(m.error(), "model_load_file: the model file is damaged or not a speech model (status 7)");
  }
}

TEST_F(ModelConvert, HalfAndBfloatConversionsRoundToNearestEven) {
  std::mt19937 gen(3);
  // Reaches past 65504, the largest finite half, so overflow to infinity is covered. The narrow
  // distribution lies mostly below 2^-14, about 6.1e-5, where halves are subnormal.
  std::uniform_real_distribution<float> wide(-70000.0f, 70000.0f);
  std::normal_distribution<float> narrow(0.0f, 1e-5f);
  for (int i = 0; i < 200000; ++i) {
    float v = i % 2 ? wide(gen) : narrow(gen);
    ASSERT_EQ(float_to_half(v), wsp_ggml_fp32_to_fp16(v)) << v;
    // 200000 steps go round the 65536 bit patterns three times, so every finite half is widened
    // and compared.
    uint16_t h = static_cast<uint16_t>(i & 0xFFFF);
    // A NaN is not equal to itself, so the comparison below could not hold for one.
    if ((h & 0x7C00) == 0x7C00) continue;  // infinities and NaNs
    ASSERT_EQ(half_to_float(h), wsp_ggml_fp16_to_fp32(h)) << h;
  }
  // As the upper half of a float, 0x3F80 stands for 0x3F800000, which is 1.0, and 0xC040 for
  // 0xC0400000, which is -3.0.
  EXPECT_EQ(bfloat16_to_float(0x3F80), 1.0f);
  EXPECT_EQ(bfloat16_to_float(0xC040), -3.0f);
}

}  // namespace
}  // namespace vantora::transcription_local
