#include "app/api/account.h"

#include "app/shell/log.h"
#include "app/state/app_state.h"

namespace vantora::api {
namespace {

AccountSlot& slot(state::AppState& state) { return state.part<AccountSlot>(); }

bool transcription_running(state::AppState& state) { return state.transcription_live_since_ms.load() != 0; }

bool service_live(state::AppState& state) {
  const AccountPorts p = account_ports(state);
  return transcription_running(state) || state.transcription_stopping.load() ||
         (p.keep_awake_switch && p.keep_awake_switch());
}

// Live for the data home: a transcription or a recording.
bool data_live(state::AppState& state) {
  const AccountPorts p = account_ports(state);
  return transcription_running(state) || (p.recording_active && p.recording_active());
}

void secure_data_home(state::AppState& state) {
  const AccountPorts p = account_ports(state);
  if (p.start_data_securing) p.start_data_securing(data_live(state));
}

}  // namespace

using records::field;
VANTORA_RECORD(AccountState) {
  // "unreached" is written only when true.
  static const records::RecordDesc<AccountState> d("AccountState", {
      field<&AccountState::logged_in>("loggedIn"),
      field<&AccountState::user>("user"),
      field<&AccountState::offline>("offline"),
      [] {
        auto f = field<&AccountState::unreached>("unreached", records::Presence::Defaulted).omit_if_unset();
        f.is_unset = [](const AccountState& a) { return !a.unreached; };
        return f;
      }(),
  });
  return d;
}

void set_account_ports(state::AppState& state, AccountPorts ports) {
  auto& s = slot(state);
  std::lock_guard<std::mutex> l(s.ports_m);
  s.ports = std::move(ports);
}

AccountPorts account_ports(state::AppState& state) {
  auto& s = slot(state);
  std::lock_guard<std::mutex> l(s.ports_m);
  return s.ports;
}

AccountState current_account_state(state::AppState& state) {
  auto guard = slot(state).state.lock();
  if (!guard) return AccountState::signed_out();
  return **guard;
}

void store_account_state(state::AppState& state, AccountState next) {
  auto guard = slot(state).state.lock();
  if (guard) **guard = std::move(next);
}

std::optional<AccountState> cached_account_state(state::AppState& state, CloudContext& ctx) {
  AccountState copy = current_account_state(state);
  if (!ctx.sign_in.load_auth_data().is_sign_in()) {
    // Whatever the copy says, nobody is signed in.
    if (copy != AccountState::signed_out()) store_account_state(state, AccountState::signed_out());
    return AccountState::signed_out();
  }
  if (copy.logged_in && !copy.offline) return copy;
  return std::nullopt;
}

AccountState unreached_account_state(state::AppState& state, CloudContext& ctx) {
  AccountState copy = current_account_state(state);
  if (ctx.sign_in.load_auth_data().is_sign_in() && !copy.logged_in) {
    auto guard = slot(state).state.lock();
    if (!guard) return AccountState::offline_state();
    if (!(*guard)->logged_in) {
      **guard = AccountState::offline_state();
      return AccountState::offline_state();
    }
    return **guard;
  }
  copy.unreached = true;
  return copy;
}

AccountState refresh_account_state(state::AppState& state, const ApiClient& client) {
  CloudContext& ctx = client.ctx();
  if (!ctx.sign_in.load_auth_data().is_sign_in()) {
    store_account_state(state, AccountState::signed_out());
    return AccountState::signed_out();
  }
  auto outcome = fetch_account_profile(client);
  if (auto* loaded = std::get_if<ProfileLoaded>(&outcome)) {
    ensure_account_data_key(client, loaded->profile.id);
    secure_data_home(state);
    AccountState next = ctx.sign_in.load_auth_data().is_sign_in()
                            ? AccountState{true, std::move(loaded->profile), false, false}
                            : AccountState::signed_out();
    store_account_state(state, next);
    return next;
  }
  if (std::holds_alternative<ProfileRefused>(outcome)) {
    if (!ctx.call_session_revoked_hook()) ctx.sign_in.clear_auth_data();
    return current_account_state(state);
  }
  return unreached_account_state(state, ctx);
}

AccountState auth_get_state(state::AppState& state, const std::function<ApiClient()>& make_client) {
  ApiClient client = make_client();
  if (auto cached = cached_account_state(state, client.ctx())) return *cached;
  std::lock_guard<std::mutex> gate(slot(state).refresh_gate);
  if (auto cached = cached_account_state(state, client.ctx())) return *cached;
  return refresh_account_state(state, client);
}

void emit_auth_state_changed(state::AppState& state, const AccountState& account) {
  const AccountPorts p = account_ports(state);
  if (p.emit) p.emit(AUTH_STATE_CHANGED, records::to_json(account));
}

bool auth_logout(state::AppState& state, const ApiClient& client) {
  ApiRequest req;
  req.method = "POST";
  req.path = LOGOUT_PATH;
  (void)send_core(client, req);  // signed out here whatever the service says
  client.ctx().sign_in.clear_auth_data();
  store_account_state(state, AccountState::signed_out());
  secure_data_home(state);
  emit_auth_state_changed(state, current_account_state(state));
  return true;
}

void sign_out_revoked_session(state::AppState& state, CloudContext& ctx) {
  ctx.sign_in.clear_auth_data();
  store_account_state(state, AccountState::signed_out());
  emit_auth_state_changed(state, current_account_state(state));
}

void handle_session_revoked(state::AppState& state, CloudContext& ctx) {
  if (!service_live(state)) {
    sign_out_revoked_session(state, ctx);
    return;
  }
  if (!state.revocation_pending.exchange(true)) {
    write_diag_log("auth", "session revoked mid-service; signing out when the service ends", "warn");
    const AccountPorts p = account_ports(state);
    if (p.emit) p.emit(SESSION_REVOCATION_PENDING, "null");
  }
  // The service may have ended between the test and the hold.
  apply_held_revocation(state, true, ctx);
}

void apply_held_revocation(state::AppState& state, bool transcription_may_run, CloudContext& ctx) {
  if (transcription_may_run && transcription_running(state)) return;
  const AccountPorts p = account_ports(state);
  if (state.transcription_stopping.load() || (p.keep_awake_switch && p.keep_awake_switch())) return;
  if (!state.revocation_pending.exchange(false)) return;
  write_diag_log("auth", "applying the revocation held during the session", "warn");
  sign_out_revoked_session(state, ctx);
}

}  // namespace vantora::api
