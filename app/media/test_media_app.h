#pragma once
// For tests of local media: a headless application whose asset scope is the
// program's ("$APPDATA/**" over a temporary folder, plus what is allowed at
// run time), and files of known bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/media/media_stream.h"
#include "app/shell/test_folder.h"
#include "framework/app.h"
#include "framework/headless/headless.h"

namespace vantora::media {

// Byte i of such a file is (i * 7 + i / 251) mod 256.
inline void write_media_bytes(const std::filesystem::path& p, size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(p, std::ios::binary) << bytes;
}

class MediaScopeApp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_ / "media");
    framework::Context context;
    context.config.product_name = "Vantora";
    context.config.identifier = "test.app";
    context.config.security.asset_scope_allow = {"$APPDATA/**"};
    framework::Builder builder;
    builder.app_data_dir(data_.string());
    auto built = builder.build(context, std::make_unique<framework::headless::HeadlessBackend>());
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(*built);
    ASSERT_TRUE(app_->start([](framework::AppHandle&, const framework::RunEvent&) {}));
    scope_ = [this](const std::string& p) { return app_->handle().asset_scope_allows(p); };
  }

  vantora::testing::TempFolder outside_{"media-outside"};
  vantora::testing::TempFolder root_{"media-stream"};
  std::filesystem::path data_ = std::filesystem::canonical(root_.path()) / "data";
  std::unique_ptr<framework::App> app_;
  AssetScopeCheck scope_;
};

}  // namespace vantora::media
