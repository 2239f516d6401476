#include "app/net/http_server.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "app/base/mutex.h"
#include "app/base/panic.h"
#include "app/shell/text.h"

namespace vantora::net {

namespace {
constexpr size_t READ_CHUNK = 1024;
constexpr size_t DRAIN_CHUNK = 4096;
constexpr size_t DRAIN_MAX = 65536;
constexpr uint64_t MAX_CLOSERS = 16;
constexpr auto IDLE_PAUSE = std::chrono::milliseconds(40);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(10);
constexpr auto DRAIN_READ_TIMEOUT = std::chrono::milliseconds(50);
constexpr const char* REFUSAL_TYPE = "text/plain; charset=utf-8";
// Connection threads run one handler at a time; a small stack keeps many
// stalled clients cheap.
constexpr size_t CONNECTION_STACK_BYTES = 1024 * 1024;
constexpr size_t CLOSER_STACK_BYTES = 128 * 1024;
constexpr size_t MAX_WAITING_THREADS = 16;
constexpr auto PARK_TIME = std::chrono::seconds(2);

HttpResponse refusal(uint16_t status, std::string_view text) { return http_response_text(status, REFUSAL_TYPE, text); }

using base::ascii_lower;

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

using Deadline = std::chrono::steady_clock::time_point;

// Read rule: the socket's read time-out is whatever is left of the one
// request deadline. What has arrived already is taken without setting it: a
// client's whole request is usually there by the time it is admitted.
ReadResult read_before_deadline(TcpStream& stream, Deadline deadline, char* buf, size_t cap) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return {ReadStatus::TimedOut, 0};
  if (ReadResult ready = stream.read_ready(buf, cap); ready.status != ReadStatus::TimedOut) return ready;
  if (!stream.set_read_timeout(std::chrono::duration_cast<std::chrono::nanoseconds>(left)))
    return {ReadStatus::Failed, 0};
  return stream.read_some(buf, cap);
}

}  // namespace

std::variant<HttpHead, HttpResponse> parse_http_head(std::string_view head, const HttpLimits& limits) {
  if (!is_valid_utf8(head)) return refusal(400, "bad request");
  auto lines = split(head, "\r\n");
  auto parts = split(lines.front(), " ");
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[1].front() != '/' || parts[2].size() < 7 ||
      !parts[2].starts_with("HTTP/1."))
    return refusal(400, "bad request");
  HttpHead out;
  out.method = std::string(parts[0]);
  out.target = std::string(parts[1]);
  bool seen_length = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return refusal(400, "bad request");
    std::string name = ascii_lower(trim_unicode(line.substr(0, colon)));
    std::string_view value = trim_unicode(line.substr(colon + 1));
    if (name == "content-length") {
      if (seen_length || value.empty()) return refusal(400, "bad request");
      seen_length = true;
      if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return refusal(400, "bad request");
      if (value.size() > 12) return refusal(413, "too large");
      uint64_t n = 0;
      for (char c : value) n = n * 10 + static_cast<uint64_t>(c - '0');
      if (n > limits.max_body_bytes) return refusal(413, "too large");
      out.content_length = n;
    } else if (name == "transfer-encoding") {
      return refusal(501, "encoded bodies are not accepted");
    }
    out.headers.emplace_back(std::move(name), std::string(value));
  }
  return out;
}

std::optional<std::string_view> http_header(const HttpRequest& request, std::string_view lower_name) {
  for (const auto& [name, value] : request.headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

HttpHandler make_http_handler(std::function<HttpResponse(const HttpRequest&, const std::atomic<bool>&)> fn) {
  return std::make_shared<const std::function<HttpResponse(const HttpRequest&, const std::atomic<bool>&)>>(std::move(fn));
}

HttpResponse http_response_new(uint16_t status, std::string content_type, std::string body) {
  HttpResponse r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

HttpResponse http_response_text(uint16_t status, std::string content_type, std::string_view text) {
  return http_response_new(status, std::move(content_type), std::string(text));
}

HttpResponse http_response_file(uint16_t status, std::string content_type,
                                std::shared_ptr<const base::RegularFile> file) {
  HttpResponse r = http_response_new(status, std::move(content_type), {});
  const uint64_t length = file ? file->size() : 0;
  r.file = HttpFileBody{std::move(file), 0, length};
  return r;
}

HttpResponse& http_response_header(HttpResponse& response, std::string name, std::string value) {
  response.headers.emplace_back(std::move(name), std::move(value));
  return response;
}

HttpResponse http_response_header(HttpResponse&& response, std::string name, std::string value) {
  response.headers.emplace_back(std::move(name), std::move(value));
  return std::move(response);
}

std::string_view http_reason_phrase(uint16_t status) {
  switch (status) {
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "OK";
  }
}

ReadOutcome read_http_request(TcpStream& stream, const HttpLimits& limits, const std::string& peer) {
  const Deadline deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.request_timeout);
  std::string buf;
  char chunk[READ_CHUNK];
  size_t head_end = std::string::npos;
  size_t searched = 0;  // bytes before this offset cannot start the terminator
  for (;;) {
    if (buf.size() >= 4) {
      head_end = buf.find("\r\n\r\n", searched);
      if (head_end != std::string::npos) break;
      searched = buf.size() - 3;
    }
    if (buf.size() > limits.max_head_bytes) return refusal(431, "request head too large");
    ReadResult r = read_before_deadline(stream, deadline, chunk, sizeof chunk);
    if (r.status == ReadStatus::End) return refusal(400, "incomplete request");
    if (r.status != ReadStatus::Data) return refusal(408, "too slow");
    buf.append(chunk, r.bytes);
  }
  auto parsed = parse_http_head(std::string_view(buf).substr(0, head_end), limits);
  if (auto* refused = std::get_if<HttpResponse>(&parsed)) return std::move(*refused);
  auto& head = std::get<HttpHead>(parsed);
  HttpRequest request;
  request.method = std::move(head.method);
  request.target = std::move(head.target);
  request.peer = peer;
  request.headers = std::move(head.headers);
  const uint64_t length = head.content_length;
  // Bytes after the declared body are dropped: there is no pipelining.
  std::string_view rest = std::string_view(buf).substr(head_end + 4);
  request.body.assign(rest.substr(0, std::min<uint64_t>(rest.size(), length)));
  request.followed = rest.size() > length;
  while (request.body.size() < length) {
    size_t want = std::min<uint64_t>(READ_CHUNK, length - request.body.size());
    ReadResult r = read_before_deadline(stream, deadline, chunk, want);
    if (r.status == ReadStatus::End) return refusal(400, "incomplete body");
    if (r.status != ReadStatus::Data) return refusal(408, "too slow");
    request.body.append(chunk, r.bytes);
  }
  return request;
}

std::string http_response_head(const HttpResponse& response) {
  std::string head = "HTTP/1.1 ";
  head += std::to_string(response.status);
  head += ' ';
  head += http_reason_phrase(response.status);
  head += "\r\nContent-Type: ";
  // The content type is the handler's own text, but a CR/LF in it would
  // still split the head; such a type is sent empty.
  if (response.content_type.find_first_of("\r\n") == std::string::npos) head += response.content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(response.file ? response.file->length : response.body.size());
  head += "\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) {
    if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos) continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

void write_http_response(TcpStream& stream, const HttpResponse& response,
                         const std::function<void()>& before_last_byte, bool closing) {
  auto last = [&] {
    if (before_last_byte) before_last_byte();
  };
  std::string head = http_response_head(response);
  if (response.file && response.file->length > 0 && response.file->file) {
    const HttpFileBody& f = *response.file;
    if (!stream.write_all(head, true) || !stream.send_file(f.file->fd(), f.offset, f.length - 1)) return last();
    last();
    stream.send_file(f.file->fd(), f.offset + f.length - 1, 1);
    return;
  }
  // Small answers go out as one segment: everything but the last byte waits
  // in the kernel for it.
  std::string_view body = response.file ? std::string_view() : std::string_view(response.body);
  std::string_view tail;
  if (body.empty()) {
    tail = std::string_view(head).substr(head.size() - 1);
    if (!stream.write_all(std::string_view(head).substr(0, head.size() - 1), true)) return last();
  } else {
    tail = body.substr(body.size() - 1);
    if (!stream.write_all(head, body.substr(0, body.size() - 1), true)) return last();
  }
  last();
  // With the close to follow, the last byte waits for the FIN and goes out
  // in one segment with it.
  stream.write_all(tail, closing);
}

namespace {
void drain(TcpStream& stream, std::chrono::milliseconds linger);
}  // namespace

void close_gracefully(TcpStream stream, std::chrono::milliseconds linger) {
  drain(stream, linger);
  stream.close();
}

namespace {
struct Connection;

enum class Phase {
  Reading,   // the request is not complete yet
  Handling,  // the handler has it
  Answered,  // all but the last byte of the answer is out; waiting for the client to close
};

struct LiveConnection {
  std::string peer;
  int fd = -1;
  Phase phase = Phase::Reading;
  uint64_t admitted = 0;  // admission order
  bool evicted = false;   // its place was given to a newcomer
};

struct Book {
  std::map<std::string, uint64_t> per_address;
  std::list<LiveConnection> live;  // admitted connections whose thread has not finished
  uint64_t admissions = 0;
};
}  // namespace

// Every idle connection thread waits for the next client at once, each on
// an epoll set of its own holding the listener exclusively, so the kernel
// wakes one of them per client: a client never waits for a hand-over
// between threads, and several are taken in at once. A thread that has
// served waits again; one idle for a while ends, unless it is the last one
// waiting. Still one connection per thread at a time.
struct Waiters {
  std::mutex m;
  size_t waiting = 0;    // threads waiting for clients (or about to)
  bool stopped = false;  // set by stop_http_server: nobody waits again
  std::condition_variable none_waiting;
};

struct ServerShared {
  using Entry = std::list<LiveConnection>::iterator;

  // Counts and the live list; an admitted socket is closed only once off the
  // list, so an eviction's shutdown never reaches a descriptor number
  // already reused.
  base::Mutex<Book> book{"http connections"};
  Waiters waiters;
  TcpListener listener;
  // Accepted sockets come with no delay and the write timeout already set.
  bool accepted_options = false;
  std::atomic<uint64_t> active{0};
  std::atomic<uint64_t> closers{0};

  // Admission check and increment as one step under the book's lock. When
  // the address or the server is full, a connection that is only waiting
  // (answered, or still sending its request) gives its place.
  std::optional<Entry> admit(const std::string& peer, int fd, const HttpLimits& limits) {
    auto guard = book.lock_ignoring_poison();
    Book& b = *guard;
    auto count_of = [&](const std::string& p) {
      auto it = b.per_address.find(p);
      return it == b.per_address.end() ? uint64_t{0} : it->second;
    };
    const bool address_full = count_of(peer) >= limits.max_per_address;
    const bool server_full = active.load() >= limits.max_connections;
    if (address_full || server_full) {
      auto victim = pick_victim(b, address_full ? &peer : nullptr);
      if (!victim) return std::nullopt;
      evict(b, *victim);
      if (count_of(peer) >= limits.max_per_address || active.load() >= limits.max_connections) return std::nullopt;
    }
    ++b.per_address[peer];
    ++active;
    b.live.push_back(LiveConnection{peer, fd, Phase::Reading, b.admissions++, false});
    return std::prev(b.live.end());
  }

  void set_phase(Entry entry, Phase phase) {
    auto guard = book.lock_ignoring_poison();
    entry->phase = phase;
  }

  bool evicted(Entry entry) {
    auto guard = book.lock_ignoring_poison();
    return entry->evicted;
  }

  // The connection's end: its place is given back (unless a newcomer has it
  // already) and it leaves the live list, under the lock; once off the list
  // no eviction can reach its descriptor, so the close (the costly part)
  // needs no lock.
  void finish(Entry entry, TcpStream& stream) {
    {
      auto guard = book.lock_ignoring_poison();
      if (!entry->evicted) release(*guard, entry->peer);
      guard->live.erase(entry);
    }
    stream.close();
  }

 private:
  static std::optional<Entry> pick_victim(Book& b, const std::string* only_peer) {
    std::optional<Entry> idle;
    for (auto it = b.live.begin(); it != b.live.end(); ++it) {
      if (it->evicted || (only_peer && it->peer != *only_peer)) continue;
      if (it->phase == Phase::Answered) return it;
      // The list is in admission order: the first idle one is the oldest.
      if (it->phase == Phase::Reading && !idle) idle = it;
    }
    return idle;
  }

  void evict(Book& b, Entry victim) {
    victim->evicted = true;
    // Wakes its thread: a read waiting for the request or for the client's
    // close ends at once.
    ::shutdown(victim->fd, SHUT_RD);
    release(b, victim->peer);
  }

  void release(Book& b, const std::string& peer) {
    --active;
    auto it = b.per_address.find(peer);
    if (it != b.per_address.end() && --it->second == 0) b.per_address.erase(it);
  }
};

uint64_t HttpServerHandle::active_connections() const { return shared ? shared->active.load() : 0; }

namespace {
// Owned by a connection thread; gives its place back last, or when the
// thread never ran.
struct Connection {
  Connection(TcpStream s, std::shared_ptr<ServerShared> sh, ServerShared::Entry e, std::string p)
      : stream(std::move(s)), shared(std::move(sh)), entry(e), peer(std::move(p)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { shared->finish(entry, stream); }
  TcpStream stream;
  std::shared_ptr<ServerShared> shared;
  ServerShared::Entry entry;
  std::string peer;
};

HttpResponse busy() { return refusal(503, "busy"); }

// Half-closes and discards what the client still sends, for at most the
// linger, so the answer is not cut by a reset; the socket stays open.
void drain(TcpStream& stream, std::chrono::milliseconds linger) {
  stream.shutdown_write();
  stream.set_read_timeout(DRAIN_READ_TIMEOUT);
  const auto until = std::chrono::steady_clock::now() + linger;
  char chunk[DRAIN_CHUNK];
  size_t discarded = 0;
  while (std::chrono::steady_clock::now() < until && discarded < DRAIN_MAX) {
    ReadResult r = stream.read_some(chunk, sizeof chunk);
    if (r.status == ReadStatus::Data) {
      discarded += r.bytes;
    } else if (r.status != ReadStatus::TimedOut) {
      break;
    }
  }
}

// Whether the client said it sends nothing after this request.
bool closes_after(const HttpRequest& request) {
  auto value = http_header(request, "connection");
  if (!value) return false;
  for (std::string_view token : split(*value, ","))
    if (ascii_lower(trim_unicode(token)) == "close") return true;
  return false;
}

enum class Ending {
  Close,  // nothing can follow that a reset would cut the answer for
  Drain,  // the client may still send: discard it until the client closes
};

// Reads, handles and answers; with the answer out, the sending side is shut.
Ending serve_connection(Connection& c, const HttpLimits& limits, const HttpHandler& handler,
                        const std::shared_ptr<std::atomic<bool>>& stop) {
  ReadOutcome outcome = read_http_request(c.stream, limits, c.peer);
  HttpResponse answer;
  bool nothing_follows = false;
  if (auto* request = std::get_if<HttpRequest>(&outcome)) {
    nothing_follows = !request->followed && closes_after(*request);
    c.shared->set_phase(c.entry, Phase::Handling);
    try {
      answer = (*handler)(*request, *stop);
    } catch (...) {
      // A handler that panics still leaves its client one answer.
      base::report_panic(std::current_exception());
      answer = refusal(500, "internal error");
    }
  } else if (c.shared->evicted(c.entry)) {
    // Its place went to a newcomer while it was still sending its request.
    c.stream.write_nonblocking(http_response_head(busy()) + "busy");
    return Ending::Close;
  } else {
    // A refused request may still be on its way: always drained.
    answer = std::move(std::get<HttpResponse>(outcome));
  }
  write_http_response(c.stream, answer, [&] { c.shared->set_phase(c.entry, Phase::Answered); }, true);
  c.stream.shutdown_write();
  // A client that sent its whole request, nothing after it, and said it
  // closes, has nothing more to send: the socket is closed at once, as
  // there is nothing a reset could cut. Anything that arrived meanwhile
  // means it was wrong, and it is drained after all.
  if (!nothing_follows) return Ending::Drain;
  char byte;
  return c.stream.read_ready(&byte, 1).status == ReadStatus::Data ? Ending::Drain : Ending::Close;
}

// Answered connections wait here for their clients to close, all on one
// thread of the server's: a connection thread is free for the next client
// as soon as its answer is out, and one wake-up takes the closes of many.
// The drain is the same as close_gracefully's: until the client closes, the
// linger passes or DRAIN_MAX bytes are discarded.
class Drainer : public std::enable_shared_from_this<Drainer> {
 public:
  // Takes the connection over; false (and `conn` left as it is) when it
  // cannot, and the caller drains it itself.
  bool take(std::shared_ptr<Connection>& conn, std::chrono::milliseconds linger) {
    const int fd = conn->stream.fd();
    std::lock_guard l(m_);
    if (!epoll_.valid()) epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_.valid() || !ensure_running()) return false;
    auto it = draining_.insert(draining_.end(),
                               Draining{std::move(conn), std::chrono::steady_clock::now() + linger, 0, {}});
    it->self = it;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = &*it;
    // Registered under the lock: the drainer cannot let it go before then.
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
      conn = std::move(it->conn);
      draining_.erase(it);
      return false;
    }
    return true;
  }

 private:
  struct Draining {
    std::shared_ptr<Connection> conn;
    Deadline until;
    size_t discarded;
    std::list<Draining>::iterator self;
  };

  bool ensure_running() {
    if (running_) return true;
    auto spawned = base::spawn_named_thread(
        "http-drain", [self = shared_from_this()] { self->run(); }, {CLOSER_STACK_BYTES});
    if (!spawned) return false;
    spawned->detach();
    running_ = true;
    return true;
  }

  // Reads what has come; true when the connection is done with.
  static bool discard(Draining& d) {
    char chunk[DRAIN_CHUNK];
    for (;;) {
      ReadResult r = d.conn->stream.read_ready(chunk, sizeof chunk);
      if (r.status == ReadStatus::TimedOut) return false;
      if (r.status != ReadStatus::Data) return true;
      d.discarded += r.bytes;
      if (d.discarded >= DRAIN_MAX) return true;
    }
  }

  void run() {
    constexpr int MAX_EVENTS = 64;
    epoll_event events[MAX_EVENTS];
    auto idle_since = std::chrono::steady_clock::now();
    for (;;) {
      const int n = ::epoll_wait(epoll_.get(), events, MAX_EVENTS, static_cast<int>(DRAIN_READ_TIMEOUT.count()));
      // Only this thread lets entries go, so they stay put while read
      // without the lock.
      Draining* finished[MAX_EVENTS];
      int count = 0;
      for (int i = 0; i < n; ++i) {
        auto* d = static_cast<Draining*>(events[i].data.ptr);
        if (discard(*d)) finished[count++] = d;
      }
      std::list<Draining> done;  // closed once the lock is let go
      std::lock_guard l(m_);
      for (int i = 0; i < count; ++i) let_go(*finished[i], done);
      // Every connection lingers equally long: the oldest come first.
      const auto now = std::chrono::steady_clock::now();
      while (!draining_.empty() && draining_.front().until <= now) let_go(draining_.front(), done);
      if (!draining_.empty()) {
        idle_since = now;
      } else if (now - idle_since >= PARK_TIME) {
        running_ = false;
        return;
      }
    }
  }

  void let_go(Draining& d, std::list<Draining>& done) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, d.conn->stream.fd(), nullptr);
    done.splice(done.end(), draining_, d.self);
  }

  std::mutex m_;
  std::list<Draining> draining_;  // in the order taken
  Fd epoll_;
  bool running_ = false;
};

struct ConnectionContext {
  HttpLimits limits;
  HttpHandler handler;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ServerShared> shared;
  std::chrono::milliseconds linger;
  std::shared_ptr<Drainer> drainer;
};

void refuse_busy(Accepted accepted, const std::shared_ptr<ServerShared>& shared, std::chrono::milliseconds linger) {
  // Never blocks the waiting for clients: a 100-byte answer always fits a
  // fresh socket's send buffer, and a client that cannot take it loses it.
  accepted.stream.write_nonblocking(http_response_head(busy()) + "busy");
  if (shared->closers.fetch_add(1) >= MAX_CLOSERS) {
    --shared->closers;
    return;  // closed at once
  }
  auto stream = std::make_shared<TcpStream>(std::move(accepted.stream));
  auto spawned = base::spawn_named_thread(
      "http-close",
      [stream, shared, linger] {
        close_gracefully(std::move(*stream), linger);
        --shared->closers;
      },
      {CLOSER_STACK_BYTES});
  if (spawned) {
    spawned->detach();
  } else {
    stream->close();
    --shared->closers;
  }
}

// The listener in an epoll set of this thread's own, added exclusively: the
// kernel wakes one waiting thread per client instead of every one. Without
// epoll the listener is polled as before.
class ListenerWait {
 public:
  void wait(TcpListener& listener, std::chrono::milliseconds timeout) {
    if (!epoll_.valid() && !unavailable_) watch(listener);
    if (!epoll_.valid()) return listener.wait_readable(timeout);
    epoll_event ready{};
    ::epoll_wait(epoll_.get(), &ready, 1, static_cast<int>(timeout.count()));
  }

 private:
  void watch(TcpListener& listener) {
    epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    if (epoll_.valid() && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener.fd(), &ev) == 0) return;
    epoll_.reset();
    unavailable_ = true;
  }

  Fd epoll_;
  bool unavailable_ = false;
};

enum class Waited { Client, Idle, Stopped };

// Waits for clients until one is admitted, the server stops, or none has
// come for the park time.
Waited take_next_client(const ConnectionContext& ctx, ListenerWait& wait, std::shared_ptr<Connection>& out) {
  ServerShared& shared = *ctx.shared;
  const auto idle_until = std::chrono::steady_clock::now() + PARK_TIME;
  while (!ctx.stop->load()) {
    auto accepted = shared.listener.accept();
    if (!accepted) {
      if (accepted.error().code == EAGAIN || accepted.error().code == EWOULDBLOCK) {
        if (std::chrono::steady_clock::now() >= idle_until) return Waited::Idle;
        // Wake for the next client at once, but look at the stop flag at
        // least every pause.
        wait.wait(shared.listener, IDLE_PAUSE);
      } else {
        std::this_thread::sleep_for(IDLE_PAUSE);
      }
      continue;
    }
    auto entry = shared.admit(accepted->peer, accepted->stream.fd(), ctx.limits);
    if (!entry) {
      refuse_busy(std::move(*accepted), ctx.shared, ctx.linger);
      continue;
    }
    out = std::make_shared<Connection>(std::move(accepted->stream), ctx.shared, *entry, std::move(accepted->peer));
    return Waited::Client;
  }
  return Waited::Stopped;
}

void connection_thread(ConnectionContext ctx);

// The new thread is counted as waiting by its starter.
bool start_connection_thread(const ConnectionContext& ctx) {
  auto spawned = base::spawn_named_thread(
      "http-connection", [ctx] { connection_thread(ctx); }, {CONNECTION_STACK_BYTES});
  if (spawned) spawned->detach();
  return spawned.has_value();
}

void stop_waiting(Waiters& w) {
  if (--w.waiting == 0) w.none_waiting.notify_all();
}

void connection_thread(ConnectionContext ctx) {
  Waiters& w = ctx.shared->waiters;
  ListenerWait wait;
  for (;;) {
    std::shared_ptr<Connection> conn;
    const Waited waited = take_next_client(ctx, wait, conn);
    bool spawn = false;
    {
      std::lock_guard l(w.m);
      if (waited == Waited::Idle && !w.stopped && w.waiting == 1) continue;  // the last one waiting stays
      stop_waiting(w);
      if (waited != Waited::Client) return;
      // Someone must wait for the next client while this one is served.
      if (w.waiting == 0 && !w.stopped) {
        ++w.waiting;
        spawn = true;
      }
    }
    if (spawn && !start_connection_thread(ctx)) {
      // Without a new thread this one waits again once it is done.
      std::lock_guard l(w.m);
      stop_waiting(w);
    }
    if (!ctx.shared->accepted_options) {
      conn->stream.set_write_timeout(WRITE_TIMEOUT);
      conn->stream.set_nodelay();
    }
    if (serve_connection(*conn, ctx.limits, ctx.handler, ctx.stop) == Ending::Drain &&
        !ctx.drainer->take(conn, ctx.linger))
      drain(conn->stream, ctx.linger);
    conn.reset();  // closes the socket and gives the place back, unless the drainer has it
    std::lock_guard l(w.m);
    if (w.stopped || w.waiting >= MAX_WAITING_THREADS) return;
    ++w.waiting;
  }
}
}  // namespace

std::expected<HttpServerHandle, SocketError> mini_http_serve(uint16_t port, HttpLimits limits, HttpHandler handler,
                                                             ServeOptions options) {
  auto listener = TcpListener::bind(options.bind_address, port);
  if (!listener) return std::unexpected(listener.error());
  if (!listener->set_nonblocking()) return std::unexpected(last_socket_error());
  HttpServerHandle handle;
  handle.port = listener->port();
  handle.stop = std::make_shared<std::atomic<bool>>(false);
  handle.shared = std::make_shared<ServerShared>();
  // Two calls a connection fewer: what every accepted socket needs is set
  // once on the listener.
  handle.shared->accepted_options = listener->set_accepted_options(WRITE_TIMEOUT);
  handle.shared->listener = std::move(*listener);
  const ConnectionContext ctx{limits, std::move(handler), handle.stop, handle.shared, options.linger,
                              std::make_shared<Drainer>()};
  handle.shared->waiters.waiting = 1;  // the first thread
  auto thread = base::spawn_named_thread(
      "http-connection " + std::to_string(handle.port), [ctx] { connection_thread(ctx); },
      {CONNECTION_STACK_BYTES});
  if (!thread) return std::unexpected(SocketError{EAGAIN, thread.error().message});
  thread->detach();
  return handle;
}

void stop_http_server(HttpServerHandle handle) {
  if (!handle.stop || !handle.shared) return;
  handle.stop->store(true);
  handle.stop->notify_all();  // handlers may wait on the flag itself
  Waiters& w = handle.shared->waiters;
  {
    // Every waiting thread sees the flag within one pause; once the last has
    // left, nobody waits again and the port is given back.
    std::unique_lock l(w.m);
    w.stopped = true;
    w.none_waiting.wait(l, [&] { return w.waiting == 0; });
  }
  handle.shared->listener.close();
}

}  // namespace vantora::net
