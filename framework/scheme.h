#pragma once
// Custom URI schemes: a handler gets the request and a responder, and answers
// exactly once, either before it returns or later from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/file.h"
#include "framework/ipc.h"

namespace vantora::framework {

struct SchemeRequest {
  std::string method = "GET";
  std::string url;     // as the web view sent it
  std::string scheme;  // "capframe", whichever of the two address forms was used
  std::string path;    // percent-encoded, begins with "/"
  std::string query;   // without "?"
  Headers headers;
  Bytes body;
};

// A body read from an open file while the web view takes it, so a large
// media file never sits in memory.
struct SchemeFileBody {
  std::shared_ptr<const base::RegularFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct SchemeResponse {
  int status = 200;
  std::string mime = "application/octet-stream";
  Headers headers;
  Bytes body;
  std::optional<SchemeFileBody> file;  // sent in place of `body` when set

  static SchemeResponse text(int status, std::string_view body,
                             std::string mime = "text/plain; charset=utf-8");
};

// The body's bytes, read from its file when it has one (tests, small answers).
Bytes response_body_bytes(const SchemeResponse& response);

// What a "Range" header asks of a body of `size` bytes: the whole body (no
// header, another unit, several ranges or a malformed one: the header is
// ignored), one part (first and last byte, both inside the body), or a part
// that lies wholly outside it (answered 416).
struct ByteRangeAsk {
  enum class Kind { Whole, Part, Unsatisfiable };
  Kind kind = Kind::Whole;
  uint64_t first = 0;
  uint64_t last = 0;
};
ByteRangeAsk byte_range_ask(std::string_view header, uint64_t size);

class SchemeResponder {
 public:
  using Sink = std::function<void(SchemeResponse)>;
  SchemeResponder() = default;
  explicit SchemeResponder(Sink sink);
  // False when already answered.
  bool respond(SchemeResponse response) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// `webview_label` is the label of the web view that made the request.
using SchemeHandler =
    std::function<void(const SchemeRequest&, const std::string& webview_label, SchemeResponder)>;

// Splits "<scheme>://localhost/p?q" and "http://<scheme>.localhost/p?q"; the
// host must be exactly "localhost" (or "<scheme>.localhost"). Nothing for any
// other address.
struct SchemeAddress {
  std::string scheme;
  std::string path;
  std::string query;
};
std::optional<SchemeAddress> parse_scheme_url(std::string_view url);

// Percent-decoding; nothing when an escape is malformed or decodes to NUL.
std::optional<std::string> percent_decode(std::string_view s);
std::string percent_encode_component(std::string_view s);

}  // namespace vantora::framework
