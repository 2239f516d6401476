#pragma once
// The app's embedded pages and files, and the rules by which the app origin
// serves them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.h"

namespace vantora::framework {

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The decompressed bytes of the file under `key` ("/index.html"); exact match.
  virtual std::optional<Bytes> lookup_asset(std::string_view key) const = 0;
  // Every (key, compressed bytes) pair.
  virtual void iterate(
      const std::function<void(std::string_view key, std::span<const uint8_t> compressed)>& fn)
      const = 0;
  // Script digests of the policy for an HTML page, in source form ('sha256-...').
  virtual std::vector<std::string> digests_for_page(std::string_view key) const = 0;
};

struct ResolvedAsset {
  std::string key;  // "/index.html"
  Bytes bytes;
};

// The app origin's look-up: one trailing "/" dropped, percent-decoded; the path,
// then path + ".html", then path + "/index.html", then "/index.html".
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view path);

// Content type by the file's extension.
std::string mime_for_path(std::string_view key);

// The policy sent with an HTML page: `digests` and a nonce added to
// script-src, the nonce to style-src only where that directive does not
// already allow inline styles (a nonce would switch 'unsafe-inline' off).
std::string policy_with_sources(std::string_view policy, const std::vector<std::string>& digests,
                                std::string_view nonce);

// Gives every <script> and <style> element of the page the nonce attribute and
// puts `head_script` (run before the page's own scripts) first in the page.
std::string add_nonces(std::string_view html, std::string_view nonce, std::string_view head_script);

// `bytes` random bytes from the system's source, as lower-case hex.
std::string random_hex(size_t bytes);
// A page's nonce: 16 random bytes.
std::string fresh_nonce();

}  // namespace vantora::framework
