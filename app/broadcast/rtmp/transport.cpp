/*
 * Opens the network connections for RTMP with Boost.Asio: a connector resolves a host and connects
 * over TCP, and a second step can wrap that connected socket in TLS. Both steps report through a
 * callback and return a handle that can cancel them. All socket operations of a connection are
 * started on one strand, and the TLS connection takes over the strand and the socket of the TCP
 * one, so securing must come after a successful connect. Handlers hold shared pointers to what
 * they use, which keeps it alive until they have run. The trust store is built anew for each TLS
 * connection from the system's roots plus a baseline.
 */
#include "app/broadcast/rtmp/transport.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/base/runtime_asio.h"

namespace vantora::broadcast_rtmp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr std::string_view PEM_BEGIN = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view PEM_END = "-----END CERTIFICATE-----";
constexpr const char* DEFAULT_CERT_FILE = "/etc/ssl/certs/ca-certificates.crt";

// The peer's orderly end of stream is a success with 0 bytes, not an error, so a reader must treat
// 0 as the end. For other errors the byte count is dropped.
Result<size_t> io_result(const boost::system::error_code& ec, size_t n) {
  if (ec == asio::error::eof) return size_t{0};
  if (ec) return fail(AppError::msg(ec.message()));
  return n;
}

// One connected stream on its own strand: reads, writes and the close are
// all started there, as a TLS stream needs.
template <class Stream>
class AsioConnection final : public RtmpConnection, public std::enable_shared_from_this<AsioConnection<Stream>> {
 public:
  // The arguments after the strand build the stream: an executor for plain TCP, a connected socket
  // and a context for TLS.
  template <class... A>
  explicit AsioConnection(Strand strand, A&&... args) : strand_(std::move(strand)), stream_(std::forward<A>(args)...) {}

  // `into` is only a view: its memory must stay valid until done has run. One read may bring fewer
  // bytes than fit.
  void start_read(std::span<uint8_t> into, ReadDone done) override {
    asio::post(strand_, [self = this->shared_from_this(), into, done = std::move(done)]() mutable {
      self->stream_.async_read_some(asio::buffer(into.data(), into.size()),
                                    asio::bind_executor(self->strand_, [self, done = std::move(done)](
                                                                           boost::system::error_code ec, size_t n) {
                                      done(io_result(ec, n));
                                    }));
    });
  }

  // Completes once all the bytes are written or an error occurs. async_write may need several
  // partial writes, so the next write must wait for this one's done, or the bytes of the two could
  // mix.
  void start_write(std::shared_ptr<const std::vector<uint8_t>> bytes, WriteDone done) override {
    asio::post(strand_, [self = this->shared_from_this(), bytes = std::move(bytes), done = std::move(done)]() mutable {
      // Points into the vector's own storage, which stays put while the shared pointer is passed
      // on; the handler's copy of `bytes` keeps it alive until the write ends.
      auto buffer = asio::buffer(bytes->data(), bytes->size());
      asio::async_write(self->stream_, buffer,
                        asio::bind_executor(self->strand_, [self, bytes, done = std::move(done)](
                                                               boost::system::error_code ec, size_t) {
                          if (ec) done(fail(AppError::msg(ec.message())));
                          else done(Result<void>{});
                        }));
    });
  }

  // Works on the TCP socket for both kinds of stream, with no TLS closing exchange to wait for.
  // Pending reads and writes then complete with an error. Errors here are ignored, so closing a
  // second time does nothing.
  void close() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      boost::system::error_code ignored;
      self->lowest().shutdown(tcp::socket::shutdown_both, ignored);
      self->lowest().close(ignored);
    });
  }

  tcp::socket& lowest() {
    // Has to be decided at compile time: a plain socket has no next_layer() to call.
    if constexpr (std::is_same_v<Stream, tcp::socket>) return stream_;
    else return stream_.next_layer();
  }
  Stream& stream() { return stream_; }
  const Strand& strand() const { return strand_; }

 private:
  Strand strand_;
  Stream stream_;
};

using TcpConnection = AsioConnection<tcp::socket>;
using TlsConnection = AsioConnection<asio::ssl::stream<tcp::socket>>;

// Runs its function at most once, on cancel(). Destroying the handle without that call leaves the
// operation running.
class CancelByClose final : public PendingConnect {
 public:
  explicit CancelByClose(std::function<void()> fn) : fn_(std::move(fn)) {}
  void cancel() override {
    // fn_ is emptied before the call, so a repeated or nested cancel finds nothing to run, and
    // what the function captured is released afterwards.
    if (fn_) std::exchange(fn_, nullptr)();
  }

 private:
  std::function<void()> fn_;
};

// Adds every certificate of a PEM text; a block that does not parse counts
// as an error, and so does a text that holds none at all.
void add_pem(X509_STORE* store, std::string_view pem, TrustCount& count) {
  size_t found = 0;
  for (size_t at = pem.find(PEM_BEGIN); at != std::string_view::npos; at = pem.find(PEM_BEGIN, at)) {
    const size_t end = pem.find(PEM_END, at);
    if (end == std::string_view::npos) {
      ++count.errors;
      break;
    }
    const size_t stop = end + PEM_END.size();
    ++found;
    // The BIO reads straight from the text without copying it, so it must be freed before the text
    // goes away.
    BIO* bio = BIO_new_mem_buf(pem.data() + at, static_cast<int>(stop - at));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    // A certificate that parses but is refused by the store counts neither as a root nor as an
    // error.
    if (cert && X509_STORE_add_cert(store, cert) == 1) ++count.roots;
    else if (!cert) ++count.errors;
    // The store keeps its own reference, so this drops only the local one. Both free calls accept
    // null.
    X509_free(cert);
    BIO_free(bio);
    at = stop;
  }
  if (found == 0) ++count.errors;
  // OpenSSL's error queue belongs to the thread; entries left by a failed parse could be taken for
  // the failure of a later TLS call.
  ERR_clear_error();
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The system's roots, as OpenSSL's loader finds them: the bundle of
// SSL_CERT_FILE (else Debian's), and every file in SSL_CERT_DIR.
TrustCount add_system_roots(X509_STORE* store) {
  TrustCount count;
  const char* file = std::getenv("SSL_CERT_FILE");
  // A variable that is set but empty counts as unset and selects the default bundle.
  if (auto text = read_text(file && *file ? file : DEFAULT_CERT_FILE)) add_pem(store, *text, count);
  else ++count.errors;
  if (const char* dirs = std::getenv("SSL_CERT_DIR"); dirs && *dirs) {
    std::string_view rest(dirs);
    while (!rest.empty()) {
      // Takes one directory per round: "/a:/b" gives "/a", then "/b". Without a colon, substr
      // takes all that is left and the loop ends.
      const size_t colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      std::error_code ec;
      // With an error code passed in, a directory that cannot be opened yields an empty range; it
      // is skipped without being counted.
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        if (auto text = read_text(entry.path())) add_pem(store, *text, count);
        else ++count.errors;
      }
    }
  }
  return count;
}

class AsioConnector final : public Connector, public std::enable_shared_from_this<AsioConnector> {
 public:
  AsioConnector(base::Runtime& rt, std::optional<TrustBaseline> baseline)
      : rt_(rt), baseline_(std::move(baseline)) {}

  std::unique_ptr<PendingConnect> connect(const std::string& host, uint16_t port, ConnectDone done) override {
    Strand strand = asio::make_strand(base::asio_context(rt_));
    // The strand is passed twice: once for the connection's own posts, once as the executor of its
    // socket.
    auto conn = std::make_shared<TcpConnection>(strand, strand);
    auto resolver = std::make_shared<tcp::resolver>(strand);
    // Shared by all copies of finish, so only the first outcome reaches done.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto finish = [once, done = std::move(done)](Result<std::shared_ptr<RtmpConnection>> r) {
      if (!once->exchange(true)) done(std::move(r));
    };
    asio::post(strand, [conn, resolver, host, port, finish]() mutable {
      resolver->async_resolve(
          host, std::to_string(port),
          [conn, resolver, finish](boost::system::error_code ec, tcp::resolver::results_type results) mutable {
            if (ec) return finish(fail(AppError::msg("connect failed: " + ec.message())));
            // Tries the resolved addresses in turn until one accepts, so the error reported is
            // that of the whole attempt.
            asio::async_connect(conn->stream(), results,
                                asio::bind_executor(conn->strand(), [conn, finish](boost::system::error_code ec2,
                                                                                   const tcp::endpoint&) mutable {
                                  if (ec2) return finish(fail(AppError::msg("connect failed: " + ec2.message())));
                                  boost::system::error_code ignored;
                                  // Sends small writes at once instead of gathering them. The
                                  // connection works without the option, so a failure is ignored.
                                  conn->stream().set_option(tcp::no_delay(true), ignored);
                                  finish(std::shared_ptr<RtmpConnection>(conn));
                                }));
          });
    });
    // The handle does not know which stage is pending, so it stops both the lookup and the
    // connect. The interrupted one ends in a "connect failed: " error through done.
    return std::make_unique<CancelByClose>([strand, conn, resolver] {
      asio::post(strand, [conn, resolver] {
        resolver->cancel();
        boost::system::error_code ignored;
        conn->stream().close(ignored);
      });
    });
  }

  std::unique_ptr<PendingConnect> secure(std::shared_ptr<RtmpConnection> tcp_conn, const std::string& host,
                                         const LogLine& log, ConnectDone done) override {
    // Only a connection from connect() above has a plain socket to take over; one that is already
    // secured is refused here too.
    auto* plain = dynamic_cast<TcpConnection*>(tcp_conn.get());
    if (plain == nullptr) {
      // On the early failures done runs before secure() returns, and the returned handle is null;
      // callers must cope with both.
      done(fail(AppError::msg("TLS handshake failed: not a TCP connection")));
      return nullptr;
    }
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx->native_handle());
    const TrustCount count = add_system_roots(store);
    const TrustBaseline& baseline = baseline_ ? *baseline_ : built_in_baseline();
    // The baseline's counts are kept out of the log line, which reports on the system's roots
    // alone.
    TrustCount ignored_count;
    add_pem(store, baseline.pem, ignored_count);
    // A warning needs both no system roots and an error: 0 roots with 1 error warns, 100 roots
    // with 2 errors is only information.
    log(fmt_trust_line(count, baseline.name), count.roots == 0 && count.errors > 0 ? "warn" : "info");

    if (!valid_tls_server_name(host)) {
      done(fail(AppError::msg("bad TLS hostname")));
      return nullptr;
    }
    ctx->set_verify_mode(asio::ssl::verify_peer);
    Strand strand = plain->strand();
    // Moves the socket out of tcp_conn, which is of no use for traffic afterwards. This happens on
    // the caller's thread, so no read or write may be pending on tcp_conn.
    auto tls = std::make_shared<TlsConnection>(strand, std::move(plain->stream()), *ctx);
    boost::system::error_code not_ip;
    // Parsed only to learn whether the host is an address; the result itself is not needed.
    asio::ip::make_address(host, not_ip);
    // SNI only for a name; an address is checked against the certificate's IP entries.
    if (not_ip) SSL_set_tlsext_host_name(tls->stream().native_handle(), host.c_str());
    // verify_peer checks the chain; this callback adds the check that the certificate was issued
    // for this host.
    tls->stream().set_verify_callback(asio::ssl::host_name_verification(host));
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto finish = [once, done = std::move(done)](Result<std::shared_ptr<RtmpConnection>> r) {
      if (!once->exchange(true)) done(std::move(r));
    };
    asio::post(strand, [tls, ctx, finish]() mutable {
      tls->stream().async_handshake(
          asio::ssl::stream_base::client,
          asio::bind_executor(tls->strand(), [tls, ctx, finish](boost::system::error_code ec) mutable {
            if (ec) return finish(fail(AppError::msg("TLS handshake failed: " + ec.message())));
            finish(std::shared_ptr<RtmpConnection>(std::make_shared<Holder>(tls, ctx)));
          }));
    });
    // Closing the socket makes a pending handshake fail, so done still gets its answer.
    return std::make_unique<CancelByClose>([tls] { tls->close(); });
  }

 private:
  // The TLS connection together with the context it was made from.
  class Holder final : public RtmpConnection {
   public:
    Holder(std::shared_ptr<TlsConnection> c, std::shared_ptr<asio::ssl::context> ctx)
        : c_(std::move(c)), ctx_(std::move(ctx)) {}
    void start_read(std::span<uint8_t> into, ReadDone done) override { c_->start_read(into, std::move(done)); }
    void start_write(std::shared_ptr<const std::vector<uint8_t>> b, WriteDone done) override {
      c_->start_write(std::move(b), std::move(done));
    }
    void close() override { c_->close(); }

   private:
    std::shared_ptr<TlsConnection> c_;
    std::shared_ptr<asio::ssl::context> ctx_;
  };

  static std::string fmt_trust_line(const TrustCount& c, const std::string& name) {
    return "RTMPS trust store: " + std::to_string(c.roots) + " OS roots + " + name + " baseline (" +
           std::to_string(c.errors) + " native errors)";
  }

  // Held by reference, so the runtime must outlive the connector.
  base::Runtime& rt_;
  std::optional<TrustBaseline> baseline_;
};

}  // namespace

// Accepts an IP address, or a DNS name of ASCII letters, digits, '-' and '_' in dot-separated
// labels; an international name must already be in its ASCII form.
bool valid_tls_server_name(std::string_view host) {
  boost::system::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  if (!ec) return true;
  // Drops just one final dot: "example.com." passes, while "example.com.." keeps a dot and fails
  // at the end on its empty last label.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  char prev = '.';
  for (char c : host) {
    if (c == '.') {
      // Rejects an empty label, as in "a..b" or a leading dot, and a label that ends in a hyphen,
      // as in "a-.b".
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
      // ++label comes last, so it counts only accepted characters: the 63rd in a label passes and
      // the 64th fails.
      if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
    }
    prev = c;
  }
  // No dot follows the last label, so its two end checks are made here.
  return label > 0 && prev != '-';
}

// Without a baseline, the built-in one is looked up at each secure() call.
std::shared_ptr<Connector> asio_connector(base::Runtime& rt, std::optional<TrustBaseline> baseline) {
  return std::make_shared<AsioConnector>(rt, std::move(baseline));
}

}  // namespace vantora::broadcast_rtmp
