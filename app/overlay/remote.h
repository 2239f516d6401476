#pragma once
// The web remote: a phone page on port 17999 behind a random access token.
// The desktop's user interface composes the remote's state as JSON text and
// hands it over with remote_state_update; the page long-polls it at
// /api/state and posts its commands to /api/cmd, which reach the user
// interface as the event remote_command.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/base/clock.h"
#include "app/net/http_server.h"
#include "app/shell/error.h"

namespace vantora::overlay {

// Where the access token is kept across runs (the keychain entry of the
// service "Vantora.remote", account "remote-token"). The token is never
// logged by anything here.
class RemoteTokenStore {
 public:
  virtual ~RemoteTokenStore() = default;
  // Nothing when there is no entry.
  virtual Result<std::optional<std::string>> load() = 0;
  virtual Result<void> save(const std::string& token) = 0;
};

// An in-memory store for tests and for runs without a keychain.
class MemoryTokenStore final : public RemoteTokenStore {
 public:
  Result<std::optional<std::string>> load() override;
  Result<void> save(const std::string& token) override;
  // Test controls.
  void put(std::optional<std::string> value);
  std::optional<std::string> value() const;
  void fail_saves(std::string message);  // empty: saves succeed

 private:
  mutable std::mutex m_;
  std::optional<std::string> value_;
  std::string save_error_;
};

inline constexpr const char* REMOTE_KEYCHAIN_SERVICE = "Vantora.remote";
inline constexpr const char* REMOTE_KEYCHAIN_ACCOUNT = "remote-token";

struct RemoteEnvironment {
  std::shared_ptr<RemoteTokenStore> tokens;  // nothing: tokens live for the run only
  // The application's cache folder, where an earlier "remote-token" file may lie.
  std::function<std::optional<std::filesystem::path>()> cache_dir;
  // Emits the event remote_command with the posted value.
  std::function<void(const nlohmann::json&)> emit_command;
  std::shared_ptr<base::Clock> clock;  // "now" in state answers; the system clock when empty
  // The program keeps these; tests bind loopback, port 0 and short waits.
  std::string bind_address = "0.0.0.0";
  uint16_t port = 17999;
  std::chrono::milliseconds long_poll = std::chrono::seconds(20);
  std::chrono::milliseconds bind_retry_pause = std::chrono::milliseconds(250);
};

// Set by the application assembly before the first start.
void remote_configure(RemoteEnvironment env);

// Commands.
Result<std::string> start_remote_server();  // the link
void remote_stop();
std::optional<std::string> remote_url();
// Whether the running remote's link is kept in the keychain (false when it
// is off, or works for this run only because the keychain did not take it).
bool remote_link_remembered();
Result<std::string> remote_new_link();
void remote_state_update(std::string state_json);

// The pieces, for tests.
struct RemoteStateView {
  std::string text;
  uint64_t version = 0;
  uint64_t waiting = 0;  // state requests being answered or waiting
};
RemoteStateView remote_state_snapshot();
uint16_t remote_bound_port();  // 0 while off
bool is_valid_remote_token(std::string_view token);
std::string new_remote_token();
// Tokens equal in length and bytes, compared without stopping early.
bool tokens_equal(std::string_view a, std::string_view b);
// The posted command cut down to its listed action and keys of the expected
// types, or nothing when it is not a command of the page.
std::optional<nlohmann::json> checked_remote_command(const nlohmann::json& posted);

const std::string& remote_page_html();

}  // namespace vantora::overlay
