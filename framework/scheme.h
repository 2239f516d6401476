#pragma once
// Custom URI schemes: a handler gets the request and a responder, and answers
// exactly once, either before it returns or later from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

struct SchemeResponse {
  int status = 200;
  std::string mime = "application/octet-stream";
  Headers headers;
  Bytes body;

  static SchemeResponse text(int status, std::string_view body,
                             std::string mime = "text/plain; charset=utf-8");
};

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
