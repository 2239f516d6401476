#pragma once
// Letting the pages load one local media file through the asset scheme.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/shell/error.h"

namespace vantora::library {

// Adds one canonical file path to the web views' asset scope; an error when
// the scope refuses it.
using AssetScope = std::function<Result<void>(const std::filesystem::path& canonical)>;

// When `path` is absolute, resolves to a regular file and both it and the
// resolved path carry a media extension, the resolved path enters the scope:
// a link swapped later can never open another file through it. Anything
// else is ignored; only the scope's refusal is an error.
Result<void> asset_allow_media(const AssetScope& scope, const std::string& path);

// The same for an entry read from a folder listing: `canonical_dir` is the
// folder's canonical path. An entry that is a plain file (not a link) is its
// own canonical path under it, so no resolution is needed; anything else
// goes the long way.
Result<void> asset_allow_listed_media(const AssetScope& scope, const std::filesystem::path& canonical_dir,
                                      const std::filesystem::path& entry, bool plain_file);

// The size of an absolute media file (resolved), or nothing.
std::optional<uint64_t> asset_media_size(const std::string& path);

}  // namespace vantora::library
