/*
 * Offers blocking WebSocket client connections on top of Beast's asynchronous streams. BeastClient
 * checks the address and the headers, then builds a BeastConnection, which runs its own event loop
 * on its own thread. Callers' requests are posted to that thread and waited for, so the socket is
 * worked on there. One coroutine opens the connection and then stays on as its reader, putting
 * frames, errors and the end into a queue that callers poll with try_next or wait on with
 * wait_event. After a failure, a time-out or a close, `broken_` makes further sends return false
 * at once.
 */
#include "app/net/websocket.h"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

namespace vantora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Splits the address into what the connection needs: the host without brackets, the port as text
// for the resolver, and the request target. The scheme must be in lower case.
std::expected<WsUrl, std::string> parse_ws_url(std::string_view url) {
  WsUrl u;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    u.tls = false;
    rest = url.substr(5);
  } else {
    return std::unexpected("not a ws:// or wss:// address");
  }
  const size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (u.target.empty() || u.target[0] != '/') u.target.insert(u.target.begin(), '/');
  if (authority.find('@') != std::string_view::npos) return std::unexpected("the address carries a user name");
  // Brackets hide the colons of an IPv6 host: "[::1]:9000" gives "::1" and "9000".
  std::string_view host = authority, port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("the address has a broken host");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(":")) port = after.substr(1);
    else if (!after.empty()) return std::unexpected("the address has a broken host");
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected("the address has no host");
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 32 || c == '/' || c == '\\') return std::unexpected("the address has a broken host");
  if (port.empty()) port = u.tls ? "443" : "80";
  for (char c : port)
    if (c < '0' || c > '9') return std::unexpected("the address has a broken port");
  // The length test runs first and the digits are already checked, so stoi can neither overflow
  // nor throw.
  if (port.size() > 5 || std::stoi(std::string(port)) > 65535 || std::stoi(std::string(port)) == 0)
    return std::unexpected("the address has a broken port");
  // The target goes into the HTTP request line, where a space or line break would end it early.
  for (char c : u.target)
    if (static_cast<unsigned char>(c) <= 32 || c == 127) return std::unexpected("the address has a broken path");
  u.host = std::string(host);
  u.port = std::string(port);
  return u;
}

// Used for error texts, so that whatever the query carries does not end up in messages.
std::string url_without_query(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

// A line break in a value would start a new header line. connect() applies the same test to header
// names.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Reaches the TCP stream under the WebSocket layer and, if present, the TLS layer, so connecting,
// socket options and closing are the same code for both kinds.
template <class S>
beast::tcp_stream& lowest(S& ws) {
  return beast::get_lowest_layer(ws);
}

// Public calls come from outside the loop thread, except that close and set_no_delay also work on
// it. The queue is shared under `m_`, and `broken_` is atomic; the stream itself is touched on the
// loop thread once that runs.
class BeastConnection final : public WsConnection {
 public:
  // The constructor always picks one of the two streams, so the empty alternative is never met
  // here. The callback's result is passed through, which lets a coroutine lambda hand its
  // awaitable to the caller's co_await.
  template <class F>
  decltype(auto) visit_ws(F&& f) {
    if (auto* t = std::get_if<TlsStream>(&stream_)) return f(*t);
    return f(std::get<PlainStream>(stream_));
  }

  BeastConnection(const WsUrl& url, const WsTlsOptions& options)
      : url_(url), max_message_(options.max_message_bytes), work_(asio::make_work_guard(ioc_)),
        ssl_(asio::ssl::context::tls_client) {
    if (url.tls) {
      // A given certificate authority replaces the system's store instead of adding to it.
      if (options.trusted_ca_pem) {
        boost::system::error_code ec;
        ssl_.add_certificate_authority(asio::buffer(*options.trusted_ca_pem), ec);
      } else {
        ssl_.set_default_verify_paths();
      }
      ssl_.set_verify_mode(asio::ssl::verify_peer);
      stream_.emplace<TlsStream>(ioc_, ssl_);
    } else {
      stream_.emplace<PlainStream>(ioc_);
    }
    // Started last, since the loop may touch the members set up above. The work guard keeps run()
    // from returning while nothing is queued yet.
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~BeastConnection() override {
    // The order matters. close() waits for a posted handler, which needs the loop still running;
    // dropping the guard then lets run() finish once the cancelled operations are done, and the
    // join keeps the members alive until then.
    close();
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // Resolves, connects, shakes hands (TLS, then WebSocket) and starts the
  // reader; bounded by `limit_ms` when given.
  std::optional<WsConnectError> open(const WsRequest& req) {
    // Shared with the coroutine, which fulfils it once, with an error or with nothing on success.
    auto done = std::make_shared<std::promise<std::optional<WsConnectError>>>();
    auto result = done->get_future();
    asio::co_spawn(ioc_, open_coro(req, done), asio::detached);
    if (req.open_limit_ms) {
      if (result.wait_for(std::chrono::milliseconds(*req.open_limit_ms)) != std::future_status::ready) {
        // Closing makes the pending step fail, and the wait lets the coroutine report before this
        // returns. The time-out is the answer even if the connection succeeded in that moment.
        close();
        result.wait();
        return WsConnectError{"the connection did not open in time", std::nullopt};
      }
    }
    return result.get();
  }

  // Blocks until the frame is written, so it must not be called on the loop thread, which has to
  // do the writing. Beast allows one write at a time; waiting here ensures that for a single
  // sending thread, but several threads must take turns.
  bool send(WsFrame::Kind kind, std::string_view data, std::optional<int64_t> limit_ms) override {
    if (broken_.load()) return false;
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    // A copy, because after a time-out this call returns while the write may still be using the
    // bytes. `finish` holds on to it until the operation completes.
    auto payload = std::make_shared<std::string>(data);
    asio::post(ioc_, [this, kind, payload, done] {
      visit_ws(
          [&](auto& ws) {
            auto finish = [this, done, payload](const boost::system::error_code& ec, auto&&...) {
              if (ec) broken_.store(true);
              done->set_value(!ec);
            };
            using asio::buffer;
            // Control frames carry at most 125 bytes. A close frame spends two of them on its
            // code, which leaves 123 for the reason.
            switch (kind) {
              case WsFrame::Kind::Text:
              case WsFrame::Kind::Binary:
                ws.binary(kind == WsFrame::Kind::Binary);
                ws.async_write(buffer(*payload), finish);
                break;
              case WsFrame::Kind::Ping: ws.async_ping(websocket::ping_data(payload->substr(0, 125).c_str()), finish); break;
              case WsFrame::Kind::Pong: ws.async_pong(websocket::ping_data(payload->substr(0, 125).c_str()), finish); break;
              case WsFrame::Kind::Close:
                ws.async_close(websocket::close_reason(websocket::close_code::normal, payload->substr(0, 123)), finish);
                break;
            }
          });
    });
    // A frame may be half sent by now and cannot be taken back, so the whole connection is given
    // up. A negative limit counts as zero; no limit waits as long as the write takes.
    if (limit_ms && result.wait_for(std::chrono::milliseconds(std::max<int64_t>(*limit_ms, 0))) != std::future_status::ready) {
      broken_.store(true);
      close();
      return false;
    }
    return result.get();
  }

  std::optional<WsEvent> try_next() override {
    std::lock_guard l(m_);
    if (events_.empty()) return std::nullopt;
    WsEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

  // Returns at once if something is already queued. The event stays in the queue, so the caller
  // learns from try_next whether one came or the time ran out.
  void wait_event(int64_t ms) override {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::milliseconds(std::max<int64_t>(ms, 0)), [&] { return !events_.empty(); });
  }

  std::optional<std::string> set_no_delay() override {
    // A local promise is enough here, because this call does not return before `apply` has used
    // it.
    std::promise<std::optional<std::string>> done;
    auto result = done.get_future();
    auto apply = [this, &done] {
      visit_ws([&](auto& ws) {
        boost::system::error_code ec;
        lowest(ws).socket().set_option(tcp::no_delay(true), ec);
        done.set_value(ec ? std::optional<std::string>(describe(ec)) : std::nullopt);
      });
    };
    // On the loop thread a posted handler could never run while this call waits for it, so the
    // work is done directly.
    if (thread_.get_id() == std::this_thread::get_id()) apply();
    else asio::post(ioc_, apply);
    return result.get();
  }

  // May be called repeatedly; the destructor does so again. `broken_` is set first so that new
  // sends are refused while the close is still queued.
  void close() override {
    broken_.store(true);
    std::promise<void> closed;
    auto f = closed.get_future();
    if (thread_.get_id() == std::this_thread::get_id()) {
      close_socket();
      return;
    }
    asio::post(ioc_, [this, &closed] {
      close_socket();
      closed.set_value();
    });
    f.wait();
  }

 private:
  // Runs on the loop thread. Errors are ignored because the socket may never have opened or may
  // already be closed. Pending operations end with an error, which is how the reader stops; no
  // WebSocket close frame is sent.
  void close_socket() {
    visit_ws([](auto& ws) {
      boost::system::error_code ec;
      lowest(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      lowest(ws).socket().close(ec);
    });
    resolver_.cancel();
  }

  void push(WsEvent e) {
    {
      std::lock_guard l(m_);
      events_.push_back(std::move(e));
    }
    // Notifying after the lock is released spares the woken thread from waiting for the mutex
    // again.
    cv_.notify_all();
  }

  static std::string describe(const boost::system::error_code& ec) { return ec.message(); }

  // Takes the request by value, since a coroutine must not depend on the caller's object across
  // suspensions. Each path fulfils `done` exactly once; a second set_value would throw.
  asio::awaitable<void> open_coro(WsRequest req, std::shared_ptr<std::promise<std::optional<WsConnectError>>> done) {
    boost::system::error_code ec;
    auto fail = [&](std::string what, std::optional<int> status = std::nullopt) {
      done->set_value(WsConnectError{std::move(what), status});
    };
    // redirect_error puts failures into `ec` instead of throwing, so each step can report its own
    // text.
    auto endpoints = co_await resolver_.async_resolve(url_.host, url_.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      fail("could not resolve " + url_.host + ": " + describe(ec));
      co_return;
    }
    // The port is left out when it is the scheme's default, as usual in a Host header.
    const std::string host_header =
        (url_.port == (url_.tls ? "443" : "80")) ? url_.host : url_.host + ":" + url_.port;
    // co_return inside the lambda leaves the lambda alone, so its error is carried out here. The
    // lambda must outlive its suspended coroutine, which it does as a temporary of the co_await
    // expression.
    std::optional<WsConnectError> error;
    co_await visit_ws(
        [&](auto& ws) -> asio::awaitable<void> {
          co_await lowest(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) {
            error = WsConnectError{"could not connect to " + url_.host + ": " + describe(ec), std::nullopt};
            co_return;
          }
          if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsStream>) {
            auto& tls = ws.next_layer();
            // The server name must be set before the handshake, because it is sent in the first
            // message and lets the server choose its certificate.
            if (!SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str())) {
              error = WsConnectError{"could not set the TLS server name", std::nullopt};
              co_return;
            }
            // Peer verification alone checks the certificate chain; this also requires the
            // certificate to be issued for this host.
            tls.set_verify_callback(asio::ssl::host_name_verification(url_.host));
            co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
              error = WsConnectError{"TLS handshake with " + url_.host + " failed: " + describe(ec), std::nullopt};
              co_return;
            }
          }
          // A larger message makes the read fail, and the reader reports that as an error event.
          ws.read_message_max(max_message_);
          ws.set_option(websocket::stream_base::decorator([headers = req.headers](websocket::request_type& r) {
            for (const auto& [k, v] : headers) r.set(k, v);
          }));
          // Beast calls this while a read is in progress and answers pings itself; the queue just
          // lets callers see them. Close frames are skipped because read_loop reports them with
          // their code.
          ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::close) return;
            WsEvent e;
            e.frame.kind = kind == websocket::frame_type::ping ? WsFrame::Kind::Ping : WsFrame::Kind::Pong;
            e.frame.data = std::string(payload);
            push(std::move(e));
          });
          // Beast fills this in even when the server declines the upgrade, so an answer such as
          // 403 reaches the caller as a status.
          websocket::response_type res;
          co_await ws.async_handshake(res, host_header, url_.target, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) {
            std::optional<int> status;
            if (res.result_int() != 0) status = static_cast<int>(res.result_int());
            error = WsConnectError{status ? "the server answered HTTP " + std::to_string(*status)
                                          : "WebSocket handshake failed: " + describe(ec),
                                   status};
            co_return;
          }
        });
    if (error) {
      done->set_value(std::move(*error));
      co_return;
    }
    // This releases open(); the coroutine then lives on as the reader.
    done->set_value(std::nullopt);
    co_await read_loop();
  }

  // The one reader: every frame, error and end goes into the event queue.
  asio::awaitable<void> read_loop() {
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      bool text = false;
      websocket::close_reason reason;
      co_await visit_ws([&](auto& ws) -> asio::awaitable<void> {
        // Completes once a whole message has arrived, so fragments never show up as separate
        // events.
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        text = ws.got_text();
        reason = ws.reason();
      });
      WsEvent e;
      if (!ec) {
        e.frame.kind = text ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
        e.frame.data = beast::buffers_to_string(buffer.data());
        // Without this the next message would be appended to this one.
        buffer.consume(buffer.size());
        push(std::move(e));
        continue;
      }
      if (ec == websocket::error::closed) {
        e.frame.kind = WsFrame::Kind::Close;
        // 1005 is the protocol's number for a close frame that carried no code.
        e.frame.close_code = reason.code == websocket::close_code::none ? 1005 : static_cast<uint16_t>(reason.code);
        e.frame.close_reason = std::string(reason.reason.c_str());
      } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == beast::http::error::end_of_stream) {
        e.kind = WsEvent::Kind::End;
      } else {
        e.kind = WsEvent::Kind::Error;
        e.error = describe(ec);
      }
      // Set before the event is queued, so whoever sees an end or an error also finds sends
      // refused. A close frame leaves the flag as it was.
      broken_.store(e.kind != WsEvent::Kind::Frame || broken_.load());
      push(std::move(e));
      // The loop itself keeps running under the work guard, so a later close() still gets its
      // handler run.
      co_return;
    }
  }

  WsUrl url_;
  size_t max_message_;
  asio::io_context ioc_;
  // Built from ioc_, so it must be declared after it. The streams and the resolver depend on the
  // members above them in the same way.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ssl::context ssl_;
  tcp::resolver resolver_{ioc_};
  std::variant<std::monostate, PlainStream, TlsStream> stream_;
  std::thread thread_;
  // Once true it is never cleared; a new connection is needed.
  std::atomic<bool> broken_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<WsEvent> events_;
};

class BeastClient final : public WsClient {
 public:
  explicit BeastClient(WsTlsOptions options) : options_(std::move(options)) {}
  std::expected<std::unique_ptr<WsConnection>, WsConnectError> connect(const WsRequest& request) override {
    auto url = parse_ws_url(request.url);
    // The query is left out of the error text.
    if (!url) return std::unexpected(WsConnectError{url.error() + ": " + url_without_query(request.url), std::nullopt});
    for (const auto& [k, v] : request.headers)
      if (!valid_header_value(v) || !valid_header_value(k))
        return std::unexpected(WsConnectError{"a request header is not valid", std::nullopt});
    // Each connection gets its own loop and thread. If opening fails, leaving this function
    // destroys it, which closes the socket and joins the thread.
    auto c = std::make_unique<BeastConnection>(*url, options_);
    if (auto error = c->open(request)) return std::unexpected(std::move(*error));
    return c;
  }

 private:
  WsTlsOptions options_;
};

}  // namespace

std::shared_ptr<WsClient> beast_ws_client(WsTlsOptions options) { return std::make_shared<BeastClient>(std::move(options)); }

}  // namespace vantora::net
