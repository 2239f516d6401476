#pragma once
// Thin wrappers over POSIX TCP sockets for the small HTTP server: an owned
// descriptor, a listener with non-blocking accept, and a stream with read and
// write time-outs and half-close. Errors are the system's text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantora::net {

struct SocketError {
  int code = 0;          // errno
  std::string message;   // the system's text
};

SocketError last_socket_error();

// One owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

enum class ReadStatus { Data, End, TimedOut, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  size_t bytes = 0;
};

// A connected byte stream (TCP, or a UNIX socket pair in tests).
class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(Fd fd) : fd_(std::move(fd)) {}
  TcpStream(TcpStream&&) = default;
  TcpStream& operator=(TcpStream&&) = default;

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

  bool set_blocking(bool blocking);
  // Sends small writes at once (the head and the body are two writes).
  bool set_nodelay();
  bool set_read_timeout(std::chrono::nanoseconds t);
  bool set_write_timeout(std::chrono::nanoseconds t);
  // One read of at most `cap` bytes; a read that times out or would block is
  // reported as TimedOut.
  ReadResult read_some(char* buf, size_t cap);
  // The same read that never waits: what has arrived, else TimedOut.
  ReadResult read_ready(char* buf, size_t cap);
  // Writes everything, retrying partial writes; false on any error. With
  // `more`, the bytes may wait in the kernel for the next write.
  bool write_all(std::string_view bytes, bool more = false);
  // The two pieces one after the other, in as few sends as the kernel takes.
  bool write_all(std::string_view first, std::string_view second, bool more = false);
  // Sends `length` bytes of the open file `file_fd` from `offset`.
  bool send_file(int file_fd, uint64_t offset, uint64_t length);
  // One send that never blocks; the bytes written (0 on error).
  size_t write_nonblocking(std::string_view bytes);
  void shutdown_write();
  void close() { fd_.reset(); }

 private:
  Fd fd_;
};

struct Accepted {
  TcpStream stream;
  std::string peer;  // the client's IP address, without port
};

// A TCP listener on an IPv4 address.
class TcpListener {
 public:
  static std::expected<TcpListener, SocketError> bind(const std::string& ipv4, uint16_t port);
  uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }
  bool set_nonblocking();
  // No delay for small writes and a write timeout, set once here for every
  // socket accepted from now on (Linux hands both on to them); false when
  // the kernel refused, and each accepted socket must set them itself. Also
  // defers accepting a client until its first bytes arrive (a silent one is
  // accepted after about a second, as before, only later).
  bool set_accepted_options(std::chrono::nanoseconds write_timeout);
  // Non-blocking when the listener is: nothing waiting gives an error.
  std::expected<Accepted, SocketError> accept();
  // Waits until a client is waiting or the time is up.
  void wait_readable(std::chrono::milliseconds timeout);
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

// A client connection for tests and benchmarks: connect to ipv4:port, the
// local end bound to `from` when given (another loopback address).
std::expected<TcpStream, SocketError> tcp_connect(const std::string& ipv4, uint16_t port,
                                                  const std::string& from = {});

// Reads until the peer closes, a read fails or `timeout` passes between
// two reads; what arrived.
std::string read_to_end(TcpStream& stream, std::chrono::milliseconds timeout);

// Connects, writes `bytes`, reads the whole answer (tests, benchmarks).
std::expected<std::string, SocketError> tcp_exchange(const std::string& ipv4, uint16_t port, std::string_view bytes,
                                                     const std::string& from = {},
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The computer's IPv4 address on the route towards a public address, learnt by
// "connecting" a UDP socket (nothing is sent). Empty when there is no route.
std::string local_network_ipv4();

}  // namespace vantora::net
