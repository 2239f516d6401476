/*
 * Exercises the HTTP server from the inside out. The first tests drive the request parser and the
 * response writer over a connected socket pair, with no server running. The later ones start a
 * server on a port the kernel picks and talk to it through real loopback clients, which take
 * different 127.0.0.x source addresses where the per-address limits matter. Because the work
 * happens on other threads, these tests synchronise on handler counters or poll the server's count
 * of active connections before they assert. The last test checks the listener's socket options
 * alone.
 */
#include "app/net/http_server.h"

#include "app/base/panic.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace vantora::net {
namespace {

using namespace std::chrono_literals;

// The two ends are already connected, so one thread can write on one end and then read on the
// other without a listener. That works only while the bytes fit in the socket's buffer, because
// nobody reads during the write.
std::pair<TcpStream, TcpStream> stream_pair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {TcpStream(Fd(fds[0])), TcpStream(Fd(fds[1]))};
}

// One row of the parser table. The status also decides which alternative of the outcome must be
// present: 0 demands a parsed request, anything else a refusal with that status.
struct ReadCase {
  const char* name;
  std::string input;
  bool close_after;   // false: the client stays silent after the bytes
  uint64_t max_body;
  int status;         // 0: a request is expected
  std::string text;   // refusal body, or the request's body
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(ReadHttpRequest, RefusalsAndAcceptedRequests) {
  // Both heads are exactly 9000 bytes long. The fixed start is 19 bytes (14 for the request line,
  // 2 for its line end, 3 for the header name, colon and space), so 8981 letters complete the open
  // one. The closed one gives up 4 more letters for the blank line that ends it. Size is therefore
  // equal, and only the missing end makes the open head a 431.
  const std::string head9000_open = "GET / HTTP/1.1\r\nX: " + repeat('a', 9000 - 19);
  const std::string head9000_closed = "GET / HTTP/1.1\r\nX: " + repeat('a', 9000 - 23) + "\r\n\r\n";
  // Several rows differ by one detail to pin down a rule. A limit of 0 still accepts a declared
  // length of 0 but refuses 1. The 13-digit length has the value 1, far below its limit of 100,
  // yet is refused, so the number of digits is bounded as well as the value. With both an encoding
  // and a length of 999 the answer is 501, not 413. The binary row passes its size of 7
  // explicitly, because a string built from the literal alone would stop at the leading zero byte.
  const std::vector<ReadCase> cases = {
      {"plain get", "GET / HTTP/1.1\r\n\r\n", true, 0, 0, ""},
      {"http/1.0 accepted", "GET /x?y=1 HTTP/1.0\r\n\r\n", true, 0, 0, ""},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", true, 0, 400, "bad request"},
      {"trailing space", "GET / HTTP/1.1 \r\n\r\n", true, 0, 400, "bad request"},
      {"fourth piece", "GET / HTTP/1.1 x\r\n\r\n", true, 0, 400, "bad request"},
      {"http/2", "GET / HTTP/2\r\n\r\n", true, 0, 400, "bad request"},
      {"target without slash", "GET x HTTP/1.1\r\n\r\n", true, 0, 400, "bad request"},
      {"absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", true, 0, 400, "bad request"},
      {"star target", "OPTIONS * HTTP/1.1\r\n\r\n", true, 0, 400, "bad request"},
      {"empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", true, 0, 400, "bad request"},
      {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", true, 0, 400, "bad request"},
      {"not utf-8", "GET /\xff HTTP/1.1\r\n\r\n", true, 0, 400, "bad request"},
      {"binary garbage", std::string("\x00\x01\x02\r\n\r\n", 7), true, 0, 400, "bad request"},
      {"overlong utf-8", "GET /\xc0\xaf HTTP/1.1\r\n\r\n", true, 0, 400, "bad request"},
      {"length 0 on no-body server", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, 0, 0, ""},
      {"length 1 on no-body server", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", true, 0, 413, "too large"},
      {"13 digits", "POST / HTTP/1.1\r\nContent-Length: 0000000000001\r\n\r\n", true, 100, 413, "too large"},
      {"above limit", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", true, 100, 413, "too large"},
      {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", true, 100, 400, "bad request"},
      {"trailing letter", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", true, 100, 400, "bad request"},
      {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", true, 100, 400, "bad request"},
      {"two equal lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", true, 100, 400,
       "bad request"},
      {"transfer-encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", true, 100, 501,
       "encoded bodies are not accepted"},
      {"first refusal wins", "POST / HTTP/1.1\r\nTransfer-Encoding: x\r\nContent-Length: 999\r\n\r\n", true, 100, 501,
       "encoded bodies are not accepted"},
      {"mixed-case name", "POST / HTTP/1.1\r\ncontent-LENGTH:  3 \r\n\r\nabc", true, 100, 0, "abc"},
      {"extra bytes dropped", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n\r\n", true, 100, 0,
       "abc"},
      {"end before head", "GET / HTTP/1.1\r\n", true, 0, 400, "incomplete request"},
      {"end before body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true, 100, 400, "incomplete body"},
      {"silent client", "", false, 0, 408, "too slow"},
      {"slow head", "GET / HT", false, 0, 408, "too slow"},
      {"slow body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false, 100, 408, "too slow"},
      {"head too large", head9000_open, false, 0, 431, "request head too large"},
      {"large head ending in the last read", head9000_closed, true, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [server, client] = stream_pair();
    ASSERT_TRUE(client.write_all(c.input));
    // Only the sending side is shut, so the server reads the bytes and then an end of stream. The
    // incomplete rows that expect 400 depend on this; without it the same input ends in a time-out
    // and 408.
    if (c.close_after) client.shutdown_write();
    HttpLimits limits;
    limits.max_body_bytes = c.max_body;
    // Rows that end the stream never need to wait, so their limit is generous. Silent rows that
    // expect 408 have to run into the limit, and 100 ms keeps the table quick.
    limits.request_timeout = c.close_after ? std::chrono::nanoseconds(5s) : std::chrono::nanoseconds(100ms);
    ReadOutcome out = read_http_request(server, limits, "127.0.0.1");
    if (c.status == 0) {
      auto* req = std::get_if<HttpRequest>(&out);
      // The streamed text is evaluated only when the assertion fails, and then the outcome does
      // hold a response, so the get does not throw on success.
      ASSERT_NE(req, nullptr) << std::get<HttpResponse>(out).body;
      EXPECT_EQ(req->body, c.text);
      EXPECT_EQ(req->peer, "127.0.0.1");
    } else {
      auto* resp = std::get_if<HttpResponse>(&out);
      ASSERT_NE(resp, nullptr);
      EXPECT_EQ(resp->status, c.status);
      EXPECT_EQ(resp->body, c.text);
      EXPECT_EQ(resp->content_type, "text/plain; charset=utf-8");
      EXPECT_TRUE(resp->headers.empty());
    }
  }
}

TEST(ReadHttpRequest, KeepsMethodAndTargetAsSent) {
  auto [server, client] = stream_pair();
  // The client neither closes nor shuts down, so the call has to return on the blank line alone:
  // with no declared length there is no body to wait for.
  client.write_all("get /a%20b?x=1&y HTTP/1.1\r\nHost: h\r\nRANGE:  bytes=0-9 \r\nX-Two: 1\r\nx-two: 2\r\n\r\n");
  auto out = read_http_request(server, HttpLimits{}, "10.0.0.2");
  auto& req = std::get<HttpRequest>(out);
  EXPECT_EQ(req.method, "get");
  EXPECT_EQ(req.target, "/a%20b?x=1&y");
  EXPECT_TRUE(req.body.empty());
  // Header names lower-cased, values trimmed, every one kept in order.
  EXPECT_EQ(req.headers, (HttpHeaders{{"host", "h"}, {"range", "bytes=0-9"}, {"x-two", "1"}, {"x-two", "2"}}));
  // The lookup compares the stored lower-case names exactly. Callers must pass a lower-case name,
  // as the miss on the capitalised one shows, and a repeated header yields its first value.
  EXPECT_EQ(http_header(req, "range"), "bytes=0-9");
  EXPECT_EQ(http_header(req, "x-two"), "1");
  EXPECT_EQ(http_header(req, "Range"), std::nullopt);
}

// A header whose value holds a CR, an LF or both is left out whole rather than cut or escaped,
// since a line break there would start a new header line. The headers around it keep their order.
TEST(WriteHttpResponse, HeadFormatAndUnsafeHeaderValues) {
  HttpResponse r = http_response_text(200, "text/plain", "hi");
  http_response_header(r, "X-One", "1");
  http_response_header(r, "X-Split", "a\r\nSet-Cookie: evil=1");
  http_response_header(r, "X-Lf", "a\nb");
  http_response_header(r, "X-Cr", "a\rb");
  http_response_header(r, "X-Two", "2");
  EXPECT_EQ(http_response_head(r),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n"
            "X-One: 1\r\nX-Two: 2\r\n\r\n");
}

TEST(WriteHttpResponse, FileBodiesAndTheLastByteHeldBack) {
  const auto path = std::filesystem::temp_directory_path() / ("file-body-" + std::to_string(getpid()));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
  // so the open below sees all 16 bytes.
  std::ofstream(path) << "0123456789abcdef";
  auto file = base::RegularFile::open(path);
  ASSERT_TRUE(file);
  auto shared = std::make_shared<const base::RegularFile>(std::move(*file));
  // The name goes away while the file is still open. The cases below must therefore read through
  // the opened file, and nothing is left on disk even if an assertion fails later.
  std::filesystem::remove(path);

  struct Case {
    const char* name;
    HttpResponse response;
    std::string expected;
  };
  HttpResponse part = http_response_file(200, "text/plain", shared);
  // Offset 4 and length 6 select the characters 4 to 9 of the 16, so the body is 456789 and the
  // declared length is 6, not the size of the file.
  part.file->offset = 4;
  part.file->length = 6;
  HttpResponse empty_file = http_response_file(200, "text/plain", shared);
  empty_file.file->length = 0;
  const std::vector<Case> cases = {
      {"whole file", http_response_file(200, "text/plain", shared),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 16\r\nConnection: close\r\n\r\n"
       "0123456789abcdef"},
      {"part of a file", part,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\nConnection: close\r\n\r\n456789"},
      {"empty file part", empty_file,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"memory body", http_response_text(204, "text/plain", "x"),
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx"},
      {"no body", http_response_text(204, "text/plain", ""),
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [server, client] = stream_pair();
    // Starts at the full size so that the final less-than check fails if the callback is never
    // run.
    size_t seen_before_last = c.expected.size();
    // The callback runs before the last byte goes out, which gives the caller a point where the
    // client cannot yet have the whole answer. The test looks at the client's end at that very
    // moment.
    write_http_response(server, c.response, [&, &client = client] {
      // Whatever has arrived so far, the answer is not whole yet.
      char buf[256];
      // Peeking leaves the bytes queued for the full read further down, and not waiting turns an
      // empty queue into -1, counted as 0. The buffer is larger than the longest expected answer,
      // so a full answer could not pass for a partial one.
      ssize_t n = ::recv(client.fd(), buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
      seen_before_last = n > 0 ? static_cast<size_t>(n) : 0;
    });
    // Closing the server's end gives the client an end of stream; otherwise the read would sit out
    // its 5 seconds before returning.
    server.close();
    EXPECT_EQ(net::read_to_end(client, 5s), c.expected);
    EXPECT_LT(seen_before_last, c.expected.size());
  }
}

TEST(WriteHttpResponse, ReasonPhrases) {
  const std::vector<std::pair<uint16_t, std::string>> table = {
      {200, "OK"}, {302, "OK"}, {204, "No Content"}, {206, "Partial Content"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {408, "Request Timeout"}, {413, "Payload Too Large"}, {416, "Range Not Satisfiable"},
      {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {503, "Service Unavailable"}};
  for (const auto& [status, phrase] : table) {
    // The 13 covers the version and its space (9), the three status digits and one more space. For
    // 200 the comparison thus takes 13 + 2 = 15 characters. The row for 302 pins the phrase used
    // for a status that has none of its own.
    EXPECT_EQ(http_response_head(http_response_new(status, "t", "")).substr(0, 13 + phrase.size()),
              "HTTP/1.1 " + std::to_string(status) + " " + phrase);
  }
}

// ---- over real loopback sockets ----

std::string read_to_end(TcpStream& s) { return net::read_to_end(s, 5s); }

// Sends the bytes and returns everything up to the server's close. A failed exchange becomes
// ordinary text, so a comparison against an expected answer fails and prints the system's reason.
std::string round_trip(uint16_t port, std::string_view bytes, const std::string& from = "127.0.0.1") {
  auto answer = tcp_exchange("127.0.0.1", port, bytes, from);
  return answer ? *answer : "exchange failed: " + answer.error().message;
}

// Reads the thread count that Linux reports for this process. The 8 skips the label, and stoi
// ignores the blank space before the number. Returns -1 if the line is not found.
int process_threads() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Polls a condition that another thread will make true, yielding between tries. The extra call
// after the deadline catches a change that came between the last try and the time check. When the
// caller expects false, the whole limit is spent.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::yield();
  }
  return pred();
}

// A handler that holds every request until the test lets them go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int entered = 0;
  bool open = false;

  HttpHandler handler() {
    return make_http_handler([this](const HttpRequest& req, const std::atomic<bool>&) {
      std::unique_lock l(m);
      ++entered;
      cv.notify_all();
      // Waiting gives up the mutex, so further handlers can enter and be counted while the earlier
      // ones are held.
      cv.wait(l, [&] { return open; });
      return http_response_text(200, "text/plain", req.peer);
    });
  }
  // The counter is a running total that never goes down, so the argument counts all requests since
  // the start, not those held now. Returns false after 5 seconds instead of hanging the test.
  bool wait_entered(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 5s, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard l(m);
    // The gate is never shut again, so requests that arrive after the release pass straight
    // through.
    open = true;
    cv.notify_all();
  }
};

ServeOptions loopback() {
  ServeOptions o;
  o.bind_address = "127.0.0.1";
  return o;
}

TEST(MiniHttpServer, AnswersOneRequestAndClosesTheConnection) {
  auto handler = make_http_handler([](const HttpRequest& req, const std::atomic<bool>&) {
    HttpResponse r = http_response_text(200, "text/plain", req.method + " " + req.target + " " + req.body);
    return http_response_header(std::move(r), "X-Peer", req.peer);
  });
  HttpLimits limits;
  limits.max_body_bytes = 16;
  auto server = mini_http_serve(0, limits, handler, loopback());
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_NE(server->port, 0);
  // The declared length of 2 takes only "hi"; the second request behind it gets no answer. The
  // echoed body is 4 + 1 + 4 + 1 + 2 = 12 bytes, which is the length in the expected head.
  EXPECT_EQ(round_trip(server->port, "POST /p?q HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n"
            "X-Peer: 127.0.0.1\r\n\r\nPOST /p?q hi");
  // One byte above the limit of 16 is refused from the header alone: the body is never sent, so a
  // server that waited for it first would not give this answer.
  EXPECT_EQ(round_trip(server->port, "GET / HTTP/1.1\r\nContent-Length: 17\r\n\r\n"),
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
            "Connection: close\r\n\r\ntoo large");
  stop_http_server(std::move(*server));
}

TEST(MiniHttpServer, APanickingHandlerStillAnswers) {
  std::mutex m;
  std::vector<std::string> reported;
  // The hook is called from outside the test's own thread of control and refers to local
  // variables, hence the mutex. It must be removed before those variables go out of scope, and
  // only after the server has stopped and can no longer report.
  base::set_panic_hook([&](const base::PanicInfo& info) {
    std::lock_guard l(m);
    reported.push_back(info.message);
  });
  // The return type has to be spelled out, because a body that only throws would otherwise be
  // deduced as returning void.
  auto handler = make_http_handler([](const HttpRequest&, const std::atomic<bool>&) -> HttpResponse {
    throw std::runtime_error("handler broke");
  });
  auto server = mini_http_serve(0, HttpLimits{}, handler, loopback());
  ASSERT_TRUE(server);
  EXPECT_TRUE(round_trip(server->port, "GET / HTTP/1.1\r\n\r\n").ends_with("\r\n\r\ninternal error"));
  // The second request shows that the exception ended neither the server nor its ability to
  // answer.
  EXPECT_TRUE(round_trip(server->port, "GET / HTTP/1.1\r\n\r\n").ends_with("\r\n\r\ninternal error"));
  stop_http_server(std::move(*server));
  base::set_panic_hook(nullptr);
  std::lock_guard l(m);
  EXPECT_EQ(reported, (std::vector<std::string>{"handler broke", "handler broke"}));
}

TEST(MiniHttpServer, BindFailureIsTheSystemError) {
  auto first = mini_http_serve(0, HttpLimits{}, make_http_handler([](auto&, auto&) { return HttpResponse{}; }),
                               loopback());
  ASSERT_TRUE(first);
  // Reuses the port the first server is still listening on. The listener's address reuse option
  // does not allow that on Linux, so the error must come back as text and not as a running server.
  auto second = mini_http_serve(first->port, HttpLimits{},
                                make_http_handler([](auto&, auto&) { return HttpResponse{}; }), loopback());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Address already in use");
  stop_http_server(std::move(*first));
}

TEST(MiniHttpServer, PerAddressAndTotalCaps) {
  Gate gate;
  auto server = mini_http_serve(0, HttpLimits{}, gate.handler(), loopback());
  ASSERT_TRUE(server);
  const uint16_t port = server->port;
  const std::string req = "GET / HTTP/1.1\r\n\r\n";
  std::vector<TcpStream> held;
  auto open_from = [&](const std::string& from) {
    auto s = tcp_connect("127.0.0.1", port, from);
    EXPECT_TRUE(s);
    s->write_all(req);
    held.push_back(std::move(*s));
  };
  for (int i = 0; i < 16; ++i) open_from("127.0.0.1");
  // All 16 have to be inside before the next client connects; otherwise the extra one could be
  // admitted ahead of one of them.
  ASSERT_TRUE(gate.wait_entered(16));

  const std::string busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 4\r\n"
      "Connection: close\r\n\r\nbusy";
  // Only 16 places are taken in total here, so this refusal can come only from the cap per
  // address. The next client, from another address, is admitted at once.
  EXPECT_EQ(round_trip(port, req, "127.0.0.1"), busy);
  open_from("127.0.0.2");
  ASSERT_TRUE(gate.wait_entered(17));

  for (int i = 0; i < 15; ++i) open_from("127.0.0.2");
  for (int i = 0; i < 16; ++i) open_from("127.0.0.3");
  for (int i = 0; i < 16; ++i) open_from("127.0.0.4");
  // The sum is 16 from the first address, 1 + 15 from the second and 16 from each of the last two,
  // which makes 64. The fifth address holds no place at all, so its refusal comes from the total
  // cap.
  ASSERT_TRUE(gate.wait_entered(64));
  EXPECT_EQ(server->active_connections(), 64u);
  EXPECT_EQ(round_trip(port, req, "127.0.0.5"), busy);

  gate.release();
  int from_two = 0;
  for (auto& s : held) {
    std::string answer = read_to_end(s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    if (answer.ends_with("127.0.0.2")) ++from_two;
  }
  // The handler answers with the peer's address, so this counts the clients that were admitted as
  // the second address: the first one and the 15 that followed.
  EXPECT_EQ(from_two, 16);
  held.clear();
  EXPECT_TRUE(eventually([&] { return server->active_connections() == 0; }));
  // The freed places are admitted again.
  EXPECT_TRUE(round_trip(port, req).starts_with("HTTP/1.1 200 OK"));
  stop_http_server(std::move(*server));
}

TEST(MiniHttpServer, BadClientsNeverStallOthersOrLeakThreads) {
  // Taken before the server exists, so the comparison at the end covers every thread it started.
  const int threads_before = process_threads();
  auto handler = make_http_handler([](const HttpRequest&, const std::atomic<bool>&) {
    return http_response_text(200, "text/plain", "fine");
  });
  HttpLimits limits;
  limits.request_timeout = 300ms;
  auto server = mini_http_serve(0, limits, handler, loopback());
  ASSERT_TRUE(server);
  const uint16_t port = server->port;

  std::vector<TcpStream> bad;
  std::string garbage;
  // Each byte is the one before it plus 239, modulo 256, because 7919 leaves that remainder. A CR
  // (13) is thus followed by 252 and never by an LF, so these 10000 bytes contain no line end and
  // the head can only grow too large.
  for (int i = 0; i < 10000; ++i) garbage.push_back(static_cast<char>((i * 7919) & 0xff));
  // Four rounds give each address four connections, well under the cap of 16, so none of these
  // clients is turned away as busy.
  for (int i = 0; i < 4; ++i) {
    auto loris = tcp_connect("127.0.0.1", port, "127.0.0.2");
    loris->write_all("GET / HTTP/1.1\r\nX-Slow: ");
    bad.push_back(std::move(*loris));
    auto junk = tcp_connect("127.0.0.1", port, "127.0.0.3");
    junk->write_all(garbage);
    bad.push_back(std::move(*junk));
    auto half = tcp_connect("127.0.0.1", port, "127.0.0.4");
    half->write_all("GET / HT");
    half->shutdown_write();
    bad.push_back(std::move(*half));
    bad.push_back(std::move(*tcp_connect("127.0.0.1", port, "127.0.0.5")));  // says nothing
  }
  // A good client is answered while every bad one is still open.
  auto good = round_trip(port, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(good.ends_with("\r\n\r\nfine")) << good;

  std::map<std::string, int> outcomes;
  for (auto& s : bad) {
    std::string answer = read_to_end(s);
    // Groups the answers by status line. An answer without a line end, such as an empty one, is
    // counted under its whole text.
    outcomes[answer.substr(0, answer.find("\r\n"))]++;
  }
  // Two kinds of client run into the time limit, the one with the endless header and the silent
  // one, so 4 + 4 = 8. Garbage and the cut-off head account for 4 each.
  EXPECT_EQ(outcomes["HTTP/1.1 408 Request Timeout"], 8);
  EXPECT_EQ(outcomes["HTTP/1.1 431 Request Header Fields Too Large"], 4);
  EXPECT_EQ(outcomes["HTTP/1.1 400 Bad Request"], 4);
  bad.clear();
  EXPECT_TRUE(eventually([&] { return server->active_connections() == 0; }));
  stop_http_server(std::move(*server));
  // At most, not exactly, the earlier number: a thread left over from before may also end in the
  // meantime.
  EXPECT_TRUE(eventually([&] { return process_threads() <= threads_before; }));
}

TEST(MiniHttpServer, AClientThatClosesAndConnectsAgainAtOnceIsNeverBusy) {
  // The shipped limits and drain: sixteen clients from one address, each
  // connecting again as soon as it has its answer, are all served.
  auto handler = make_http_handler([](const HttpRequest&, const std::atomic<bool>&) {
    return http_response_text(200, "application/json", R"({"ok":true})");
  });
  auto server = mini_http_serve(0, HttpLimits{}, handler, loopback());
  ASSERT_TRUE(server);
  const uint16_t port = server->port;
  std::atomic<int> ok{0}, busy{0}, other{0};
  std::vector<std::thread> clients;
  // Sixteen clients are exactly the cap for one address. There is no spare place, so a connection
  // that still counted after its client had closed would make the next attempt busy.
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        std::string answer = round_trip(port, "GET /state HTTP/1.1\r\n\r\n");
        if (answer.starts_with("HTTP/1.1 200 ")) {
          ++ok;
        } else if (answer.starts_with("HTTP/1.1 503 ")) {
          ++busy;
        } else {
          ++other;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  // Checked before the total, so a failure tells a refusal apart from a failed exchange. The
  // threads only add to atomics, and the assertions wait until all are joined.
  EXPECT_EQ(busy.load(), 0);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(ok.load(), 16 * 150);
  EXPECT_TRUE(eventually([&] { return server->active_connections() == 0; }));
  stop_http_server(std::move(*server));
}

// After its answer a connection waits for its client's close (draining what
// the client still sends, so no reset cuts the answer), unless the client
// sent its whole request, nothing after it, and said it closes.
TEST(MiniHttpServer, OnlyAClientThatSaidItClosesIsLetGoWithoutTheDrain) {
  auto handler = make_http_handler([](const HttpRequest&, const std::atomic<bool>&) {
    return http_response_text(200, "text/plain", "fine");
  });
  ServeOptions options = loopback();
  // With so long a drain, a connection that disappears within a test case was either let go early
  // or closed by its client; the linger time cannot be the cause.
  options.linger = std::chrono::milliseconds(30'000);  // a drained connection outlasts the test
  auto server = mini_http_serve(0, HttpLimits{}, handler, options);
  ASSERT_TRUE(server);
  struct Case {
    const char* what;
    std::string request;
    bool drained;
  };
  // The rows show that the close token is found in a list and in any letter case, and that the
  // older protocol version alone does not count as saying it. Extra bytes or a body still to come
  // bring the drain back even when the client said it closes.
  const std::vector<Case> cases = {
      {"says it closes", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"close among other tokens", "GET / HTTP/1.1\r\nconnection: Keep-Alive, CLOSE\r\n\r\n", false},
      {"keeps alive", "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true},
      {"says nothing", "GET / HTTP/1.0\r\n\r\n", true},
      {"a second request behind it", "GET / HTTP/1.1\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},
      {"refused, its body still coming", "GET / HTTP/1.1\r\nConnection: close\r\nContent-Length: 9\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty server, since the count does not tell one connection from another.
    ASSERT_TRUE(eventually([&] { return server->active_connections() == 0; }));
    auto client = tcp_connect("127.0.0.1", server->port);
    ASSERT_TRUE(client);
    client->write_all(c.request);
    EXPECT_TRUE(read_to_end(*client).starts_with("HTTP/1.1 ")) << "answered whole, the client still open";
    if (c.drained) {
      // The connection must stay counted for the full 300 ms, far below the 30-second drain, while
      // the client holds its end open.
      EXPECT_FALSE(eventually([&] { return server->active_connections() == 0; }, 300ms));
    } else {
      EXPECT_TRUE(eventually([&] { return server->active_connections() == 0; }));
    }
    client->close();  // the drain ends with the client's close
  }
  EXPECT_TRUE(eventually([&] { return server->active_connections() == 0; }));
  stop_http_server(std::move(*server));
}

TEST(MiniHttpServer, SlowClientsGiveTheirPlaceToAClientThatSendsItsWholeRequest) {
  auto handler = make_http_handler([](const HttpRequest& r, const std::atomic<bool>&) {
    return http_response_text(200, "text/plain", r.peer);
  });
  auto server = mini_http_serve(0, HttpLimits{}, handler, loopback());
  ASSERT_TRUE(server);
  const uint16_t port = server->port;
  // Sixty-four clients from four addresses fill every place with requests
  // that never end; whenever one is dropped, another takes its place.
  struct Slow {
    TcpStream stream;
    std::string from;
  };
  std::vector<Slow> slow;
  std::vector<std::string> dropped_answers;
  // Waiting for the count to rise by one makes sure this client holds its place before the next
  // one connects. A failed assertion leaves only this lambda, not the test.
  auto open_slow = [&](const std::string& from) {
    const uint64_t before = server->active_connections();
    auto s = tcp_connect("127.0.0.1", port, from);
    ASSERT_TRUE(s);
    s->write_all("GET /state HTTP/1.1\r\nX-Slow: ");
    slow.push_back({std::move(*s), from});
    ASSERT_TRUE(eventually([&] { return server->active_connections() == before + 1; }));
  };
  // A zero time-out makes this a pure check. It is true for waiting bytes and also for an end of
  // stream, and a slow client has neither until the server answers it.
  auto readable = [](const TcpStream& s) {
    pollfd p{s.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  // The remainder spreads the clients over four addresses, 16 each, so every address is at its own
  // cap when the total reaches 64.
  for (int i = 0; i < 64; ++i) open_slow("127.0.0." + std::to_string(1 + i % 4));
  int served = 0;
  for (int i = 0; i < 100; ++i) {
    // From an address of its own, and from one the slow clients fill.
    const std::string from = i % 2 ? "127.0.0.9" : "127.0.0.2";
    std::string answer = round_trip(port, "GET /state HTTP/1.1\r\n\r\n", from);
    if (answer == "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\n" + from)
      ++served;
    // One slow client gave its place; it comes back at once, once the quick
    // one is gone.
    ASSERT_TRUE(eventually([&] { return server->active_connections() == 63; }));
    // The size serves as "none found yet", since no valid index can equal it.
    size_t gone = slow.size();
    ASSERT_TRUE(eventually([&] {
      for (size_t k = 0; k < slow.size(); ++k)
        if (readable(slow[k].stream)) gone = k;
      return gone < slow.size();
    }));
    dropped_answers.push_back(read_to_end(slow[gone].stream));
    // Copied out before the erase destroys the entry. Returning from the same address restores 16
    // per address for the next round.
    std::string again = slow[gone].from;
    slow.erase(slow.begin() + static_cast<long>(gone));
    open_slow(again);
  }
  EXPECT_EQ(served, 100);
  // Comparing the whole text shows that each was dropped to make room; one that had merely run out
  // of time would carry a 408.
  for (const auto& a : dropped_answers)
    EXPECT_EQ(a, "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Content-Length: 4\r\nConnection: close\r\n\r\nbusy");
  slow.clear();
  EXPECT_TRUE(eventually([&] { return server->active_connections() == 0; }));
  stop_http_server(std::move(*server));
}

TEST(MiniHttpServer, StopRefusesNewClientsAndReleasesWaitingHandlers) {
  std::atomic<int> waiting{0};
  auto handler = make_http_handler([&](const HttpRequest&, const std::atomic<bool>& stop) {
    ++waiting;
    waiting.notify_all();
    // Sleeps until the flag is no longer false, so the handler ends only if stopping the server
    // both sets the flag and wakes those who wait on it.
    stop.wait(false);
    return http_response_text(200, "text/plain", "stopped");
  });
  auto server = mini_http_serve(0, HttpLimits{}, handler, loopback());
  ASSERT_TRUE(server);
  const uint16_t port = server->port;
  auto poll_client = tcp_connect("127.0.0.1", port);
  poll_client->write_all("GET / HTTP/1.1\r\n\r\n");
  // Blocks until the request is inside the handler. The atomic wait returns when the value differs
  // from the one passed in, and the loop reads it again, so an increment before the wait is not
  // missed.
  for (int w = waiting.load(); w == 0; w = waiting.load()) waiting.wait(w);
  stop_http_server(std::move(*server));
  // The answer of a handler that was released by the stop still reaches its client.
  EXPECT_TRUE(read_to_end(*poll_client).ends_with("stopped"));
  auto late = tcp_connect("127.0.0.1", port);
  EXPECT_FALSE(late);
}

// The options set once on the listener must reach every accepted socket:
// the server no longer sets them on each.
TEST(TcpListener, AcceptedSocketsComeWithNoDelayAndTheWriteTimeout) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(listener->set_accepted_options(std::chrono::milliseconds(1500)));
  auto client = tcp_connect("127.0.0.1", listener->port());
  ASSERT_TRUE(client);
  // The listener is blocking here, so without these bytes the accept would be held up by the
  // deferral.
  ASSERT_TRUE(client->write_all("GET"));  // accepted once its first bytes are in
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted) << accepted.error().message;
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(accepted->stream.fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  timeval tv{};
  len = sizeof tv;
  ASSERT_EQ(getsockopt(accepted->stream.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
  // 1500 ms splits into 1 second and 500000 microseconds, which also checks the conversion to the
  // kernel's structure.
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
}

}  // namespace
}  // namespace vantora::net
