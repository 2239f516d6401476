#pragma once
// What the api tests share: a fake cloud on loopback, a fresh context over
// an in-memory keychain, and a client joining the two.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>
#include <memory>
#include <string>

#include "app/api/client.h"
#include "app/shell/log.h"
#include "platform/keychain_fake.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace vantora::api {

// Lines of the diagnostic ring with this target and text.
inline size_t diag_count(std::string_view tag, std::string_view msg) {
  auto lines = recent_diag_lines();
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const DiagLine& l) { return l.tag == tag && l.msg == msg; }));
}

// A fresh folder under the system's temporary one, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("vantora-api-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, std::string_view bytes) const {
    auto p = path_ / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The multipart reader of the fake cloud, by its old names here.
using testing::part_names;
using testing::read_multipart;
using testing::ReadPart;

class CloudTest : public ::testing::Test {
 protected:
  CloudTest()
      : keychain_(std::make_shared<platform::FakeKeychain>()),
        ctx_(std::make_shared<CloudContext>(keychain_)),
        client_(api_client_for(cloud_.base_url(), ctx_, std::make_shared<net::HttpClient>())) {}

  void sign_in(const std::string& access = "a1", const std::string& refresh = "r1") {
    ctx_->sign_in.save_sign_in_tokens(access, refresh);
  }
  std::optional<std::string> stored_text() const {
    return keychain_->secret_of(AUTH_KEYCHAIN_SERVICE, AUTH_KEYCHAIN_ACCOUNT);
  }

  testing::FakeCloud cloud_;
  std::shared_ptr<platform::FakeKeychain> keychain_;
  std::shared_ptr<CloudContext> ctx_;
  ApiClient client_;
};

}  // namespace vantora::api
