/*
 * Decides which file paths reach the asset scope callback, passing on the canonical path and not
 * the one given. asset_allow_media and asset_media_size share one check, which also fills the
 * caller's stat; the listing variant skips it for plain files and relies on the caller's
 * plain_file flag.
 */
#include "app/library/asset_scope.h"

#include <sys/stat.h>

#include "app/library/media_folder.h"
#include "app/library/media_kind.h"

namespace vantora::library {

namespace {

std::optional<std::filesystem::path> canonical_media_file(const std::string& path, struct stat& st) {
  std::filesystem::path given(path);
  if (!given.is_absolute() || !is_media_extension(given)) return std::nullopt;
  auto canonical = canonical_path(given);
  // Checked again after resolving: a link "a.jpg" to "notes.txt" passes the first test and fails
  // here.
  if (!canonical || !is_media_extension(*canonical)) return std::nullopt;
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return canonical;
}

}  // namespace

Result<void> asset_allow_media(const AssetScope& scope, const std::string& path) {
  struct stat st{};
  auto canonical = canonical_media_file(path, st);
  // Calling an empty std::function would throw, so having no scope counts as nothing to do.
  if (!canonical || !scope) return {};
  return scope(*canonical);
}

Result<void> asset_allow_listed_media(const AssetScope& scope, const std::filesystem::path& canonical_dir,
                                      const std::filesystem::path& entry, bool plain_file) {
  if (!plain_file) return asset_allow_media(scope, entry.string());
  if (!scope || !is_media_extension(entry)) return {};
  return scope(canonical_dir / entry.filename());
}

std::optional<uint64_t> asset_media_size(const std::string& path) {
  struct stat st{};
  if (!canonical_media_file(path, st)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace vantora::library
