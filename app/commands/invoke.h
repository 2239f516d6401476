#pragma once
// The boundary between the window framework and the command table: what one
// call from a page carries in, and how it is answered (exactly once). No
// framework header is needed here; the GTK and headless backends fill an
// InvokeRequest, hand it with a Responder to the dispatcher and deliver the
// Answer to the page.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/records/json.h"

namespace vantora::framework {
class AppHandle;  // the application handle of the window framework
}
namespace vantora::state {
class AppState;
}

namespace vantora::commands {

using records::Json;

// Raw bytes of a call that carries a byte body instead of JSON.
using RawBody = std::vector<uint8_t>;

// Request headers: names compared without regard to ASCII case; values are
// bytes as sent.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> items) : items_(items) {}
  void add(std::string name, std::string value) {
    items_.emplace_back(std::move(name), std::move(value));
  }
  // The first value of that name, or nothing.
  std::optional<std::string_view> get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct InvokeRequest {
  std::string command;               // the name exactly as the page sent it
  std::variant<Json, RawBody> body;  // JSON value (normally an object) or raw bytes
  Headers headers;
  std::string window_label;  // label of the calling page's window ("main", "display", ...)
  // True when the calling page fills a window of its own (a window holding one
  // web view under the same label); commands that take the window need it.
  bool page_fills_window = true;
  uint32_t callback_id = 0;  // chosen by the page, passed through
  uint32_t error_id = 0;
  // The application handle of the calling web view (may be null in tests).
  std::shared_ptr<framework::AppHandle> app;

  bool is_raw() const { return std::holds_alternative<RawBody>(body); }
  const Json* json() const { return std::get_if<Json>(&body); }
  const RawBody* raw() const { return std::get_if<RawBody>(&body); }
};

// One answer: success carries the JSON text of the value; failure carries
// the JSON text of the failure value (a JSON string for every failure the
// command layer makes).
struct Answer {
  bool ok = false;
  std::string json;
  // A success answered as raw bytes rather than JSON (`json` unused).
  std::optional<std::vector<uint8_t>> bytes = std::nullopt;
  bool operator==(const Answer&) const = default;
};

// Delivers the one answer of a call. Move-only; usable from any thread. The
// first answer wins; later attempts are ignored and counted, so a fault shows
// in tests instead of reaching the page twice. Dropping a responder unanswered
// leaves the page's call open (a task that never ends does the same).
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void succeed(std::string json_text);  // the value's JSON text
  void succeed_bytes(std::vector<uint8_t> bytes);  // a raw byte answer
  void fail(const Json& value);         // written compact
  void fail_text(std::string_view text);  // a failure whose value is a JSON string
  bool answered() const;

  // Number of answers refused because the call was already answered, over
  // every responder of the process.
  static uint64_t refused_second_answers();

 private:
  void deliver(Answer a);
  struct Shared {
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<Shared> shared_;
};

// The invocation the dispatcher takes over: the request and its responder.
struct Invocation {
  InvokeRequest request;
  Responder responder;
};

}  // namespace vantora::commands
