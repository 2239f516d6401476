#pragma once
// For tests only: the phone's camera app on a loopback port, a plain
// WebSocket server whose script the test writes (read the first message,
// answer it, send pictures, pings, state texts, close or hang).
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/base/channel.h"

namespace vantora::phone::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class FakePhone {
 public:
  using Ws = websocket::stream<tcp::socket>;
  using Script = std::function<void(FakePhone&)>;

  explicit FakePhone(Script script) : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      ws_.emplace(std::move(s));
      ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) pongs.send(std::string(payload));
      });
      ws_->accept(ec);
      if (ec) return;
      script_(*this);
    });
  }
  ~FakePhone() {
    stopping_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    {
      tcp::socket poke(ioc_);
      poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    }
    if (ws_) beast::get_lowest_layer(*ws_).shutdown(tcp::socket::shutdown_both, ec);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  // The next text or binary message; nothing once the desktop closed.
  std::optional<std::string> read() {
    beast::flat_buffer b;
    boost::system::error_code ec;
    ws_->read(b, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(b.data());
  }
  void text(const std::string& t) {
    ws_->text(true);
    boost::system::error_code ec;
    ws_->write(asio::buffer(t), ec);
  }
  void binary(const std::string& b) {
    ws_->binary(true);
    boost::system::error_code ec;
    ws_->write(asio::buffer(b), ec);
  }
  void ping(const std::string& payload) {
    boost::system::error_code ec;
    ws_->ping(websocket::ping_data(payload.c_str()), ec);
  }
  // Sends without waiting for the desktop's acknowledgements (as an app
  // that streams would).
  void no_delay() {
    boost::system::error_code ec;
    beast::get_lowest_layer(*ws_).set_option(tcp::no_delay(true), ec);
  }
  void close() {
    boost::system::error_code ec;
    ws_->close(websocket::close_code::normal, ec);
  }
  // Reads until the desktop goes, handing every message to `seen`.
  void drain() {
    while (auto m = read()) seen.send(*m);
  }

  base::Channel<std::string> seen;   // messages after the script's own reads
  base::Channel<std::string> pongs;  // pong payloads (seen during reads)

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  Script script_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::optional<Ws> ws_;
  std::thread thread_;
};

}  // namespace vantora::phone::testing
