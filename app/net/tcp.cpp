/*
 * Wraps IPv4 stream sockets in owning objects and turns system call results into return values
 * instead of exceptions. A listener is bound, given its options and then hands out accepted
 * streams; a client stream comes from a connect. Both kinds read and write through the same calls,
 * which retry after a signal and report a time-out or failure to the caller. Descriptors are held
 * by an owning wrapper from the moment they are created, so the early error returns need no
 * cleanup of their own. The helpers at the end build a whole client exchange from these parts.
 */
#include "app/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantora::net {

// Has to run directly after the failed call, as any later call may overwrite errno. The code is
// copied first because building the text may change it too. In a return statement it is evaluated
// before the local descriptors are destroyed.
SocketError last_socket_error() {
  int e = errno;
  return SocketError{e, std::strerror(e)};
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this check, assigning an object to itself would close the descriptor it is about to
  // take over.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Marking the object empty makes a second reset harmless; the number may by then belong to
  // another open file.
  fd_ = -1;
}

namespace {
// Splits a duration into whole seconds and the remaining microseconds: 1500 ms becomes 1 and
// 500000. The result is never zero, whatever comes in.
timeval to_timeval(std::chrono::nanoseconds t) {
  using namespace std::chrono;
  if (t <= nanoseconds::zero()) t = microseconds(1);  // 0 would mean "no time-out"
  auto us = duration_cast<microseconds>(t);
  // The conversion rounds down, so 500 ns would become 0 and switch the time-out off.
  if (us.count() == 0) us = microseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us.count() / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us.count() % 1'000'000);
  return tv;
}

bool set_flag(int fd, bool nonblocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  // The other status flags are read first and written back, so only the blocking mode changes.
  flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Accepts dotted numbers only; a host name makes it return false without a lookup. The port is
// given in host order and stored in network order.
bool parse_ipv4(const std::string& text, uint16_t port, sockaddr_in& out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

std::string address_text(const sockaddr_storage& ss) {
  // Zero-filled, so any other address family yields an empty string.
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  }
  return buf;
}
}  // namespace

bool TcpStream::set_blocking(bool blocking) { return set_flag(fd_.get(), !blocking); }

bool TcpStream::set_nodelay() {
  int one = 1;
  return setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool TcpStream::set_read_timeout(std::chrono::nanoseconds t) {
  timeval tv = to_timeval(t);
  return setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool TcpStream::set_write_timeout(std::chrono::nanoseconds t) {
  timeval tv = to_timeval(t);
  return setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

namespace {
// Folds the result of a receive into four outcomes. The capacity must be above zero, because a
// read of nothing also returns 0 and would look like the end of the stream.
ReadResult receive(int fd, char* buf, size_t cap, int flags) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, cap, flags);
    if (n > 0) return {ReadStatus::Data, static_cast<size_t>(n)};
    if (n == 0) return {ReadStatus::End, 0};
    if (errno == EINTR) continue;
    // On a blocking socket this means the read time-out passed; with the flag for not waiting it
    // means nothing is there right now. Both are reported as timed out, and the stream stays
    // usable.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::TimedOut, 0};
    return {ReadStatus::Failed, 0};
  }
}
}  // namespace

ReadResult TcpStream::read_some(char* buf, size_t cap) { return receive(fd_.get(), buf, cap, 0); }

ReadResult TcpStream::read_ready(char* buf, size_t cap) { return receive(fd_.get(), buf, cap, MSG_DONTWAIT); }

// Sends two pieces with one call, so a head and its body need not be joined in memory first. A
// false result may come after part of the bytes has already left, including when the write
// time-out passes.
bool TcpStream::write_all(std::string_view first, std::string_view second, bool more) {
  // A closed peer is reported as an error instead of raising SIGPIPE. The second flag tells the
  // kernel that more follows, so it may hold back a partly filled segment.
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  while (!first.empty()) {
    iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()},
                       {const_cast<char*>(second.data()), second.size()}};
    msghdr msg{};
    msg.msg_iov = pieces;
    msg.msg_iovlen = second.empty() ? 1 : 2;
    ssize_t n = ::sendmsg(fd_.get(), &msg, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const size_t sent = static_cast<size_t>(n);
    if (sent >= first.size()) {
      // The kernel may take any part of the two. With pieces of 100 and 50 bytes and 120 sent, the
      // first is done and the second loses 20; its last 30 go out through the other overload
      // below.
      second.remove_prefix(sent - first.size());
      first = {};
    } else {
      first.remove_prefix(sent);
    }
  }
  return write_all(second, more);
}

bool TcpStream::write_all(std::string_view bytes, bool more) {
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The position is kept in a local variable that sendfile advances, so the file's own offset stays
// put and several responses can read through one descriptor. A length of 0 succeeds at once. Each
// call asks for at most 1 GiB, and the loop covers the rest.
bool TcpStream::send_file(int file_fd, uint64_t offset, uint64_t length) {
  off_t at = static_cast<off_t>(offset);
  while (length > 0) {
    ssize_t n = ::sendfile(fd_.get(), file_fd, &at, std::min<uint64_t>(length, 1u << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;  // the file became shorter
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

// Makes one attempt and may send only a part. A full buffer and an error both give 0, so the
// caller cannot tell them apart.
size_t TcpStream::write_nonblocking(std::string_view bytes) {
  ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The peer sees the end of the stream after the bytes already queued, while this side can still
// read.
void TcpStream::shutdown_write() { ::shutdown(fd_.get(), SHUT_WR); }

std::expected<TcpListener, SocketError> TcpListener::bind(const std::string& ipv4, uint16_t port) {
  sockaddr_in addr;
  if (!parse_ipv4(ipv4, port, addr)) return std::unexpected(SocketError{EINVAL, "invalid IPv4 address"});
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(last_socket_error());
  // Lets a stopped server's port be bound again while old connections drain,
  // without allowing two live listeners on one port.
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(last_socket_error());
  if (::listen(fd.get(), 128) != 0) return std::unexpected(last_socket_error());
  // Port 0 lets the kernel choose, so the real number is asked for after binding and kept.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return std::unexpected(last_socket_error());
  TcpListener l;
  l.fd_ = std::move(fd);
  l.port_ = ntohs(bound.sin_port);
  return l;
}

bool TcpListener::set_nonblocking() { return set_flag(fd_.get(), true); }

// On Linux, accepted sockets inherit these settings from the listener, which saves the calls on
// each one. Sockets accepted before this call do not get them.
bool TcpListener::set_accepted_options(std::chrono::nanoseconds write_timeout) {
  int one = 1;
  timeval tv = to_timeval(write_timeout);
  // A client is accepted once its first bytes are in (or after a second of
  // silence): the thread that takes it reads at once instead of waking twice.
  int defer_s = 1;
  // The result is ignored because deferring only saves a wake-up; the two options that follow
  // decide success.
  setsockopt(fd_.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_s, sizeof defer_s);
  return setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 &&
         setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// On a non-blocking listener an empty queue also arrives here as an error (EAGAIN), so the caller
// has to tell it from a real failure. The listener's non-blocking mode does not pass to the new
// socket on Linux.
std::expected<Accepted, SocketError> TcpListener::accept() {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // The accepted socket is blocking; the busy answer is sent with a send that
  // never blocks, so it cannot hold the accept loop.
  int c = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (c < 0) return std::unexpected(last_socket_error());
  return Accepted{TcpStream(Fd(c)), address_text(ss)};
}

// Returns nothing, so a waiting client, a time-out and an interrupting signal look the same; the
// caller finds out by trying to accept. A negative time-out waits without limit.
void TcpListener::wait_readable(std::chrono::milliseconds timeout) {
  pollfd p{};
  p.fd = fd_.get();
  p.events = POLLIN;
  ::poll(&p, 1, static_cast<int>(timeout.count()));
}

std::expected<TcpStream, SocketError> tcp_connect(const std::string& ipv4, uint16_t port, const std::string& from) {
  sockaddr_in addr;
  if (!parse_ipv4(ipv4, port, addr)) return std::unexpected(SocketError{EINVAL, "invalid IPv4 address"});
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(last_socket_error());
  // An empty source leaves the choice of address to the kernel. Otherwise the socket is bound to
  // that address with port 0, so only the port is chosen for it.
  if (!from.empty()) {
    sockaddr_in local;
    if (!parse_ipv4(from, 0, local)) return std::unexpected(SocketError{EINVAL, "invalid IPv4 address"});
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::unexpected(last_socket_error());
  }
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(last_socket_error());
  }
  return TcpStream(std::move(fd));
}

// End of stream, time-out and failure all return what has arrived so far, so a cut-off answer is
// not marked as such. The limit applies to each read, not to the total, and stays set on the
// stream afterwards.
std::string read_to_end(TcpStream& stream, std::chrono::milliseconds timeout) {
  stream.set_read_timeout(timeout);
  std::string out;
  char buf[4096];
  for (;;) {
    ReadResult r = stream.read_some(buf, sizeof buf);
    if (r.status != ReadStatus::Data) return out;
    out.append(buf, r.bytes);
  }
}

// The sending side is not shut down, so the answer ends when the server closes or a read times
// out. Only connecting and sending can produce an error.
std::expected<std::string, SocketError> tcp_exchange(const std::string& ipv4, uint16_t port, std::string_view bytes,
                                                     const std::string& from, std::chrono::milliseconds timeout) {
  auto stream = tcp_connect(ipv4, port, from);
  if (!stream) return std::unexpected(stream.error());
  if (!stream->write_all(bytes)) return std::unexpected(last_socket_error());
  return read_to_end(*stream, timeout);
}

// Connecting the datagram socket makes the kernel pick a route and with it the local address,
// which is then read back. Without a route the connect fails and the result is an empty string.
std::string local_network_ipv4() {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  sockaddr_in any;
  if (!parse_ipv4("0.0.0.0", 0, any) || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return {};
  // Any routable public address serves: connecting a UDP socket sends nothing.
  sockaddr_in outside;
  if (!parse_ipv4("1.1.1.1", 80, outside)) return {};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&outside), sizeof outside) != 0) return {};
  sockaddr_storage self{};
  socklen_t len = sizeof self;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&self), &len) != 0) return {};
  std::string text = address_text(self);
  if (text == "0.0.0.0") return {};
  return text;
}

}  // namespace vantora::net
