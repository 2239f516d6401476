/*
 * Talks to the local usbmux service to find iPhones on the cable and to offer one phone's camera
 * port as a TCP port on loopback. A request is a list of keys and values, sent as an XML property
 * list behind a binary header, and the reply comes back as a property list tree that PlistReply
 * owns. Listing uses one connection and closes it; a relay lists first to turn the serial into a
 * device id, then opens a second connection that becomes the tunnel once Connect succeeds. The
 * socket work runs as asio coroutines, which run_usbmux turns into tasks of the runtime. The
 * endpoints are shared behind a mutex, and each operation works on its own copy.
 */
#include "app/phone/usbmux.h"

#include <plist/plist.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "app/base/ascii.h"
#include "app/base/mutex.h"
#include "app/base/runtime_asio.h"
#include "app/phone/async_deadline.h"
#include "app/shell/text.h"

namespace vantora::phone {

namespace asio = boost::asio;
using asio::awaitable;
using GenericSocket = asio::generic::stream_protocol::socket;
using asio::ip::tcp;

namespace {

// The service where USBMUXD_SOCKET_ADDRESS says (a relayed or private
// service), else where Debian's daemon listens.
UsbmuxEndpoints starting_endpoints() {
  const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
  // An address that cannot be understood is treated like an unset one, and the defaults apply.
  if (address)
    if (auto named = usbmux_endpoints_from_address(address)) return *named;
  return {};
}

// The environment is read once, at the first use. A later change of the variable has no effect,
// and usbmux_configure is the way to change the endpoints.
base::Mutex<UsbmuxEndpoints>& endpoints_value() {
  static base::Mutex<UsbmuxEndpoints> value{"usbmux endpoints", starting_endpoints()};
  return value;
}

// Writes the low byte first whatever the computer's own byte order: 300 goes out as 2C 01 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Works on unsigned bytes that are widened before the shift. A signed char from 80 hex upwards
// would spread its sign, and shifting such a byte by 24 as an int would run into the sign bit.
uint32_t get_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Covers what matters between tags. Quotes stay as they are, because the values never go into
// attributes. It works character by character on the input, so the ampersand of an inserted entity
// is not escaped again.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The integer of a node from 0 to 2^64 - 1; nothing for other types and for
// negative values. libplist keeps both in one 64-bit field, and only its XML
// writer tells a negative value from a large one.
std::optional<uint64_t> unsigned_of(plist_t node) {
  // Null is accepted because callers pass on lookups in a dictionary without checking them first.
  if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
  uint64_t v = 0;
  plist_get_uint_val(node, &v);
  // Up to INT64_MAX the two readings agree and the value is taken directly. Above it the sign has
  // to be found out: -1 is held as 2^64 - 1 and is written as "<integer>-1", while a true 2^64 - 1
  // has no minus sign.
  if (v > static_cast<uint64_t>(INT64_MAX)) {
    char* xml = nullptr;
    uint32_t len = 0;
    plist_t copy = plist_copy(node);
    plist_to_xml(copy, &xml, &len);
    plist_free(copy);
    std::string text = xml ? std::string(xml, len) : std::string();
    free(xml);
    if (text.find("<integer>-") != std::string::npos) return std::nullopt;
  }
  return v;
}

std::optional<std::string> string_of(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* s = nullptr;
  // libplist hands out an allocated copy, which has to be freed here once it is in the
  // std::string.
  plist_get_string_val(node, &s);
  std::string out = s ? s : "";
  free(s);
  return out;
}

// Gives null for a missing key and also when the parent is null or no dictionary, so lookups can
// be chained without checks in between. The item still belongs to the dictionary and must not be
// freed.
plist_t dict_item(plist_t dict, const char* key) {
  if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  return plist_dict_get_item(dict, key);
}

bool is_dict(plist_t node) { return node != nullptr && plist_get_node_type(node) == PLIST_DICT; }

// The array is part of the reply's tree and may be used only while that reply lives.
plist_t device_array(const PlistReply& reply) {
  plist_t list = dict_item(static_cast<plist_t>(reply.root()), "DeviceList");
  return list != nullptr && plist_get_node_type(list) == PLIST_ARRAY ? list : nullptr;
}

std::string io_text(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return "early eof";
  return ec.message();
}

// ---------------------------------------------------------------------------
// Connections to the service.

struct Opened {
  std::shared_ptr<GenericSocket> socket;
};

// Closing the socket is how the time limit works: the pending connect then completes with an error
// and the coroutine goes on. The callback holds its own shared_ptr, so the socket exists whenever
// it fires.
awaitable<bool> connect_within(base::Runtime& rt, std::shared_ptr<GenericSocket> socket,
                               asio::generic::stream_protocol::endpoint endpoint, int64_t limit_ms) {
  boost::system::error_code ec;
  // The executor first: a capturing lambda must not sit in a co_await expression.
  auto ex = co_await asio::this_coro::executor;
  AsyncDeadline deadline(rt, ex, limit_ms, [socket] {
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  co_await socket->async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  // The limit can strike just as the connect succeeds. The error code is clear then, but the
  // socket is already closed, so all three conditions are needed.
  co_return !ec && !deadline.expired() && socket->is_open();
}

// Tries the socket paths in order and then the TCP address, each with the full connect limit, so
// the longest wait grows with the number of places. The endpoints are taken by value because the
// coroutine needs them after its caller has moved on.
awaitable<UsbmuxResult<Opened>> usbmux_open(base::Runtime& rt, UsbmuxEndpoints where) {
  auto ex = co_await asio::this_coro::executor;
  for (const std::string& path : where.unix_paths) {
    auto socket = std::make_shared<GenericSocket>(ex);
    asio::generic::stream_protocol::endpoint ep{asio::local::stream_protocol::endpoint(path)};
    auto attempt = connect_within(rt, socket, ep, where.connect_limit_ms);
    if (co_await std::move(attempt)) co_return Opened{socket};
  }
  boost::system::error_code ec;
  // Takes numeric addresses and looks up no names. The empty host that a "UNIX:" address leaves
  // behind fails here, and this is what keeps TCP out of that case.
  auto address = asio::ip::make_address(where.tcp_host, ec);
  if (!ec) {
    auto socket = std::make_shared<GenericSocket>(ex);
    asio::generic::stream_protocol::endpoint ep{tcp::endpoint(address, where.tcp_port)};
    auto attempt = connect_within(rt, socket, ep, where.connect_limit_ms);
    if (co_await std::move(attempt)) {
      // Small requests go out at once.
      boost::system::error_code ignored;
      socket->set_option(tcp::no_delay(true), ignored);
      co_return Opened{socket};
    }
  }
  co_return std::unexpected(UsbmuxError{UsbmuxError::Kind::ServiceNotRunning, {}});
}

awaitable<std::expected<PlistReply, std::string>> usbmux_exchange(base::Runtime& rt,
                                                                  std::shared_ptr<GenericSocket> socket,
                                                                  UsbmuxRequest request, int64_t limit_ms) {
  // The executor first: a capturing lambda must not sit in a co_await expression.
  auto ex = co_await asio::this_coro::executor;
  // One limit covers the sending and both reads together. When it passes, the socket is closed and
  // whichever step is waiting ends with an error.
  AsyncDeadline deadline(rt, ex, limit_ms, [socket] {
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  // After the time limit the error code only tells of the closed socket, so the text names the
  // missing answer instead.
  auto failed = [&](const boost::system::error_code& ec) -> std::string {
    return deadline.expired() ? "no answer" : io_text(ec);
  };
  boost::system::error_code ec;
  // Kept in a local for the whole exchange, since the write refers to these bytes and does not
  // copy them. The tag can be fixed because a connection carries a single request here.
  const std::string packet = encode_usbmux_packet(request, 1);
  co_await asio::async_write(*socket, asio::buffer(packet), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(failed(ec));
  unsigned char header[USBMUX_HEADER_BYTES];
  co_await asio::async_read(*socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(failed(ec));
  // The length counts the header too. It is checked before it is used: a smaller value would wrap
  // around in the subtraction below, and a huge one would make the program allocate whatever the
  // other side names.
  const uint32_t length = get_u32(header);
  if (length < USBMUX_HEADER_BYTES || length > USBMUX_LARGEST_REPLY)
    co_return std::unexpected("reply of " + std::to_string(length) + " bytes");
  std::string payload(length - USBMUX_HEADER_BYTES, '\0');
  // A reply that is a header and nothing more goes on to the parser, which reports it as an empty
  // property list.
  if (!payload.empty()) {
    co_await asio::async_read(*socket, asio::buffer(payload), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(failed(ec));
  }
  // The limit may pass just after the last byte has arrived. The socket is closed then, and the
  // relay, which goes on using it, must not take this for a success.
  if (deadline.expired()) co_return std::unexpected(std::string("no answer"));
  co_return parse_usbmux_reply(payload);
}

void close_socket(const std::shared_ptr<GenericSocket>& socket) {
  boost::system::error_code ignored;
  socket->close(ignored);
}

awaitable<UsbmuxResult<UsbListing>> list_devices_on(base::Runtime& rt, UsbmuxEndpoints where) {
  auto open = usbmux_open(rt, where);
  auto opened = co_await std::move(open);
  if (!opened) co_return std::unexpected(opened.error());
  auto exchange = usbmux_exchange(rt, opened->socket, usbmux_request("ListDevices"), where.exchange_limit_ms);
  auto reply = co_await std::move(exchange);
  // Closed before the reply is looked at, so every way out below leaves no connection open. The
  // reply holds its own data and does not need the socket.
  close_socket(opened->socket);
  if (!reply) co_return std::unexpected(UsbmuxError::other(reply.error()));
  auto devices = parse_device_list(*reply);
  if (!devices) co_return std::unexpected(UsbmuxError::other(devices.error()));
  // Both parts come from the same reply: the devices are those on the cable, the types cover every
  // entry, including the ones that parse_device_list passes over.
  co_return UsbListing{std::move(*devices), device_connection_types(*reply)};
}

// ---------------------------------------------------------------------------
// The relay.

template <class From, class To>
awaitable<void> copy_one_way(From& from, To& to, std::shared_ptr<bool> failed, std::function<void()> close_both) {
  // Each direction has its own buffer, which lives in the coroutine's frame across the waits.
  std::array<char, RELAY_BUFFER_BYTES> buffer;
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await from.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    // The end of the data closes one direction only. Passing it on as a shutdown of the sending
    // side lets the other end see it, while the answer still on its way back is copied to its end.
    if (ec == asio::error::eof) {
      boost::system::error_code ignored;
      to.shutdown(asio::socket_base::shutdown_send, ignored);
      co_return;
    }
    if (ec) break;
    // All n bytes are written before the next read, so the order is kept and a slow receiver slows
    // the sender down.
    co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  // An error in one direction ends both.
  *failed = true;
  // Closing both sockets also wakes the other direction out of its read, so that the relay's wait
  // for the two can end.
  close_both();
}

}  // namespace

// Shared by the RelayStop that the caller holds and the relay's coroutine, which may run on
// different threads, so both fields are used under the mutex.
struct RelayStop::State {
  std::mutex m;
  bool stopped = false;
  std::function<void()> on_stop;  // set while the relay waits for its connection
};

RelayStop& RelayStop::operator=(RelayStop&& o) noexcept {
  if (this != &o) {
    // The relay held so far is stopped before the new one is taken over; otherwise nobody could
    // end its wait any more.
    stop();
    state_ = std::move(o.state_);
  }
  return *this;
}

// Ends a relay that is still waiting for its connection. Once a connection has been accepted,
// on_stop is empty and copying goes on until the connection itself ends. A second call finds no
// state and does nothing.
void RelayStop::stop() {
  if (!state_) return;
  std::function<void()> fire;
  {
    std::lock_guard g(state_->m);
    state_->stopped = true;
    fire = std::move(state_->on_stop);
    state_->on_stop = nullptr;
  }
  state_.reset();
  // Called after the lock is released, so the callback is free to do work that needs the same
  // mutex.
  if (fire) fire();
}

namespace {

// Accepts a single local connection and copies between it and the tunnel until both directions
// have ended. It owns the tunnel from the start, so each way out has to close it.
awaitable<void> relay_usbmux_connection(base::Runtime& rt, std::shared_ptr<tcp::acceptor> listener,
                                        std::shared_ptr<GenericSocket> tunnel,
                                        std::shared_ptr<RelayStop::State> stop, int64_t wait_ms) {
  auto ex = co_await asio::this_coro::executor;
  auto end_wait = [listener] {
    boost::system::error_code ignored;
    listener->close(ignored);
  };
  {
    std::lock_guard g(stop->m);
    // The stop can come before this coroutine has run at all. No callback was set then, so the
    // flag is the only trace of it.
    if (stop->stopped) {
      end_wait();
      close_socket(tunnel);
      co_return;
    }
    // stop() may be called from another thread, and the acceptor must not be closed there while an
    // accept is pending on it, so the closing is posted to the executor it works on.
    stop->on_stop = [ex, end_wait] { asio::post(ex, end_wait); };
  }
  tcp::socket local(ex);
  boost::system::error_code ec;
  {
    // The inner block confines the limit to the wait for a connection. When it passes, the
    // listener is closed and the accept ends with an error.
    AsyncDeadline deadline(rt, ex, wait_ms, end_wait);
    co_await listener->async_accept(local, asio::redirect_error(asio::use_awaitable, ec));
  }
  bool stopped;
  {
    std::lock_guard g(stop->m);
    stop->on_stop = nullptr;
    // Read under the same lock that takes the callback away. A stop that came after the accept but
    // before this point has fired too late to cancel it, and the flag still makes the connection
    // be dropped.
    stopped = stop->stopped;
  }
  // Later connection attempts are refused.
  end_wait();
  if (stopped || ec) {
    close_socket(tunnel);
    co_return;
  }
  boost::system::error_code ignored;
  local.set_option(tcp::no_delay(true), ignored);
  auto failed = std::make_shared<bool>(false);
  // The local socket is captured by reference. That holds because it lives in this frame, which
  // waits for both directions before it ends.
  auto close_both = [&local, tunnel] {
    boost::system::error_code e;
    local.close(e);
    tunnel->close(e);
  };
  using namespace asio::experimental::awaitable_operators;
  auto up = copy_one_way(local, *tunnel, failed, close_both);
  auto down = copy_one_way(*tunnel, local, failed, close_both);
  // Waits for both directions. They report errors through error codes and do not throw, so the end
  // of one does not cancel the other, and a half-closed connection can finish.
  co_await (std::move(up) && std::move(down));
  // After an orderly end in both directions the sockets are shut down but still open. After an
  // error they are closed already, and closing them again does no harm.
  close_both();
}

// The caller knows the phone by its serial while Connect wants the service's device id, so the
// devices are listed first. Each failure after the second connection is opened closes that socket
// before it returns.
awaitable<UsbmuxResult<UsbRelay>> relay_set_up(base::Runtime& rt, std::string serial, UsbmuxEndpoints where) {
  auto list = list_devices_on(rt, where);
  auto listing = co_await std::move(list);
  if (!listing) co_return std::unexpected(listing.error());
  auto device = std::find_if(listing->devices.begin(), listing->devices.end(),
                             [&](const UsbPhoneDevice& d) { return d.serial == serial; });
  if (device == listing->devices.end()) co_return std::unexpected(UsbmuxError{UsbmuxError::Kind::NotOnCable, {}});

  auto open = usbmux_open(rt, where);
  auto opened = co_await std::move(open);
  if (!opened) co_return std::unexpected(opened.error());
  auto exchange =
      usbmux_exchange(rt, opened->socket, usbmux_connect(device->device_id, PHONE_CAMERA_PORT), where.exchange_limit_ms);
  auto reply = co_await std::move(exchange);
  if (!reply) {
    close_socket(opened->socket);
    co_return std::unexpected(UsbmuxError::other(reply.error()));
  }
  // The phone's refusal keeps its kind, such as NoAnswer, so the caller can show a fitting
  // message, whereas a failed exchange becomes Other.
  if (auto ok = parse_connect_result(*reply); !ok) {
    close_socket(opened->socket);
    co_return std::unexpected(ok.error());
  }
  // From here the connection is a plain byte stream to the phone's port.
  boost::system::error_code ignored;
  // On a Unix socket this option cannot be set, and the error is ignored there.
  opened->socket->set_option(tcp::no_delay(true), ignored);

  auto ex = co_await asio::this_coro::executor;
  auto listener = std::make_shared<tcp::acceptor>(ex);
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port, and the loopback address keeps the relay out of
  // reach of other computers.
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  // The error code is carried through the steps: each one runs only if those before it succeeded,
  // so the first error is the one reported below.
  listener->open(at.protocol(), ec);
  if (!ec) listener->bind(at, ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  uint16_t port = 0;
  if (!ec) port = listener->local_endpoint(ec).port();
  if (ec) {
    close_socket(opened->socket);
    co_return std::unexpected(UsbmuxError::other(ec.message()));
  }
  auto stop = std::make_shared<RelayStop::State>();
  // Detached: the relay ends with its connections, its time limit or the stop.
  (void)base::spawn_asio(rt, relay_usbmux_connection(rt, listener, opened->socket, stop, where.relay_wait_ms));
  // The listener is already open, so the caller can connect to this port at once. The system
  // queues the connection until the coroutine accepts it.
  co_return UsbRelay{RelayStop(stop), port};
}

// Aborts a task that its awaiter abandoned, so what it opened is closed.
struct AbortWhenAbandoned {
  base::AbortHandle handle;
  ~AbortWhenAbandoned() {
    // A task that has run to its end is left alone, so in the normal case the guard does nothing.
    if (!handle.is_finished()) handle.abort();
  }
};

template <class T>
base::Task<UsbmuxResult<T>> run_usbmux(base::Runtime& rt, awaitable<UsbmuxResult<T>> work) {
  auto h = base::spawn_asio(rt, std::move(work));
  // Lives in the coroutine's frame across the wait below. If the frame is destroyed while it is
  // suspended there, the destructor runs and the socket work is aborted.
  AbortWhenAbandoned guard{h.abort_handle()};
  auto r = co_await std::move(h);
  // There are two layers of result: the outer one says whether the task itself completed, the
  // inner one what the service answered. A failed task becomes an Other error.
  if (!r) co_return std::unexpected(UsbmuxError::other(r.error().message()));
  co_return std::move(*r);
}

}  // namespace

std::string UsbmuxError::message() const {
  switch (kind) {
    case Kind::ServiceNotRunning: return "Apple's USB service is not running on this computer";
    case Kind::NotOnCable: return "the iPhone is not on the cable";
    case Kind::NoAnswer: return "the iPhone did not answer: is Vantora Camera open?";
    // Leaves the switch for the general text below, the one message that uses the text field.
    case Kind::Other: break;
  }
  return "usbmux: " + text;
}

void usbmux_configure(UsbmuxEndpoints endpoints) {
  // Takes effect for operations started later. Those under way keep the copy they began with.
  if (auto g = endpoints_value().lock()) **g = std::move(endpoints);
}

UsbmuxEndpoints usbmux_endpoints() {
  if (auto g = endpoints_value().lock()) return **g;
  return {};
}

// Understands "UNIX:/path" in any case and "host:port". Nothing is returned for other forms, among
// them a bare "UNIX:": it is too short for the first branch, and in the second its port is empty.
std::optional<UsbmuxEndpoints> usbmux_endpoints_from_address(std::string_view address) {
  address = trim_unicode(address);
  UsbmuxEndpoints e;
  if (address.size() > 5 && base::equal_ignoring_ascii_case(address.substr(0, 5), "UNIX:")) {
    e.unix_paths = {std::string(address.substr(5))};
    e.tcp_host.clear();  // that socket only
    return e;
  }
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:5000"
  // gives the host "::1", without its brackets, and port 5000.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view port = address.substr(colon + 1);
  uint32_t n = 0;
  // With at most five digits the number stays at or below 99999, so it cannot overflow while it is
  // added up. The range of a port is checked afterwards.
  if (port.empty() || port.size() > 5) return std::nullopt;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n == 0 || n > 65535) return std::nullopt;
  // The default socket path is removed, as it would otherwise be tried before the address that was
  // asked for.
  e.unix_paths.clear();
  std::string_view host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  e.tcp_host = std::string(host);
  e.tcp_port = static_cast<uint16_t>(n);
  return e;
}

// The prefix is compared without regard to case, but the serial keeps its own, since it is later
// compared exactly. " USB: abc " gives "abc", and the prefix alone gives nothing.
std::optional<std::string> serial_after_prefix(std::string_view address, std::string_view prefix) {
  std::string_view a = trim_unicode(address);
  if (a.size() < prefix.size() || !base::equal_ignoring_ascii_case(a.substr(0, prefix.size()), prefix))
    return std::nullopt;
  std::string_view serial = trim_unicode(a.substr(prefix.size()));
  if (serial.empty()) return std::nullopt;
  return std::string(serial);
}

std::optional<std::string> usb_device_of_address(std::string_view address) { return serial_after_prefix(address, "usb:"); }

// The entries stay in this order up to the XML, as the request is a list and not a map.
UsbmuxRequest usbmux_request(std::string_view message_type) {
  return {{"MessageType", std::string(message_type)},
          {"ClientVersionString", std::string("Vantora")},
          {"ProgName", std::string("Vantora")},
          {"kLibUSBMuxVersion", uint64_t{3}}};
}

// Swaps the two bytes of the port: 17998 is 464E in hex and is sent as 4E46, which is 20038. The
// cast to 16 bits drops what the left shift pushes above them.
UsbmuxRequest usbmux_connect(uint64_t device_id, uint16_t port) {
  UsbmuxRequest r = usbmux_request("Connect");
  r.emplace_back("DeviceID", device_id);
  // The port in network byte order, read as a little-endian number.
  r.emplace_back("PortNumber", uint64_t{static_cast<uint16_t>((port >> 8) | (port << 8))});
  return r;
}

std::string usbmux_request_xml(const UsbmuxRequest& request) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : request) {
    xml += "\t<key>" + xml_escape(key) + "</key>\n";
    // A value is either a string or an unsigned number. A third type in the variant would make
    // std::get throw here, so it would need a branch of its own.
    if (const auto* s = std::get_if<std::string>(&value)) {
      xml += "\t<string>" + xml_escape(*s) + "</string>\n";
    } else {
      xml += "\t<integer>" + std::to_string(std::get<uint64_t>(value)) + "</integer>\n";
    }
  }
  xml += "</dict>\n</plist>\n";
  return xml;
}

// The header is four little-endian numbers, 16 bytes in all, and the first one counts the header
// as well: 300 bytes of XML give a length of 316.
std::string encode_usbmux_packet(const UsbmuxRequest& request, uint32_t tag) {
  const std::string xml = usbmux_request_xml(request);
  std::string packet;
  packet.reserve(USBMUX_HEADER_BYTES + xml.size());
  put_u32(packet, static_cast<uint32_t>(xml.size() + USBMUX_HEADER_BYTES));
  put_u32(packet, 1);
  put_u32(packet, 8);
  put_u32(packet, tag);
  packet += xml;
  return packet;
}

PlistReply::PlistReply() = default;
// Takes over the tree, which the destructor frees. The caller must not free it or give it to a
// second PlistReply.
PlistReply::PlistReply(void* root) : root_(root) {}
// The source is left with null, so the tree is freed once, by its new owner.
PlistReply::PlistReply(PlistReply&& o) noexcept : root_(std::exchange(o.root_, nullptr)) {}
PlistReply& PlistReply::operator=(PlistReply&& o) noexcept {
  if (this != &o) {
    if (root_) plist_free(static_cast<plist_t>(root_));
    root_ = std::exchange(o.root_, nullptr);
  }
  return *this;
}
PlistReply::~PlistReply() {
  if (root_) plist_free(static_cast<plist_t>(root_));
}

// Tells the binary form by its first eight bytes and tries everything else as XML. Empty input
// goes to neither parser and gets an error text of its own.
std::expected<PlistReply, std::string> parse_usbmux_reply(std::string_view payload) {
  plist_t root = nullptr;
  if (payload.size() >= 8 && payload.substr(0, 8) == "bplist00") {
    plist_from_bin(payload.data(), static_cast<uint32_t>(payload.size()), &root);
  } else if (!payload.empty()) {
    plist_from_xml(payload.data(), static_cast<uint32_t>(payload.size()), &root);
  }
  if (root == nullptr) {
    return std::unexpected(payload.empty() ? std::string("the reply is an empty property list")
                                           : std::string("the reply is not a property list"));
  }
  return PlistReply(root);
}

std::expected<std::vector<UsbPhoneDevice>, std::string> parse_device_list(const PlistReply& reply) {
  plist_t list = device_array(reply);
  if (list == nullptr) return std::unexpected(std::string("no DeviceList"));
  std::vector<UsbPhoneDevice> devices;
  const uint32_t n = plist_array_get_size(list);
  for (uint32_t i = 0; i < n; ++i) {
    plist_t entry = plist_array_get_item(list, i);
    // An entry with a missing or odd part is passed over here and below, so one strange device
    // does not hide the others. Only a missing list is an error.
    if (!is_dict(entry)) continue;
    plist_t props = dict_item(entry, "Properties");
    if (!is_dict(props)) continue;
    // A missing type is an empty optional, which does not equal "USB", so such entries are dropped
    // together with those of other connection types.
    if (string_of(dict_item(props, "ConnectionType")) != std::optional<std::string>("USB")) continue;
    plist_t top_id = dict_item(entry, "DeviceID");
    // The id on the entry itself goes first. If it is there but is no unsigned number, the one in
    // the properties is not tried and the device is passed over.
    std::optional<uint64_t> id = top_id != nullptr ? unsigned_of(top_id) : unsigned_of(dict_item(props, "DeviceID"));
    if (!id) continue;
    auto serial = string_of(dict_item(props, "SerialNumber"));
    if (!serial) continue;
    std::string_view trimmed = trim_unicode(*serial);
    if (trimmed.empty()) continue;
    devices.push_back({std::string(trimmed), *id});
  }
  // std::unique drops neighbours only, hence the sorting, and a stable sort keeps the reply's
  // order among equal serials, so the first entry wins: B with id 5, A with 4, B with 7 become A
  // with 4 and B with 5.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const UsbPhoneDevice& a, const UsbPhoneDevice& b) { return a.serial < b.serial; });
  devices.erase(std::unique(devices.begin(), devices.end(),
                            [](const UsbPhoneDevice& a, const UsbPhoneDevice& b) { return a.serial == b.serial; }),
                devices.end());
  return devices;
}

// Gives one text for each entry of the list, with no filtering and no merging, so its length is
// the number of entries the service reported.
std::vector<std::string> device_connection_types(const PlistReply& reply) {
  std::vector<std::string> types;
  plist_t list = device_array(reply);
  if (list == nullptr) return types;
  const uint32_t n = plist_array_get_size(list);
  for (uint32_t i = 0; i < n; ++i) {
    plist_t props = dict_item(plist_array_get_item(list, i), "Properties");
    auto type = is_dict(props) ? string_of(dict_item(props, "ConnectionType")) : std::nullopt;
    types.push_back(type ? *type : "unknown");
  }
  return types;
}

UsbmuxResult<void> parse_connect_result(const PlistReply& reply) {
  // A reply that is no dictionary, lacks the key or holds a negative number ends up here as
  // nothing and is reported as an error, never as a success.
  auto number = unsigned_of(dict_item(static_cast<plist_t>(reply.root()), "Number"));
  if (!number) return std::unexpected(UsbmuxError::other("Connect answer without a Number"));
  switch (*number) {
    case 0: return {};
    case 2: return std::unexpected(UsbmuxError{UsbmuxError::Kind::NotOnCable, {}});
    case 3: return std::unexpected(UsbmuxError{UsbmuxError::Kind::NoAnswer, {}});
    default: return std::unexpected(UsbmuxError::other("Connect answered " + std::to_string(*number)));
  }
}

// nullopt means that the service could not be reached and an empty vector that it answered without
// devices; the two get different advice.
std::string usbmux_list_summary(const std::optional<std::vector<std::string>>& connection_types, size_t on_cable) {
  if (!connection_types) {
    return "iPhones on USB: Apple's USB service is not running on this computer (on Linux it is usbmuxd: install "
           "the usbmuxd package; it starts by itself when an iPhone is plugged in)";
  }
  if (connection_types->empty()) {
    return "iPhones on USB: Apple's USB service is running and lists no devices (none plugged in, or a charge-only "
           "cable, or the iPhone locked and not yet trusting this computer)";
  }
  // The map puts the types in alphabetical order, so the same devices give the same text whatever
  // order they were reported in. USB, Network, USB with two on the cable reads "3 devices (1
  // Network, 2 USB), 2 on the cable".
  std::map<std::string, size_t> groups;
  for (const auto& t : *connection_types) ++groups[t];
  std::string text = "iPhones on USB: Apple's USB service lists " + std::to_string(connection_types->size()) +
                     (connection_types->size() == 1 ? " device (" : " devices (");
  bool first = true;
  for (const auto& [type, count] : groups) {
    if (!first) text += ", ";
    first = false;
    text += std::to_string(count) + " " + type;
  }
  text += "), " + std::to_string(on_cable) + " on the cable";
  return text;
}

base::Task<UsbmuxResult<UsbListing>> usbmux_list_devices(base::Runtime& rt) {
  auto h = run_usbmux(rt, list_devices_on(rt, usbmux_endpoints()));
  co_return co_await std::move(h);
}

base::Task<UsbmuxResult<UsbRelay>> start_usbmux_relay(base::Runtime& rt, std::string serial) {
  // The serial is moved into the coroutine, which needs it after the listing, and the endpoints
  // are copied once, so the listing and the Connect go to the same service even if the settings
  // change in between.
  auto h = run_usbmux(rt, relay_set_up(rt, std::move(serial), usbmux_endpoints()));
  co_return co_await std::move(h);
}

}  // namespace vantora::phone
