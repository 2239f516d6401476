#pragma once
// The speech models this program offers from the Hugging Face hub, most
// accurate first, each at a pinned revision with the SHA-256 of every file
// it fetches, and the rule that picks which one to offer next from what the
// speed test found on this computer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantora::transcription_local {

struct HubFile {
  std::string_view name;    // the file's path in the repository
  uint64_t bytes = 0;
  std::string_view sha256;  // 64 lower-case hex characters
};

struct CatalogueModel {
  std::string_view id;      // "whisper-base.en", kept in the side file and told to the pages
  std::string_view label;   // "Whisper base (English)"
  std::string_view repo;    // "openai/whisper-base.en"
  std::string_view revision;
  int quant = 0;            // what the conversion writes: 0 f16, 1 q8_0
  // What decoding a second of speech costs, relative to the smallest model.
  double relative_cost = 1;
  std::span<const HubFile> files;  // the checkpoint the conversion reads
  // A ready ggml file of the same model, asked for first; used only when
  // its revision and digest are pinned (none is in this build).
  std::string_view ggml_repo;
  std::string_view ggml_revision;
  HubFile ggml;
  uint64_t download_bytes() const;
  bool ggml_pinned() const { return !ggml_revision.empty() && ggml.sha256.size() == 64; }
};

// Most accurate first.
std::span<const CatalogueModel> model_catalogue();
const CatalogueModel* catalogue_model(std::string_view id);
// The build's default offer (the build setting VANTORA_MODEL_REPO).
const CatalogueModel& default_catalogue_model();
std::string_view quant_name(int quant);  // "f16", "q8_0"

// What the speed test said of the installed model, as the offer needs it.
struct InstalledModel {
  std::string id;              // empty: a file of unknown origin
  enum class Verdict { Untested, Passed, TooSlow, LoadFailed } verdict = Verdict::Untested;
  double usual_x = 0;          // when tested
};

// The model worth offering now: the default on a first install; after a
// test, the next cheaper model when the installed one was too slow, the
// next more accurate one when the installed one kept up with a wide margin,
// the same one again when it could not be loaded; none while the installed
// one is untested or fits. `usual_min_x` is where the verdict passes.
const CatalogueModel* model_to_offer(const std::optional<InstalledModel>& installed, double usual_min_x);
// The speed a more accurate model must be expected to reach, as a multiple
// of the passing speed, before it is offered.
inline constexpr double STEP_UP_MARGIN = 1.5;

// "142 MB"
std::string megabytes_text(uint64_t bytes);

}  // namespace vantora::transcription_local
