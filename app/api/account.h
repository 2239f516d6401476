#pragma once
// What the user interface knows of the account (AccountState), kept once in
// AppState; the refresh from the service; sign-out; and the revoked session,
// signed out at once or held while a service is live.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/client.h"
#include "app/api/profile.h"
#include "app/base/mutex.h"
#include "app/records/record.h"

namespace vantora::state {
class AppState;
}

namespace vantora::api {

inline constexpr const char* LOGOUT_PATH = "/api/v1/auth/logout";
inline constexpr const char* AUTH_STATE_CHANGED = "auth_state_changed";
inline constexpr const char* SESSION_REVOCATION_PENDING = "session_revocation_pending";

struct AccountState {
  bool logged_in = false;
  std::optional<UserProfile> user;
  bool offline = false;
  bool unreached = false;  // written only when true

  static AccountState signed_out() { return {}; }
  static AccountState offline_state() { return {true, std::nullopt, true, true}; }
  bool operator==(const AccountState&) const = default;
};
VANTORA_RECORD(AccountState);

// What the account needs of the rest of the program; the assembly fills it
// once. Unset members do nothing (and report nothing live).
struct AccountPorts {
  // Sends an event with its JSON payload to every window.
  std::function<void(std::string_view event, const std::string& payload)> emit;
  std::function<bool()> keep_awake_switch;
  std::function<bool()> recording_active;
  // Runs the data home's securing pass (or starts it) and returns.
  std::function<void(bool live)> start_data_securing;
  std::function<void()> preload_local_model;
};

// The account's part of AppState.
struct AccountSlot {
  base::Mutex<AccountState> state{"account state"};
  std::mutex refresh_gate;  // one auth_get_state refresh at a time
  std::mutex ports_m;
  AccountPorts ports;
};

void set_account_ports(state::AppState& state, AccountPorts ports);
AccountPorts account_ports(state::AppState& state);

AccountState current_account_state(state::AppState& state);
void store_account_state(state::AppState& state, AccountState next);

// The current state when it may be answered as it is: signed in and online,
// or, with no token stored, the signed-out state (never a stale "signed in").
std::optional<AccountState> cached_account_state(state::AppState& state, CloudContext& ctx);
AccountState refresh_account_state(state::AppState& state, const ApiClient& client);
AccountState unreached_account_state(state::AppState& state, CloudContext& ctx);

// The command bodies.
AccountState auth_get_state(state::AppState& state, const std::function<ApiClient()>& make_client);
bool auth_logout(state::AppState& state, const ApiClient& client);

void emit_auth_state_changed(state::AppState& state, const AccountState& account);
void handle_session_revoked(state::AppState& state, CloudContext& ctx);
void sign_out_revoked_session(state::AppState& state, CloudContext& ctx);
// Applies a held revocation once nothing is live (`transcription_may_run`:
// a running transcription still counts).
void apply_held_revocation(state::AppState& state, bool transcription_may_run,
                           CloudContext& ctx = process_cloud_context());

}  // namespace vantora::api
