#pragma once
// Build-time embedding of the front end: walks the built folder, compresses
// each file with brotli and writes the blob and the C++ index for it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantora::tools {

struct GeneratedFile {
  std::string key;  // "/" + path inside the folder, "/" between folders
  std::vector<uint8_t> compressed;
};

struct GeneratedAssets {
  std::vector<GeneratedFile> files;        // sorted by key
  std::vector<std::string> script_digests;  // one per .js/.mjs, in key order
  std::vector<std::string> pages;           // keys of the .html files
};

// The policy's source form of a SHA-256 digest: 'sha256-<base64>'.
std::string script_digest(const std::vector<uint8_t>& bytes);

// Fails (throws) on unreadable files or a key with characters that would
// need escaping in C++ source.
GeneratedAssets collect(const std::filesystem::path& dist, int quality);

// The index source; `blob_path` is embedded with .incbin.
std::string index_source(const GeneratedAssets& assets, const std::string& blob_path);

}  // namespace vantora::tools
