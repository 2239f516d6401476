#pragma once
// Small whole whisper files for the tests of the model files: the weightless
// tiny model with two tensors of its own after the vocabulary, so a copy cut
// inside a tensor can be told from a whole one; and the side file's record
// of a model that passed or failed the speed test here.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/model_record.h"

namespace vantora::transcription_local::test_files {

// Returns the file's size; 0 when it could not be written.
inline uint64_t write_whole_whisper_file(const std::filesystem::path& path) {
  if (!transcribe_engine::write_weightless_whisper_model(path.string(), transcribe_engine::WhisperSize::Tiny)) return 0;
  std::ofstream f(path, std::ios::binary | std::ios::app);
  auto tensor = [&](const std::string& name, int32_t type, std::vector<int32_t> dims, size_t bytes) {
    const int32_t head[3] = {static_cast<int32_t>(dims.size()), static_cast<int32_t>(name.size()), type};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    f.write(reinterpret_cast<const char*>(dims.data()), static_cast<std::streamsize>(dims.size() * 4));
    f.write(name.data(), static_cast<std::streamsize>(name.size()));
    const std::string data(bytes, '\x01');
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
  };
  tensor("encoder.conv1.bias", 1, {384, 1}, 384 * 2);     // f16
  tensor("decoder.token_embedding.weight", 8, {64, 4}, 8 * 34);  // q8_0: 256 values in 8 blocks
  f.close();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

inline ModelRecord tested_record(const std::string& id, const std::string& verdict, double usual_x,
                                 const std::string& engine = "engine-2") {
  ModelRecord r;
  if (const CatalogueModel* m = catalogue_model(id)) r = record_of(*m, "hub");
  r.tested_engine = engine;
  r.verdict = verdict;
  r.usual_x = usual_x;
  return r;
}

}  // namespace vantora::transcription_local::test_files
