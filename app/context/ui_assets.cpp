/*
 * Serves the embedded front end from a table of Brotli-compressed files that share one blob. A
 * lookup finds the entry by its exact key, then decompresses it into a new buffer on each call,
 * with no cache. Iterating skips that step and hands out the compressed bytes.
 */
#include "app/context/ui_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace vantora::context {

// Keeps a reference, so the table must outlive this object and its copies.
UiAssets::UiAssets(const ui::EmbeddedAssets& table) : table_(table) {}

UiAssets UiAssets::embedded() { return UiAssets(ui::embedded_assets()); }

namespace {

// Binary search: the items must be sorted by key in byte order, or existing keys can be missed.
// lower_bound gives the first key not less than the wanted one, hence the equality check.
template <class T>
const T* find_key(std::span<const T> items, std::string_view key) {
  auto it = std::lower_bound(items.begin(), items.end(), key,
                             [](const T& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it == items.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::optional<framework::Bytes> decompress(const uint8_t* data, size_t size) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  framework::Bytes out;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  uint8_t buf[64 * 1024];
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round yields at most 65,536 bytes, so a file of 150,000 bytes takes at least three.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof(buf);
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buf, next_out);
  }
  BrotliDecoderDestroyInstance(s);
  // Input that ends too early also leaves the loop, and is refused here rather than returned in
  // part.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::optional<framework::Bytes> UiAssets::lookup_asset(std::string_view key) const {
  const ui::EmbeddedFile* f = find_key(table_.files, key);
  if (!f) return std::nullopt;
  return decompress(table_.blob + f->offset, f->size);
}

void UiAssets::iterate(
    const std::function<void(std::string_view, std::span<const uint8_t>)>& fn) const {
  for (const auto& f : table_.files) fn(f.key, {table_.blob + f.offset, f.size});
}

std::vector<std::string> UiAssets::digests_for_page(std::string_view key) const {
  std::vector<std::string> out(table_.script_digests.begin(), table_.script_digests.end());
  if (const ui::EmbeddedPageDigests* p = find_key(table_.pages, key)) {
    for (uint32_t i = 0; i < p->count; ++i) out.emplace_back(p->digests[i]);
  }
  return out;
}

}  // namespace vantora::context
