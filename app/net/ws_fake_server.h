#pragma once
// For tests only: a scriptable WebSocket server over TLS on loopback, with a
// certificate authority made for the test (nothing on disk, trusted only by
// the client the test builds with it). Each accepted connection runs the
// test's script on a thread of its own.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantora::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct TestCa {
  std::string ca_pem, cert_pem, key_pem;

  // A CA and a leaf for localhost and 127.0.0.1, signed by it.
  static TestCa make() {
    auto key = [] {
      EVP_PKEY* k = nullptr;
      EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
      EVP_PKEY_keygen_init(c);
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(c, NID_X9_62_prime256v1);
      EVP_PKEY_keygen(c, &k);
      EVP_PKEY_CTX_free(c);
      return k;
    };
    auto cert = [](EVP_PKEY* subject_key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial) {
      X509* x = X509_new();
      X509_set_version(x, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
      X509_gmtime_adj(X509_getm_notBefore(x), -3600);
      X509_gmtime_adj(X509_getm_notAfter(x), 86400);
      X509_set_pubkey(x, subject_key);
      X509_NAME* name = X509_get_subject_name(x);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
      X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
      X509V3_CTX ctx;
      X509V3_set_ctx_nodb(&ctx);
      X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
      auto add = [&](int nid, const char* value) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
      };
      if (ca) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
      } else {
        add(NID_basic_constraints, "CA:FALSE");
        add(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add(NID_ext_key_usage, "serverAuth");
      }
      X509_sign(x, issuer_key, EVP_sha256());
      return x;
    };
    auto pem = [](auto write) {
      BIO* b = BIO_new(BIO_s_mem());
      write(b);
      char* data = nullptr;
      const long n = BIO_get_mem_data(b, &data);
      std::string out(data, static_cast<size_t>(n));
      BIO_free(b);
      return out;
    };
    EVP_PKEY* ca_key = key();
    X509* ca = cert(ca_key, "vantora test ca", nullptr, ca_key, true, 1);
    EVP_PKEY* leaf_key = key();
    X509* leaf = cert(leaf_key, "localhost", ca, ca_key, false, 2);
    TestCa out{pem([&](BIO* b) { PEM_write_bio_X509(b, ca); }), pem([&](BIO* b) { PEM_write_bio_X509(b, leaf); }),
               pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, leaf_key, nullptr, nullptr, 0, nullptr, nullptr); })};
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(leaf_key);
    return out;
  }
};

// For every socket of this process connected to `port` on the other side
// (the clients' ends of connections to a server the test runs), whether
// Nagle's algorithm is off on it.
inline std::vector<bool> no_delay_of_sockets_to(uint16_t port) {
  std::vector<bool> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    uint16_t peer_port = 0;
    if (peer.ss_family == AF_INET) peer_port = ntohs(reinterpret_cast<sockaddr_in&>(peer).sin_port);
    else if (peer.ss_family == AF_INET6) peer_port = ntohs(reinterpret_cast<sockaddr_in6&>(peer).sin6_port);
    else continue;
    if (peer_port != port) continue;
    int on = 0;
    socklen_t size = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0) out.push_back(on != 0);
  }
  return out;
}

struct PeerFrame {
  bool text = false;
  std::string data;
};

// One accepted connection, as the script sees it. Every call blocks.
class FakePeer {
 public:
  FakePeer(tcp::socket socket, asio::ssl::context& ctx, std::atomic<bool>& stopping)
      : ws_(std::move(socket), ctx), stopping_(stopping) {}

  // TLS, then the HTTP request of the handshake; false when either failed.
  bool read_request() {
    beast::error_code ec;
    ws_.next_layer().handshake(asio::ssl::stream_base::server, ec);
    if (ec) return false;
    http::read(ws_.next_layer(), buffer_, request_, ec);
    return !ec;
  }
  std::string target() const { return std::string(request_.target()); }
  std::string header(const std::string& name) const {
    auto it = request_.find(name);
    return it == request_.end() ? std::string() : std::string(it->value());
  }
  void refuse(int status) {
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.body() = "no";
    res.prepare_payload();
    beast::error_code ec;
    http::write(ws_.next_layer(), res, ec);
    drop();
  }
  bool accept() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) pings_.fetch_add(1);
    });
    beast::error_code ec;
    ws_.accept(request_, ec);
    return !ec;
  }
  // The next text or binary frame; nothing once the client closed or failed.
  // Pings are answered while reading.
  std::optional<PeerFrame> read() {
    beast::flat_buffer b;
    beast::error_code ec;
    ws_.read(b, ec);
    if (ec) return std::nullopt;
    return PeerFrame{ws_.got_text(), beast::buffers_to_string(b.data())};
  }
  int pings() const { return pings_.load(); }
  void send_text(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
  }
  void close(uint16_t code, const std::string& reason) {
    beast::error_code ec;
    websocket::close_reason r(static_cast<websocket::close_code>(code));
    r.reason = reason;
    ws_.close(r, ec);
  }
  // Ends the TCP connection without a word.
  void drop() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close(ec);
  }
  // Answers nothing until the client goes or the server stops: bytes that
  // come are read off the socket and thrown away, pings included.
  void stall() {
    char sink[4096];
    beast::error_code ec;
    while (!ec && !stopping_.load()) socket().read_some(asio::buffer(sink), ec);
  }
  tcp::socket& socket() { return beast::get_lowest_layer(ws_); }

 private:
  websocket::stream<asio::ssl::stream<tcp::socket>> ws_;
  std::atomic<bool>& stopping_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::atomic<int> pings_{0};
};

class FakeWsServer {
 public:
  // script(peer, index of the connection from 0)
  using Script = std::function<void(FakePeer&, int)>;

  FakeWsServer(const TestCa& ca, Script script) : ctx_(asio::ssl::context::tls_server), script_(std::move(script)) {
    ctx_.use_certificate_chain(asio::buffer(ca.cert_pem));
    ctx_.use_private_key(asio::buffer(ca.key_pem), asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeWsServer() { stop(); }

  void stop() {
    if (stopping_.exchange(true)) return;
    beast::error_code ec;
    acceptor_.close(ec);
    // Wake the accept with a connection of our own.
    tcp::socket poke(ioc_);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    accept_thread_.join();
    {
      std::lock_guard l(m_);
      for (auto& p : peers_) {
        beast::error_code e;
        p->socket().shutdown(tcp::socket::shutdown_both, e);
      }
    }
    for (auto& t : threads_) t.join();
  }

  uint16_t port() const { return port_; }
  std::string host() const { return "localhost:" + std::to_string(port_); }
  int connections() const { return count_.load(); }

 private:
  void accept_loop() {
    for (int index = 0;; ++index) {
      beast::error_code ec;
      tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec || stopping_.load()) return;
      count_.fetch_add(1);
      auto peer = std::make_shared<FakePeer>(std::move(s), ctx_, stopping_);
      {
        std::lock_guard l(m_);
        peers_.push_back(peer);
      }
      threads_.emplace_back([this, peer, index] { script_(*peer, index); });
    }
  }

  asio::io_context ioc_;
  asio::ssl::context ctx_;
  tcp::acceptor acceptor_{ioc_};
  Script script_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  std::thread accept_thread_;
  std::mutex m_;
  std::list<std::shared_ptr<FakePeer>> peers_;
  std::vector<std::thread> threads_;
};

}  // namespace vantora::net::testing
