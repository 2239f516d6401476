#pragma once
// The ggml speech-model file as far as the engine checks it before handing
// it to whisper.cpp (which trusts every size in it), and a writer of
// weightless model files of the usual sizes: whisper.cpp loads a file
// without tensors as an empty model, which lets the loading, feeding and
// abort paths run (and be timed) without a real model.
#include <cstdint>
#include <string>

namespace vantora::transcribe_engine {

inline constexpr uint32_t GGML_FILE_MAGIC = 0x67676d6c;
// The frequency bins of whisper.cpp's spectrogram, the width of a file's
// filter bank.
inline constexpr int32_t WHISPER_FILTER_BINS = 201;

enum class GgmlCheck { Ok, Unreadable, NotGgml, Damaged };

// Magic, header values in their ranges, a filter bank of whisper.cpp's
// shape, and filter bank and vocabulary inside the file.
GgmlCheck check_ggml_whisper_file(const std::string& path);
// The same, and every tensor after the vocabulary whole up to the file's
// last byte: a copy cut short anywhere is Damaged, not only one cut in its
// header.
GgmlCheck check_ggml_whisper_file_whole(const std::string& path);

enum class WhisperSize { Tiny, Base, Small };
const char* whisper_size_name(WhisperSize s);
bool write_weightless_whisper_model(const std::string& path, WhisperSize size);

}  // namespace vantora::transcribe_engine
