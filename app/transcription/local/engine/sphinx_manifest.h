#pragma once
// The manifest that stands for the pocketsphinx model: the files it is made
// of (each with its size and SHA-256) and how the decoder is put together.
// The model counts as present only when every listed file is there, with
// its size and digest.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantora::transcribe_engine {

inline constexpr const char* SPHINX_MANIFEST_MAGIC = "vantora-sphinx-model 1";

struct SphinxManifest {
  struct File {
    std::string path;
    uint64_t size = 0;
    std::string sha256;
  };
  std::string hmm;   // acoustic model folder
  std::string dict;  // pronunciation dictionary
  std::string lm;    // general language model
  std::string mix_lm;
  double mix_weight = 0;
  std::vector<std::pair<std::string, std::string>> extra_words;  // word, phones
  std::vector<File> files;
};

// Relative paths are taken from the manifest's folder. None when the file
// cannot be read or is not a manifest (wrong first line, a bad line, a
// weight outside 0..1, a needed key missing, no files listed).
std::optional<SphinxManifest> read_sphinx_manifest(const std::string& path);

// Every listed file is a regular file of its size (no digest check).
bool sphinx_manifest_files_there(const SphinxManifest& m);

// Every listed file is there with its size and SHA-256.
bool sphinx_manifest_files_intact(const SphinxManifest& m);

}  // namespace vantora::transcribe_engine
