#pragma once
// Where the model files live, which file belongs to which model choice, the
// one rule by which a model file counts as present, and which of the files
// present listens, is tested and is worth downloading next.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/transcription/local/model_catalogue.h"

namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

inline constexpr const char* DEFAULT_MODEL_FILE = "speech-en-1.bin";
inline constexpr const char* SONEL_MODEL_FILE = "sonel-2-q4_0x.gguf";
inline constexpr uint64_t DEFAULT_MODEL_DOWNLOAD_BYTES = 731'357'568;
inline constexpr uint64_t SONEL_MODEL_DOWNLOAD_BYTES = 475'266'816;
inline constexpr const char* SONEL_DISPLAY_NAME = "Sonel-2";
// The Sonel file is present only when larger than this.
inline constexpr uint64_t PRESENT_MIN_BYTES = 100'000'000;

// The Sonel file's present rule: a regular file (links followed) of more
// than 100,000,000 bytes; anything that cannot be examined is absent.
bool is_present_model_file(const std::filesystem::path& path);
// The default file's: a whole ggml whisper file (header, filters,
// vocabulary and every tensor up to its last byte), whatever its size.
bool is_present_whisper_file(const std::filesystem::path& path);

// The pocketsphinx model is several files under a manifest: present when
// the manifest lists every file with its size and digest and all are there.
bool is_present_sphinx_model(const std::filesystem::path& manifest);

// The models folder of a data folder, and of the running application (none
// when its data folder is not resolved). Neither creates it.
std::filesystem::path models_folder_in(const std::filesystem::path& app_data_dir);
std::optional<std::filesystem::path> models_folder(state::AppState& app);

// The model shipped with the program: the pocketsphinx manifest in the
// engine's folder (none when the engine cannot be found).
std::optional<std::filesystem::path> shipped_model_manifest();
inline constexpr const char* SHIPPED_MANIFEST = "sphinx/en-us-bible.manifest";
// Tests put the shipped model where they want it; none: the engine's folder again.
void set_shipped_manifest_for_tests(std::optional<std::filesystem::path> manifest);

// The file that listens for the chosen model, by its kind's rule: the Sonel
// file by the size rule; for the default choice "speech-en-1.bin" when it is
// a whole whisper file whose speed test passed here, else the shipped
// pocketsphinx model by its manifest.
std::optional<std::filesystem::path> present_model_file(state::AppState& app, bool sonel);
// The same with the shipped model's place given (tests).
std::optional<std::filesystem::path> present_model_file_in(const std::optional<std::filesystem::path>& models,
                                                           bool sonel,
                                                           const std::optional<std::filesystem::path>& shipped);
// "speech-en-1.bin" when it is a whole whisper file, tested or not.
std::optional<std::filesystem::path> whisper_model_file(state::AppState& app);
// The file a speed test measures: a whisper file the test has not yet
// judged with this engine version, else the file that listens.
std::optional<std::filesystem::path> model_to_test(state::AppState& app, bool sonel);
std::optional<std::filesystem::path> model_to_test_in(const std::optional<std::filesystem::path>& models, bool sonel,
                                                      const std::optional<std::filesystem::path>& shipped,
                                                      const std::string& engine_version);
bool sonel_model_chosen(state::AppState& app);
// The hub model worth downloading now (model_to_offer over the installed
// file's record); none when nothing better fits this computer.
const CatalogueModel* offered_model(state::AppState& app);
// The name the crash notes and the model machinery know the chosen model by:
// the file in use (the shipped model's manifest when nothing was downloaded),
// else the file the choice would download.
std::string model_in_use_name(state::AppState& app, bool sonel);
bool chosen_model_available(state::AppState& app);
// The folder's path, or "No folder to keep it in", or the system's error.
std::optional<std::filesystem::path> ensure_models_folder(state::AppState& app, std::string& error);

}  // namespace vantora::transcription_local
