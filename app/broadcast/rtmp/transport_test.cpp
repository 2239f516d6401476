// Which hosts an rtmps destination can check a certificate against, and the
// program's connector refusing any other before a TLS byte goes out.
#include "app/broadcast/rtmp/transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace vantora::broadcast_rtmp {
namespace {

// Runs a table of hosts through valid_tls_server_name, one row for each form it has to tell apart.
TEST(TlsServerName, NamesAndAddressesPassAnythingElseIsRefused) {
  // The trailing dot of a fully qualified name passes. An IPv6 address passes bare but not in the
  // square brackets a URL puts around it.
  const std::pair<const char*, bool> cases[] = {
      {"live-api-s.facebook.com", true}, {"localhost", true},      {"127.0.0.1", true},
      {"::1", true},                     {"a.rtmp.youtube.com.", true},
      {"", false},                       {"bad host", false},      {"-leading.example", false},
      {"trailing-.example", false},      {"two..dots", false},     {"under@sign.example", false},
      {"[::1]", false},
  };
  for (const auto& [host, ok] : cases) EXPECT_EQ(valid_tls_server_name(host), ok) << host;
  // A DNS label holds at most 63 characters, so a first label of 64 is one too long.
  EXPECT_FALSE(valid_tls_server_name(std::string(64, 'a') + ".example"));
}

TEST(TlsServerName, TheBuiltInBaselineHoldsRoots) {
  EXPECT_EQ(built_in_baseline().name, "built-in");
  EXPECT_NE(built_in_baseline().pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

// Connects over plain TCP first, then asks the same connector to secure that connection under a
// name that cannot be checked.
TEST(TlsConnector, AHostThatIsNoServerNameEndsTheAttemptBeforeAnyHandshake) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 here, so the kernel picks a free port; getsockname then writes it into a
  // for the connect below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

  base::RuntimeOptions options;
  options.name = "tls-name-test";
  options.workers = 1;
  base::Runtime rt{options};
  auto connector = asio_connector(rt);
  std::promise<Result<std::shared_ptr<RtmpConnection>>> tcp_done;
  // The listen backlog completes this connection, so nothing has to accept it yet.
  auto pending = connector->connect("127.0.0.1", ntohs(a.sin_port), [&](auto r) { tcp_done.set_value(std::move(r)); });
  auto tcp_future = tcp_done.get_future();
  // The time limit turns a callback that never comes into a failed test instead of a hang.
  ASSERT_EQ(tcp_future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto tcp = tcp_future.get();
  ASSERT_TRUE(tcp) << tcp.error().message;

  std::vector<std::string> logged;
  std::promise<Result<std::shared_ptr<RtmpConnection>>> tls_done;
  auto securing = connector->secure(
      *tcp, "bad host", [&](std::string m, std::string_view) { logged.push_back(std::move(m)); },
      [&](auto r) { tls_done.set_value(std::move(r)); });
  auto tls_future = tls_done.get_future();
  ASSERT_EQ(tls_future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto tls = tls_future.get();
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error(), AppError::msg("bad TLS hostname"));
  // The trust store line is logged even though the name is then refused.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("RTMPS trust store: ")) << logged[0];

  // The server end got no ClientHello.
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);
  char byte = 0;
  // -1 with EAGAIN means an open connection with nothing to read; a ClientHello would give 1 and a
  // closed peer 0.
  EXPECT_EQ(::recv(server, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  (*tcp)->close();
  ::close(server);
  ::close(listener);
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
