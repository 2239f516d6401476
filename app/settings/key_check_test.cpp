/*
 * Runs stt_validate_key against a small HTTP server on the loopback address and inspects both the
 * answer and the bytes that were sent. check() starts a fresh FakeProvider, points
 * base_url_for_tests at it, and returns the answer with the recorded request heads and trace
 * texts. The server works on its own thread, so the heads are shared under a mutex and the stop
 * flag is atomic. The tests cover the request for each provider, the meaning of statuses, refusals
 * before sending, an empty key, and providers that stall or can't be reached.
 */
#include "app/settings/key_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::settings {
namespace {

// A loopback stand-in for a provider: records each request head and answers
// with a fixed status, or holds the connection open without answering.
class FakeProvider {
 public:
  explicit FakeProvider(int status, bool stall = false) : status_(status), stall_(stall) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads the choice back for base_url().
    a.sin_port = 0;
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // On failure the port stays 0 and no thread starts, which is why the destructor asks
    // joinable() first.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started after listen, so a client that connects at once waits in the backlog, and from the
    // constructor body, when the members declared below thread_ already exist.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeProvider() {
    // The flag comes first, since serve() leaves its waits only when it sees it; the socket is
    // closed after the join so the thread can't use a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, because serve() may be appending on its own thread.
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> l(m_);
    return heads_;
  }

 private:
  // Polls in slices of 20 ms so that a stop request is noticed soon even when nothing arrives.
  // False means stopping, not a timeout.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (wait_readable(fd_)) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[2048];
      // A head may arrive in several pieces, so reading goes on until the blank line, a closed
      // connection, the 65536-byte bound or a stop.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && wait_readable(c)) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        // Recorded before the answer goes out, so once the client has its reply the head is
        // already in the list that check() reads.
        std::lock_guard<std::mutex> l(m_);
        heads_.push_back(head);
      }
      // Holds the connection open until the destructor sets stop_, so the client's own time limit
      // has to end the check.
      if (stall_) {
        while (!stop_) wait_readable(c) && recv(c, buf, sizeof buf, 0) > 0;
      } else {
        std::string answer = "HTTP/1.1 " + std::to_string(status_) + " X\r\n";
        // Points back at this same server, so a followed redirect would show up as a second
        // recorded head.
        if (status_ / 100 == 3) answer += "Location: " + base_url() + "/elsewhere\r\n";
        // The body {"ok":true} is 11 bytes long. The client may hang up on its first byte or
        // earlier, and MSG_NOSIGNAL turns a send to a closed connection into an error instead of a
        // signal that ends the test.
        answer += "Content-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}";
        (void)!send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }

  int status_;
  bool stall_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so that the const heads() can lock it.
  mutable std::mutex m_;
  std::vector<std::string> heads_;
};

struct Checked {
  bool answer;
  std::vector<std::string> heads;
  std::vector<std::string> traces;
};

Checked check(std::string_view provider, std::string_view key, int status, bool stall = false,
              std::chrono::milliseconds timeout = KEY_CHECK_TIMEOUT) {
  // One server per check, so the heads returned belong to this request alone.
  FakeProvider server(status, stall);
  Checked out;
  KeyCheckOptions o;
  o.timeout = timeout;
  o.base_url_for_tests = server.base_url();
  // Copies each text into a string, since the view may point at a temporary that ends with the
  // call.
  o.trace = [&](std::string_view t) { out.traces.emplace_back(t); };
  out.answer = stt_validate_key(provider, key, o);
  out.heads = server.heads();
  return out;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, so each byte is made unsigned first.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The header lines of a request head, lower-cased names, without the request line.
std::vector<std::string> header_lines(const std::string& head) {
  std::vector<std::string> lines;
  size_t p = head.find("\r\n") + 2;
  while (p < head.size()) {
    size_t e = head.find("\r\n", p);
    // An empty line, where e equals p, ends the headers.
    if (e == std::string::npos || e == p) break;
    std::string line = head.substr(p, e - p);
    auto colon = line.find(':');
    // Only the name is lower-cased: "Authorization: Token k-123" becomes "authorization: Token
    // k-123", so the key is still compared exactly.
    lines.push_back(lower(line.substr(0, colon)) + line.substr(colon));
    p = e + 2;
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, std::string_view want) {
  for (const auto& l : lines)
    if (l == want) return true;
  return false;
}

TEST(KeyCheck, SendsEachProvidersRequestWithTheKeyInItsHeaderAndNoBody) {
  struct Case {
    std::string provider, request_line, header;
  };
  const Case cases[] = {
      {"deepgram", "GET /v1/auth/token HTTP/1.1", "authorization: Token k-123"},
      {"deepgram-ws", "GET /v1/auth/token HTTP/1.1", "authorization: Token k-123"},
      {"assemblyai", "GET /v2/realtime/token HTTP/1.1", "authorization: k-123"},
      {"elevenlabs", "GET /v1/user HTTP/1.1", "xi-api-key: k-123"},
      {"gladia", "POST /v2/pre-recorded HTTP/1.1", "x-gladia-key: k-123"},
  };
  for (const auto& c : cases) {
    auto r = check(c.provider, "k-123", 200);
    // Fatal, because heads[0] is read next.
    ASSERT_EQ(r.heads.size(), 1u) << c.provider;
    const auto& head = r.heads[0];
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.request_line);
    auto lines = header_lines(head);
    EXPECT_TRUE(has_line(lines, c.header)) << head;
    // No body: nothing after the head, and no body-describing header beyond a zero length.
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    for (const auto& l : lines) {
      EXPECT_FALSE(l.starts_with("content-type:")) << head;
      EXPECT_FALSE(l.starts_with("transfer-encoding:")) << head;
      // A POST without a body may still state its length, and then it has to be zero.
      if (l.starts_with("content-length:")) {
        EXPECT_EQ(l, "content-length: 0");
      }
    }
    EXPECT_TRUE(r.answer);
    EXPECT_TRUE(r.traces.empty());
  }
}

TEST(KeyCheck, OnlyTwoHundredTwoHundredOneAndFourHundredMeanAGoodKey) {
  struct Case {
    int status;
    bool good;
  };
  // 204 is in the list to show that not every 2xx status counts as good; the redirects show that a
  // 3xx is judged by its own status.
  const Case cases[] = {{200, true},  {201, true},  {400, true},  {401, false}, {403, false}, {404, false},
                        {429, false}, {500, false}, {503, false}, {301, false}, {302, false}, {307, false},
                        {204, false}};
  for (const auto& c : cases) {
    auto r = check("elevenlabs", "k", c.status);
    EXPECT_EQ(r.answer, c.good) << c.status;
    // A redirect is not followed: the fake saw exactly one request.
    EXPECT_EQ(r.heads.size(), 1u) << c.status;
  }
}

TEST(KeyCheck, RefusesWithoutARequest) {
  struct Case {
    std::string provider, key, trace;
  };
  // A capital letter or a trailing space makes a name unknown. The key with a zero byte is built
  // with its length, 3, since a plain literal would end at that byte.
  const Case cases[] = {
      {"Deepgram", "k", "[Settings] unknown provider: Deepgram"},
      {"deepgram ", "k", "[Settings] unknown provider: deepgram "},
      {"", "k", "[Settings] unknown provider: "},
      {"deepgram", "k\r\nX-Injected: 1", "[Settings] deepgram validation error: the key holds a control character"},
      {"gladia", "k\n", "[Settings] gladia validation error: the key holds a control character"},
      {"assemblyai", std::string("k\0k", 3), "[Settings] assemblyai validation error: the key holds a control character"},
      {"elevenlabs", std::string(KEY_CHECK_MAX_KEY_BYTES + 1, 'k'),
       "[Settings] elevenlabs validation error: the key is longer than 8192 bytes"},
  };
  for (const auto& c : cases) {
    // The server would answer 200, so a false here can come only from a refusal before sending,
    // which the empty list of heads confirms.
    auto r = check(c.provider, c.key, 200);
    EXPECT_FALSE(r.answer) << c.trace;
    EXPECT_TRUE(r.heads.empty()) << c.trace;
    ASSERT_EQ(r.traces.size(), 1u);
    EXPECT_EQ(r.traces[0], c.trace);
  }
}

// An empty key isn't refused locally: the request goes out and the status decides, 401 giving
// false and 400 giving true.
TEST(KeyCheck, EmptyKeyIsSentUnchanged) {
  auto dg = check("deepgram", "", 401);
  ASSERT_EQ(dg.heads.size(), 1u);
  // Matches no further than the word itself, so a space after it may be sent or trimmed.
  EXPECT_NE(lower(dg.heads[0]).find("authorization: token"), std::string::npos) << dg.heads[0];
  EXPECT_FALSE(dg.answer);

  auto gl = check("gladia", "", 400);
  ASSERT_EQ(gl.heads.size(), 1u);
  EXPECT_TRUE(has_line(header_lines(gl.heads[0]), "x-gladia-key:") ||
              has_line(header_lines(gl.heads[0]), "x-gladia-key: "))
      << gl.heads[0];
  EXPECT_TRUE(gl.answer);
}

TEST(KeyCheck, StalledOrUnreachableProviderAnswersFalse) {
  // A limit of 300 ms replaces the default 15 seconds. The head does arrive, so one is recorded
  // although no answer follows.
  auto stalled = check("assemblyai", "k", 200, /*stall=*/true, std::chrono::milliseconds(300));
  EXPECT_FALSE(stalled.answer);
  EXPECT_EQ(stalled.heads.size(), 1u);
  ASSERT_EQ(stalled.traces.size(), 1u);
  EXPECT_TRUE(stalled.traces[0].starts_with("[Settings] assemblyai validation error: Timeout")) << stalled.traces[0];

  // A port nothing listens on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // Binding found a free port; closing releases it without listening, so the connection attempt
  // below should be refused.
  close(fd);
  std::vector<std::string> traces;
  KeyCheckOptions o;
  o.base_url_for_tests = url;
  o.trace = [&](std::string_view t) { traces.emplace_back(t); };
  EXPECT_FALSE(stt_validate_key("gladia", "k", o));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_TRUE(traces[0].starts_with("[Settings] gladia validation error: ")) << traces[0];
}

}  // namespace
}  // namespace vantora::settings
