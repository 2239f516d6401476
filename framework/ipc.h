#pragma once
// The command channel between pages and the core: one invocation per call,
// answered exactly once through its responder, from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantora::framework {

using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Header names are kept lower-cased, so look-ups ignore case.
using Headers = std::map<std::string, std::string>;

// A call's body: a JSON value (normally an object of camelCase arguments) or
// raw bytes with the numbers that describe them in `x-` headers.
using Payload = std::variant<Json, Bytes>;

// Who is calling: the app's own pages are local; any other address is remote.
struct CallerOrigin {
  bool local = false;
  std::string url;  // the top-frame page's address
};

// One answer: success carries JSON text, failure a JSON value.
struct Reply {
  bool ok = false;
  std::string json;  // success: the value's JSON text; failure: the error value as JSON text
  // A success answered as raw bytes instead of JSON (the page gets an
  // ArrayBuffer); `json` is then unused.
  std::optional<Bytes> bytes = std::nullopt;
};

using ReplySink = std::function<void(Reply)>;

// Answers a call exactly once; copies share one call. A responder whose last
// copy goes away unanswered answers with an error, so no page waits forever
// on a call that was dropped.
class Responder {
 public:
  Responder() = default;
  Responder(std::string command, ReplySink sink);

  // Answers with success; `json_text` must be JSON text. False when the call
  // was already answered.
  bool resolve(std::string json_text) const;
  bool resolve_json(const Json& value) const;
  // Answers with failure; the value is normally a JSON string with the text.
  bool reject(const Json& value) const;
  bool reject_text(const std::string& text) const { return reject(Json(text)); }
  // Answers with a reply formed elsewhere (its JSON already written).
  bool reply(Reply r) const;

  bool answered() const;
  bool valid() const { return state_ != nullptr; }
  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class AppHandle;

struct Invocation {
  std::string name;
  Payload payload = Json::object();
  Headers headers;
  std::string window_label;
  std::string webview_label;
  CallerOrigin origin;
  std::shared_ptr<AppHandle> app;
  Responder responder;

  const Json* json() const { return std::get_if<Json>(&payload); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&payload); }
};

// The program's own commands. True: the name is known and the call is (or
// will be) answered. False: unknown; the framework answers "Command <name>
// not found" when the responder is still unanswered.
using InvokeHandler = std::function<bool(Invocation&&)>;

std::string lower_ascii(std::string s);

}  // namespace vantora::framework
