#pragma once
// Which model "speech-en-1.bin" is (its hub repository, revision and
// quantisation, or a file the operator chose) and what the speed test said
// of it on this computer, kept beside it in "speech-en-1.json", so status
// can say which model listens and the offer knows what to suggest next.
#include <filesystem>
#include <optional>
#include <string>

#include "app/transcription/local/model_catalogue.h"

namespace vantora::transcription_local {

inline constexpr const char* MODEL_RECORD_FILE = "speech-en-1.json";

struct ModelRecord {
  std::string id;     // the catalogue's id; empty for a file from elsewhere
  std::string label;  // "Whisper base (English)", or the chosen file's name
  std::string repo;
  std::string revision;
  std::string quant;   // "f16", "q8_0", or empty when not known
  std::string source;  // "hub", "folder" or "address"
  // The speed test of this file: the engine version it ran with and its
  // verdict ("usual", "larger", "tooslow", or "unloadable" when the engine
  // could not load it); none while untested.
  std::optional<std::string> tested_engine;
  std::optional<std::string> verdict;
  double usual_x = 0;
  std::optional<double> larger_x;
  bool operator==(const ModelRecord&) const = default;

  bool passed() const { return verdict == "usual" || verdict == "larger"; }
};

ModelRecord record_of(const CatalogueModel& m, const std::string& source);

// None when the file is missing or is not a record of ours.
std::optional<ModelRecord> read_model_record(const std::filesystem::path& models_folder);
// Written whole under a temporary name and renamed over the old one; the
// system's words when it could not be.
std::optional<std::string> write_model_record(const std::filesystem::path& models_folder, const ModelRecord& r);
void remove_model_record(const std::filesystem::path& models_folder);

// What the offer needs of it.
InstalledModel installed_model(const ModelRecord& r);

}  // namespace vantora::transcription_local
