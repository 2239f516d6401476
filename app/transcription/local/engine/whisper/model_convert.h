#pragma once
// A Whisper checkpoint as the Hugging Face hub serves it (config.json,
// vocab.json, preprocessor_config.json and model.safetensors in one folder)
// turned into the ggml file whisper.cpp loads: its header, the mel filter
// bank, the text tokens as raw bytes and every weight under whisper.cpp's
// own name, in f16 or q8_0. The checkpoint comes from outside, so every size
// and offset in it is checked against the files before anything is written.
// The file goes to "<dest>.tmp", is synced, checked and only then renamed
// over `dest`: a failed or stopped conversion leaves `dest` as it was.
#include <cstdint>
#include <functional>
#include <string>

#include "app/transcription/local/engine/transcribe.h"

namespace vantora::transcribe_engine {

enum class WhisperQuant : int32_t { F16 = 0, Q8_0 = 1 };

struct ConvertOptions {
  WhisperQuant quant = WhisperQuant::F16;
  // Asked between tensors and between pieces of a large one; true stops the
  // conversion with TRANSCRIBE_ABORTED.
  std::function<bool()> abort;
  // Weight bytes of the checkpoint read so far, of the total.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// TRANSCRIBE_OK; TRANSCRIBE_ERR_MODEL_READ when a file is missing or cannot
// be read; TRANSCRIBE_ERR_MODEL_DAMAGED when one is malformed or disagrees
// with another; TRANSCRIBE_ERR_UNSUPPORTED for a checkpoint whisper.cpp
// could not run (or not in q8_0); TRANSCRIBE_ERR_WRITE when the file cannot
// be written; TRANSCRIBE_ABORTED. `detail` gets a sentence saying which
// file and what in it, for the log.
transcribe_status convert_whisper_checkpoint(const std::string& folder, const std::string& dest,
                                             const ConvertOptions& options, std::string& detail);

// The four files of a checkpoint, by name.
inline constexpr const char* CHECKPOINT_FILES[] = {"config.json", "vocab.json", "preprocessor_config.json",
                                                   "model.safetensors"};

// IEEE half and bfloat16 conversions (round to nearest even), shared with
// the tests.
uint16_t float_to_half(float f);
float half_to_float(uint16_t h);
float bfloat16_to_float(uint16_t b);

}  // namespace vantora::transcribe_engine
