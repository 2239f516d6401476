// The hub fixture against a hub of the test's own on the loopback address
// (HF_ENDPOINT), serving the real tiny.en files the fixture first fetched
// from the Hugging Face hub: what is missing, cut short or wrong in the
// cache is fetched again, wrong bytes from the hub are refused, and a hub
// that cannot be reached is an error naming the address and the reason.
#include "app/transcription/local/engine/whisper/hub_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantora::transcribe_engine::testing {
namespace {

namespace fs = std::filesystem;

// GET of fixed paths over HTTP/1.1 on 127.0.0.1, one connection at a time,
// each closed after its answer.
class LoopbackHub {
 public:
  // When body is set it is what gets sent and file is not looked at; an empty string still counts
  // as set, because the optional then holds a value.
  struct Route {
    fs::path file;                    // streamed, or
    std::optional<std::string> body;  // given as it is
  };
  explicit LoopbackHub(std::map<std::string, Route> routes) : routes_(std::move(routes)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so test processes running side by side do not
    // collide; getsockname below reads back which one it was.
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started at the end of the body: lock_ and counts_ are declared after thread_ and are
    // constructed by now, and fd_ is listening.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHub() {
    // The thread sees the flag after its current answer or within one 100 ms poll. It is joined
    // before the socket is closed, so it never polls a descriptor that is gone.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Gives 0 for a path nobody asked for; the lookup inserts that entry, hence no const. The lock
  // is needed because the serving thread writes the same map.
  int requests(const std::string& path) {
    std::lock_guard g(lock_);
    return counts_[path];
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout is there so that stop_ is looked at again even when nobody connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      answer(c);
      ::close(c);
    }
  }
  static bool send_all(int c, const char* p, size_t n) {
    while (n > 0) {
      // A client that hangs up early would otherwise raise SIGPIPE and end the whole test process.
      // send may also take fewer bytes than asked, hence the loop.
      ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  void answer(int c) {
    std::string head;
    char buf[4096];
    // A request may arrive in several pieces, so reading goes on to the blank line that ends its
    // headers. A client silent for five seconds gets no answer, which keeps it from blocking the
    // single thread.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      ssize_t r = ::recv(c, buf, sizeof buf, 0);
      if (r <= 0) return;
      head.append(buf, static_cast<size_t>(r));
    }
    // For "GET /a/b HTTP/1.1" the spaces are at 3 and 8, so the path is the 4 characters from
    // index 4, "/a/b".
    auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      // Counted before the route is looked up and before anything is sent: a 404 counts too, and a
      // client that has its answer finds the request already counted.
      std::lock_guard g(lock_);
      ++counts_[path];
    }
    auto it = routes_.find(path);
    if (it == routes_.end()) {
      const std::string r = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(c, r.data(), r.size());
      return;
    }
    const Route& route = it->second;
    const uint64_t size = route.body ? route.body->size() : fs::file_size(route.file);
    const std::string r = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(c, r.data(), r.size())) return;
    if (route.body) {
      send_all(c, route.body->data(), route.body->size());
      return;
    }
    std::ifstream in(route.file, std::ios::binary);
    std::vector<char> chunk(size_t{1} << 20);
    // The last read usually comes up short and ends the loop, yet its bytes still go out: a file
    // of 2.5 MiB is sent as 1, 1 and 0.5 MiB.
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (in.gcount() <= 0 || !send_all(c, chunk.data(), static_cast<size_t>(in.gcount()))) break;
    }
  }

  // Read by the serving thread without the lock, which holds as long as nothing changes it after
  // construction.
  std::map<std::string, Route> routes_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, int> counts_;
};

const HubCheckpoint& tiny() {
  for (const auto& c : hub_checkpoints()) {
    if (c.model == "tiny.en") return c;
  }
  throw std::runtime_error("no tiny.en");
}

// Serves both as route key and as key for requests(), so it must match the request path exactly,
// leading slash included.
std::string resolve_path(const std::string& file) {
  return "/" + tiny().repo + "/resolve/" + tiny().revision + "/" + file;
}

class HubFixture : public ::testing::Test {
 protected:
  // The order matters: the real files are looked up while the environment is still the user's, and
  // only then does the cache variable point to an empty folder.
  void SetUp() override {
    // The real files first, from the Hugging Face hub (or the usual cache).
    auto real = hub_checkpoint_folder("tiny.en");
    ASSERT_TRUE(real) << real.error();
    real_ = *real;
    for (const char* name : {"HF_ENDPOINT", "VANTORA_HUB_CACHE"}) {
      const char* v = std::getenv(name);
      // An unset variable is kept apart from one set to an empty string, so TearDown can unset the
      // first and restore the second.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    // The process id keeps test processes running at the same time out of each other's folder;
    // anything left there under a reused id is removed first.
    cache_ = fs::temp_directory_path() / ("vantora-hub-fixture-" + std::to_string(getpid()));
    fs::remove_all(cache_);
    fs::create_directories(cache_);
    ::setenv("VANTORA_HUB_CACHE", cache_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(cache_);
  }
  std::map<std::string, LoopbackHub::Route> real_routes() const {
    std::map<std::string, LoopbackHub::Route> r;
    for (const auto& f : tiny().files) r[resolve_path(f.name)] = {real_ / f.name, std::nullopt};
    return r;
  }
  fs::path real_, cache_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(HubFixture, WhatIsMissingCutShortOrWrongIsFetchedAgainAndTheRestIsKept) {
  LoopbackHub hub(real_routes());
  ::setenv("HF_ENDPOINT", (hub.endpoint() + "/").c_str(), 1);  // a trailing slash is taken off
  const fs::path folder = cache_ / "whisper-tiny.en";
  fs::create_directories(folder);
  {
    // Cut short, wrong, and whole.
    std::ifstream in(real_ / "model.safetensors", std::ios::binary);
    std::vector<char> head(1 << 20);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(folder / "model.safetensors", std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the fixture hashes them.
    std::ofstream(folder / "config.json") << "{\"d_model\": 1}";
    fs::copy_file(real_ / "vocab.json", folder / "vocab.json");
  }
  auto got = hub_checkpoint_folder("tiny.en");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, folder);
  for (const auto& f : tiny().files) {
    EXPECT_EQ(sha256_file(folder / f.name), f.sha256) << f.name;
    EXPECT_FALSE(fs::exists(folder / (f.name + ".part"))) << f.name;
  }
  // One request each for the file cut short, the wrong one and the one never put there; none for
  // vocab.json, which was copied whole.
  EXPECT_EQ(hub.requests(resolve_path("model.safetensors")), 1);
  EXPECT_EQ(hub.requests(resolve_path("config.json")), 1);
  EXPECT_EQ(hub.requests(resolve_path("preprocessor_config.json")), 1);
  EXPECT_EQ(hub.requests(resolve_path("vocab.json")), 0);
  // All there now: nothing more is asked for.
  ASSERT_TRUE(hub_checkpoint_folder("tiny.en"));
  EXPECT_EQ(hub.requests(resolve_path("model.safetensors")), 1);
}

TEST_F(HubFixture, WrongBytesFromTheHubAreRefusedAndNotKept) {
  auto routes = real_routes();
  // Only this route lies; the others serve the real files, so the refusal can come from
  // config.json alone.
  routes[resolve_path("config.json")] = {{}, std::string("{\"d_model\": 1}")};
  LoopbackHub hub(routes);
  ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
  auto got = hub_checkpoint_folder("tiny.en");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find(hub.endpoint() + resolve_path("config.json")), std::string::npos) << got.error();
  EXPECT_NE(got.error().find("SHA-256"), std::string::npos) << got.error();
  EXPECT_FALSE(fs::exists(cache_ / "whisper-tiny.en" / "config.json"));
  EXPECT_FALSE(fs::exists(cache_ / "whisper-tiny.en" / "config.json.part"));
}

TEST_F(HubFixture, AHubThatCannotBeReachedIsAnErrorWithItsReason) {
  int port = 0;
  {
    // Nothing listens on the port once this scope ends, so connecting to it is refused at once
    // instead of waiting for a timeout.
    LoopbackHub gone({});  // a port that was just free, closed again
    // The last colon is the one before the port; the first belongs to "http:".
    port = std::stoi(gone.endpoint().substr(gone.endpoint().rfind(':') + 1));
  }
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("HF_ENDPOINT", endpoint.c_str(), 1);
  auto got = hub_checkpoint_folder("tiny.en");
  ASSERT_FALSE(got);
  // This also ties the test to config.json being the file whose failure is reported.
  EXPECT_NE(got.error().find("the Hugging Face hub could not give " + endpoint + resolve_path("config.json")),
            std::string::npos)
      << got.error();
  // Without its first letter the word matches both "Connect" and "connect".
  EXPECT_NE(got.error().find("onnect"), std::string::npos) << got.error();

  // A hub that answers, but not with the file.
  LoopbackHub empty({});
  ::setenv("HF_ENDPOINT", empty.endpoint().c_str(), 1);
  got = hub_checkpoint_folder("tiny.en");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("404"), std::string::npos) << got.error();
}

TEST_F(HubFixture, AModelWithoutAPinIsNamed) {
  auto got = hub_checkpoint_folder("large-v3");
  ASSERT_FALSE(got);
  // Compared whole, since this message holds no address or system text that could vary between
  // runs.
  EXPECT_EQ(got.error(), "no pinned hub checkpoint named large-v3");
}

}  // namespace
}  // namespace vantora::transcribe_engine::testing
