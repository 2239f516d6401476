#pragma once
// The phones in use as cameras: one registry entry per running session,
// keyed by the source id the page chose, and the small tables around it
// (live session tasks, refusals, pairings forgotten in this run). Also the
// pieces the connect command and the session share: the first message, the
// remembered tokens in the keychain and the reading of phone addresses.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/channel.h"
#include "app/base/one_shot.h"
#include "app/net/websocket.h"
#include "app/shell/error.h"

namespace vantora::phone {

inline constexpr std::string_view PHONE_KEYCHAIN_SERVICE = "Vantora.phone";

using PhoneMessages = base::Channel<net::WsFrame>;

// The session's end of the registry entry's one-shot: fired once the entry
// is gone.
using DialSignal = base::OneShot;

// Runs its action when destroyed (the entry's ends of the one-shot and of
// the control channel close with it).
class CloseOnDrop {
 public:
  CloseOnDrop() = default;
  explicit CloseOnDrop(std::function<void()> fn) : fn_(std::move(fn)) {}
  CloseOnDrop(CloseOnDrop&& o) noexcept : fn_(std::exchange(o.fn_, nullptr)) {}
  CloseOnDrop& operator=(CloseOnDrop&& o) noexcept {
    if (this != &o) {
      run();
      fn_ = std::exchange(o.fn_, nullptr);
    }
    return *this;
  }
  ~CloseOnDrop() { run(); }

 private:
  void run() {
    if (auto f = std::exchange(fn_, nullptr)) f();
  }
  std::function<void()> fn_;
};

struct PhoneSession {
  std::string capture_id;
  std::optional<std::string> link;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<PhoneMessages> control;
  uint64_t serial = 0;
  CloseOnDrop control_closer;  // closes `control`
  CloseOnDrop stop_signal;     // closes the session's DialSignal
};

// Commands.
void phone_disconnect(const std::string& source_id);
void phone_forget_pairing(const std::string& source_id);
bool phone_is_connected(const std::string& source_id);
std::optional<std::string> phone_link(const std::string& source_id);
std::string phone_session_state(const std::string& source_id);  // "none", "connecting", "connected", "refused"
Result<void> phone_control(const std::string& source_id, const std::string& cmd_json);

// The registry for the connect command and the session.
void insert_phone_session(const std::string& source_id, PhoneSession session);
bool is_current_phone_session(const std::string& source_id, uint64_t serial);
void remove_phone_session_if_current(const std::string& source_id, uint64_t serial);
// Sets the link while the entry is the session's own.
void set_phone_link_if_current(const std::string& source_id, uint64_t serial, std::string link);
void mark_phone_refused(const std::string& source_id, bool refused);
void forget_phone_forgotten(const std::string& source_id);

class PhoneTaskGuard {
 public:
  PhoneTaskGuard() = default;
  explicit PhoneTaskGuard(std::string id) : id_(std::move(id)) {}
  PhoneTaskGuard(PhoneTaskGuard&& o) noexcept : id_(std::exchange(o.id_, std::nullopt)) {}
  PhoneTaskGuard& operator=(PhoneTaskGuard&&) = delete;
  ~PhoneTaskGuard();

 private:
  std::optional<std::string> id_;
};
PhoneTaskGuard hold_phone_task(const std::string& source_id);
bool phone_task_alive(const std::string& source_id);

std::optional<std::string> parse_phone_link(std::string_view bytes);
std::string phone_auth_message(const std::string& token, const std::string& remembered, const std::string& desktop_name,
                               bool h264, bool usb);

std::optional<std::string> load_phone_token(const std::string& source_id);
void store_phone_token(const std::string& source_id, const std::string& token);

std::string phone_address_label(std::string_view address);
bool is_loopback_phone_address(std::string_view address);
uint16_t phone_address_port(std::string_view address);

// Texts that may carry a phone token, fit for a log line: every token the
// registry knows of becomes "[phone token]".
inline constexpr size_t MIN_REDACTED_TOKEN_BYTES = 6;
void remember_phone_secret(const std::string& token);
std::string without_phone_tokens(std::string text);

// Where the session's events go (phone_state); set by the program's set-up.
using PhoneEventSink = std::function<void(const std::string& name, const std::string& payload_json)>;
void set_phone_event_sink(PhoneEventSink sink);
bool emit_phone_event(const std::string& name, const std::string& payload_json);

}  // namespace vantora::phone
