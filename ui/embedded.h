#pragma once
// The built front end as the build embeds it: every file brotli-compressed in
// one blob, an index sorted by key (byte order), and the script digests.
#include <cstdint>
#include <span>

namespace vantora::ui {

struct EmbeddedFile {
  const char* key;  // "/index.html"
  uint64_t offset;  // into the blob
  uint64_t size;    // compressed bytes
};

struct EmbeddedPageDigests {
  const char* key;
  const char* const* digests;
  uint32_t count;
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;  // sorted by key
  const unsigned char* blob;
  std::span<const char* const> script_digests;  // 'sha256-...'
  std::span<const EmbeddedPageDigests> pages;   // sorted by key
};

const EmbeddedAssets& embedded_assets();

}  // namespace vantora::ui
