#pragma once
// The embedded front end as the framework's asset provider.
#include <span>
#include <string>
#include <vector>

#include "framework/assets.h"
#include "ui/embedded.h"

namespace vantora::context {

class UiAssets final : public framework::AssetProvider {
 public:
  explicit UiAssets(const ui::EmbeddedAssets& table);
  // The table the build embedded.
  static UiAssets embedded();

  std::optional<framework::Bytes> lookup_asset(std::string_view key) const override;
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>& fn)
      const override;
  std::vector<std::string> digests_for_page(std::string_view key) const override;

  size_t size() const { return table_.files.size(); }
  std::span<const char* const> script_digests() const { return table_.script_digests; }

 private:
  const ui::EmbeddedAssets& table_;
};

}  // namespace vantora::context
