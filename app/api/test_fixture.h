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

// One part of a multipart body as the service reads it.
struct ReadPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string bytes;
};

// The parts of a request sent as multipart/form-data, in order; empty when
// the body does not match its content type's boundary.
inline std::vector<ReadPart> read_multipart(const testing::CloudRequest& r) {
  std::vector<ReadPart> out;
  auto type = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  if (!type.starts_with(prefix)) return out;
  const std::string delim = "--" + type.substr(prefix.size());
  size_t at = 0;
  if (r.body.compare(0, delim.size() + 2, delim + "\r\n") != 0) return out;
  at = delim.size() + 2;
  for (;;) {
    const size_t head_end = r.body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return {};
    const std::string head = r.body.substr(at, head_end - at);
    const size_t next = r.body.find("\r\n" + delim, head_end + 4);
    if (next == std::string::npos) return {};
    ReadPart p;
    p.bytes = r.body.substr(head_end + 4, next - head_end - 4);
    auto quoted = [&](const std::string& key) -> std::optional<std::string> {
      auto k = head.find(key + "=\"");
      if (k == std::string::npos) return std::nullopt;
      k += key.size() + 2;
      return head.substr(k, head.find('"', k) - k);
    };
    p.name = quoted("name").value_or("");
    p.file_name = quoted("filename");
    if (auto c = head.find("Content-Type: "); c != std::string::npos) p.content_type = head.substr(c + 14);
    out.push_back(std::move(p));
    at = next + 2 + delim.size();
    if (r.body.compare(at, 4, "--\r\n") == 0) return out;
    if (r.body.compare(at, 2, "\r\n") != 0) return {};
    at += 2;
  }
}

inline std::vector<std::string> part_names(const std::vector<ReadPart>& parts) {
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  return names;
}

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
