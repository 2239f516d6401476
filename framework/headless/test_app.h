#pragma once
// For tests: a started headless application with no page assets, and the
// backend that drives it.
#include <memory>
#include <string>

#include "framework/headless/headless.h"

namespace vantora::framework::headless {

class NoAssets final : public AssetProvider {
 public:
  std::optional<Bytes> lookup_asset(std::string_view) const override { return std::nullopt; }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {}; }
};

struct TestApp {
  HeadlessBackend* backend = nullptr;  // owned by `app`
  std::unique_ptr<App> app;
  std::string error;  // set when it could not be built or started
};

inline TestApp start_test_app() {
  TestApp t;
  auto backend = std::make_unique<HeadlessBackend>();
  t.backend = backend.get();
  Context context;
  context.config.product_name = "Vantora";
  context.config.identifier = "test.app";
  context.assets = std::make_shared<NoAssets>();
  auto built = Builder().build(context, std::move(backend));
  if (!built) {
    t.error = built.error().message;
    return t;
  }
  t.app = std::move(*built);
  if (!t.app->start([](AppHandle&, const RunEvent&) {})) t.error = "the application did not start";
  return t;
}

}  // namespace vantora::framework::headless
