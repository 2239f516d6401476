#pragma once
// For tests and benchmarks only: the English Whisper checkpoints from the
// Hugging Face hub at pinned revisions, each file checked against its
// SHA-256 digest, kept in a cache folder and fetched (again) when missing,
// partial or wrong; and the ggml files converted from them. There is no
// stand-in: when the hub cannot be reached the call says so, and the test
// fails with that reason.
//
// The cache is $VANTORA_HUB_CACHE, else "vantora-tests/hub" in the user's
// cache folder (XDG_CACHE_HOME or ~/.cache, as the build was configured); a
// checkpoint lives in "<cache>/whisper-<model>/" (the files as the hub names
// them), converted files in "<cache>/converted/ggml-<model>-<f16|q8_0>.bin".
// Downloads go to "$HF_ENDPOINT/<repo>/resolve/<revision>/<file>", the
// endpoint https://huggingface.co unless HF_ENDPOINT is set. Processes
// sharing a cache take turns through a lock file in it.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/transcription/local/engine/whisper/model_convert.h"

namespace vantora::transcribe_engine::testing {

struct HubFile {
  std::string name;
  std::string sha256;
};

struct HubCheckpoint {
  std::string model;     // "tiny.en"
  std::string repo;      // "openai/whisper-tiny.en"
  std::string revision;  // the commit
  std::vector<HubFile> files;
};

// "tiny.en", "base.en" and "small.en".
const std::vector<HubCheckpoint>& hub_checkpoints();

std::filesystem::path hub_cache_folder();
std::string hub_endpoint();

// The folder holding the model's checkpoint files, each with its digest.
std::expected<std::filesystem::path, std::string> hub_checkpoint_folder(const std::string& model);

// The checkpoint converted by the engine's converter, made once per process
// (the converter may have changed since the cached file was written).
std::expected<std::filesystem::path, std::string> hub_ggml_model(const std::string& model,
                                                                 WhisperQuant quant = WhisperQuant::F16);

// The file's SHA-256 in lower-case hex, or empty when it cannot be read.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace vantora::transcribe_engine::testing
