#pragma once
// The providers' media hosts on loopback for tests and benchmarks: nginx
// with a test CA and a certificate for exactly those names, relaying to a
// scripted fake, and the client hook that reaches it under those names.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/net/http_client.h"
#include "app/studio/stock/stock.h"
#include "tests/fake_cloud/fake_cloud.h"
#include "tests/fake_cloud/nginx_files.h"

namespace vantora::studio::test {

// A host no rule accepts, served by the same server.
inline constexpr const char* OFF_LIST_HOST = "media.example.com";

class MediaHosts {
 public:
  explicit MediaHosts(const std::string& what)
      : dir_(scratch(what)),
        nginx_(dir_, testing::TlsSite{{PEXELS_IMAGE_HOST, PEXELS_VIDEO_HOST, PIXABAY_CDN_HOST, PIXABAY_SITE_HOST,
                                       OFF_LIST_HOST},
                                      cloud_.port()}) {}
  ~MediaHosts() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  bool started() const { return nginx_.started(); }
  testing::FakeCloud& fake() { return cloud_; }
  testing::NginxFiles& server() { return nginx_; }
  // https://<host>:<port><path>
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(nginx_.port()) + path;
  }
  net::HttpClientOptions options() const {
    net::HttpClientOptions o;
    o.ca_file = nginx_.ca_file();
    for (const char* h : {PEXELS_IMAGE_HOST, PEXELS_VIDEO_HOST, PIXABAY_CDN_HOST, PIXABAY_SITE_HOST, OFF_LIST_HOST})
      o.resolve.push_back({h, nginx_.port(), "127.0.0.1"});
    return o;
  }

 private:
  static std::filesystem::path scratch(const std::string& what) {
    static std::atomic<int> n{0};
    auto d = std::filesystem::path(VANTORA_BINARY_DIR) / "test-scratch" /
             ("media-hosts-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(d);
    return d;
  }

  std::filesystem::path dir_;
  testing::FakeCloud cloud_;
  testing::NginxFiles nginx_;
};

}  // namespace vantora::studio::test
