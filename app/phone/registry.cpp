/*
 * Holds the process-wide state of phone camera sources: sessions by source id, counts of running
 * tasks, refused and forgotten marks, tokens to blank out of text, and the event sink. Each lives
 * in its own table with its own mutex. A session is inserted with a serial, and the calls ending
 * in _if_current take that serial back, so a replaced connection can no longer change or end its
 * successor's entry. Tokens are kept in the platform keychain.
 */
#include "app/phone/registry.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/capture/registry.h"
#include "app/phone/adb.h"
#include "app/phone/usbmux.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "platform/keychain.h"

namespace vantora::phone {

namespace {

// value may be touched only while m is held. The tables are function-local statics, so each is
// built on first use, whichever thread comes first.
template <class T>
struct Table {
  std::mutex m;
  T value;
};

Table<std::map<std::string, PhoneSession>>& sessions() {
  static Table<std::map<std::string, PhoneSession>> t;
  return t;
}
Table<std::map<std::string, uint64_t>>& live_tasks() {
  static Table<std::map<std::string, uint64_t>> t;
  return t;
}
Table<std::set<std::string>>& refused() {
  static Table<std::set<std::string>> t;
  return t;
}
Table<std::set<std::string>>& forgotten() {
  static Table<std::set<std::string>> t;
  return t;
}
Table<std::set<std::string>>& secrets() {
  static Table<std::set<std::string>> t;
  return t;
}
Table<PhoneEventSink>& event_sink() {
  static Table<PhoneEventSink> t;
  return t;
}

bool live(const PhoneSession& s) { return !s.stop->load(std::memory_order_acquire); }

// Removes the entry under the held registry lock; it is dropped after the
// capture has been stopped.
void end_entry(std::map<std::string, PhoneSession>& map, std::map<std::string, PhoneSession>::iterator it) {
  // Moved out first, as erase would destroy the session before its flag and capture id are used.
  // stop_capture and the session's destruction both run under the sessions lock, which is not
  // recursive, so neither may call back into a function here that takes it.
  PhoneSession dropped = std::move(it->second);
  map.erase(it);
  dropped.stop->store(true, std::memory_order_release);
  capture::stop_capture(dropped.capture_id);
}

std::string last_four(std::string_view serial) {
  size_t chars = utf8_length(serial);
  size_t i = 0;
  // Written as n + 4 < chars so that a short serial cannot wrap the unsigned count: ten characters
  // skip six, three skip none and come back whole.
  for (size_t n = 0; n + 4 < chars; ++n) utf8_next(serial, i);
  return std::string(serial.substr(i));
}

struct AddressParts {
  std::string_view authority;
};

std::string_view authority_of(std::string_view address) {
  while (address.starts_with("ws://")) address.remove_prefix(5);
  while (address.starts_with("wss://")) address.remove_prefix(6);
  return address.substr(0, address.find_first_of("/?"));
}

std::optional<platform::KeychainEntry> token_entry(const std::string& source_id, bool log_failure) {
  auto entry = platform::KeychainEntry::open(std::string(PHONE_KEYCHAIN_SERVICE), source_id);
  if (!entry) {
    if (log_failure) write_diag_log("broadcast", "Phone keychain entry failed: " + entry.error().message, "warn");
    return std::nullopt;
  }
  return std::move(*entry);
}

}  // namespace

void phone_disconnect(const std::string& source_id) {
  auto& t = sessions();
  std::lock_guard g(t.m);
  auto it = t.value.find(source_id);
  if (it != t.value.end()) end_entry(t.value, it);
}

void phone_forget_pairing(const std::string& source_id) {
  {
    std::lock_guard g(forgotten().m);
    // Marked before the entry is deleted: a store_phone_token that checks from now on returns
    // without writing the token back, until forget_phone_forgotten lifts the mark.
    forgotten().value.insert(source_id);
  }
  if (auto entry = token_entry(source_id, false)) (void)entry->delete_credential();
}

bool phone_is_connected(const std::string& source_id) {
  auto& t = sessions();
  std::lock_guard g(t.m);
  auto it = t.value.find(source_id);
  return it != t.value.end() && live(it->second) && it->second.connected->load();
}

std::optional<std::string> phone_link(const std::string& source_id) {
  auto& t = sessions();
  std::lock_guard g(t.m);
  auto it = t.value.find(source_id);
  if (it == t.value.end() || !live(it->second) || !it->second.connected->load()) return std::nullopt;
  return it->second.link;
}

std::string phone_session_state(const std::string& source_id) {
  auto& t = sessions();
  std::lock_guard g(t.m);
  auto it = t.value.find(source_id);
  // A live session outranks an old refusal; the refused mark counts only without one. The refused
  // lock is taken inside the sessions lock, so no code may take them in the other order.
  if (it != t.value.end() && live(it->second)) return it->second.connected->load() ? "connected" : "connecting";
  std::lock_guard r(refused().m);
  return refused().value.contains(source_id) ? "refused" : "none";
}

Result<void> phone_control(const std::string& source_id, const std::string& cmd_json) {
  auto& t = sessions();
  std::lock_guard g(t.m);
  auto it = t.value.find(source_id);
  if (it == t.value.end()) return fail(AppError::not_found("phone source " + source_id));
  // Passed on as it came: the camera app reads it.
  net::WsFrame message;
  message.kind = net::WsFrame::Kind::Text;
  message.data = cmd_json;
  if (!it->second.control->send(std::move(message))) {
    return fail(AppError::msg("phone disconnected"));
  }
  return {};
}

void insert_phone_session(const std::string& source_id, PhoneSession session) {
  // Declared outside the locked block, so the old session is destroyed only after the mutex is
  // released.
  PhoneSession replaced;
  {
    auto& t = sessions();
    std::lock_guard g(t.m);
    auto it = t.value.find(source_id);
    if (it != t.value.end()) replaced = std::move(it->second);
    t.value.insert_or_assign(source_id, std::move(session));
  }
}

bool is_current_phone_session(const std::string& source_id, uint64_t serial) {
  auto& t = sessions();
  std::lock_guard g(t.m);
  auto it = t.value.find(source_id);
  return it != t.value.end() && it->second.serial == serial;
}

void remove_phone_session_if_current(const std::string& source_id, uint64_t serial) {
  auto& t = sessions();
  std::lock_guard g(t.m);
  auto it = t.value.find(source_id);
  // The serial is compared under the same lock that ends the entry, so no new session can slip in
  // between. A task holding serial 7 does nothing once serial 8 is in place.
  if (it != t.value.end() && it->second.serial == serial) end_entry(t.value, it);
}

void set_phone_link_if_current(const std::string& source_id, uint64_t serial, std::string link) {
  auto& t = sessions();
  std::lock_guard g(t.m);
  auto it = t.value.find(source_id);
  if (it != t.value.end() && it->second.serial == serial) it->second.link = std::move(link);
}

void mark_phone_refused(const std::string& source_id, bool is_refused) {
  std::lock_guard g(refused().m);
  if (is_refused) refused().value.insert(source_id);
  else refused().value.erase(source_id);
}

void forget_phone_forgotten(const std::string& source_id) {
  std::lock_guard g(forgotten().m);
  forgotten().value.erase(source_id);
}

PhoneTaskGuard::~PhoneTaskGuard() {
  if (!id_) return;
  auto& t = live_tasks();
  std::lock_guard g(t.m);
  auto it = t.value.find(*id_);
  if (it == t.value.end()) return;
  // Entries go at the last guard instead of staying at 0, because phone_task_alive only asks
  // whether the key exists. Two guards count 2, then 1, then no entry.
  if (it->second <= 1) t.value.erase(it);
  else --it->second;
}

PhoneTaskGuard hold_phone_task(const std::string& source_id) {
  auto& t = live_tasks();
  std::lock_guard g(t.m);
  ++t.value[source_id];
  // Built directly in the caller's object, so no temporary guard is destroyed here, where its
  // destructor would wait for the lock already held.
  return PhoneTaskGuard(source_id);
}

bool phone_task_alive(const std::string& source_id) {
  auto& t = live_tasks();
  std::lock_guard g(t.m);
  return t.value.contains(source_id);
}

std::optional<std::string> parse_phone_link(std::string_view bytes) {
  auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto it = json.find("link");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  const std::string& link = it->get_ref<const std::string&>();
  // Accepts 1 to 16 characters of a to z and hyphen, so wi-fi passes and WiFi does not.
  if (link.empty() || link.size() > 16) return std::nullopt;
  for (char c : link)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return std::nullopt;
  return link;
}

std::string phone_auth_message(const std::string& token, const std::string& remembered, const std::string& desktop_name,
                               bool h264, bool usb) {
  // Keys in byte order; nlohmann's object keeps them sorted.
  nlohmann::json m = {{"desktopName", desktop_name}, {"h264", h264}, {"rememberToken", remembered}, {"token", token}};
  if (usb) m["usb"] = true;
  // Invalid UTF-8 in a name or token becomes U+FFFD here; with the default handler dump would
  // throw.
  return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::optional<std::string> read_phone_token(const std::string& source_id, bool log_failure) {
  auto entry = token_entry(source_id, false);
  if (!entry) return std::nullopt;
  auto secret = entry->get_secret();
  if (secret) {
    remember_phone_secret(*secret);
    return *secret;
  }
  // A source with no stored token is an ordinary case, not a failure, so NoEntry stays out of the
  // log.
  if (log_failure && secret.error().kind != platform::KeychainErrorKind::NoEntry)
    write_diag_log("broadcast", "Phone keychain read failed: " + secret.error().message, "warn");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> load_phone_token(const std::string& source_id) {
  return read_phone_token(source_id, true);
}

void store_phone_token(const std::string& source_id, const std::string& token) {
  if (token.empty()) return;
  // Comes before the forgotten check, so even a token that will not be stored can be blanked out
  // of text.
  remember_phone_secret(token);
  {
    std::lock_guard g(forgotten().m);
    if (forgotten().value.contains(source_id)) return;
  }
  // The connect read the entry (and said so if that failed) moments ago.
  if (read_phone_token(source_id, false) == token) return;
  // Reached with no stored token too, as an empty optional never equals a string. An unchanged
  // token has returned above, which spares the keychain a write.
  auto entry = token_entry(source_id, true);
  if (!entry) return;
  if (auto r = entry->set_secret(token); r) {
    write_diag_log("broadcast", "Phone pairing remembered", "info");
  } else {
    write_diag_log("broadcast", "Phone keychain write failed: " + r.error().message, "warn");
  }
}

std::string phone_address_label(std::string_view address) {
  if (auto serial = usb_device_of_address(address)) return "usb:\u2026" + last_four(*serial);
  if (auto serial = adb_serial_of_address(address)) return "adb:\u2026" + last_four(*serial);
  return std::string(address);
}

bool is_loopback_phone_address(std::string_view address) {
  std::string_view authority = authority_of(address);
  std::string_view host;
  // Brackets keep the colons of an IPv6 host apart from the port: [::1]:17998 gives ::1. Without
  // them the host ends at the last colon.
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    size_t colon = authority.rfind(':');
    host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

uint16_t phone_address_port(std::string_view address) {
  std::string_view authority = authority_of(address);
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return PHONE_CAMERA_PORT;
  std::string_view text = authority.substr(colon + 1);
  if (text.starts_with("+")) text.remove_prefix(1);
  // Five digits at most keep v below 100000, so the sum cannot overflow before the range check.
  // For [::1] without a port the text after the last colon is 1], whose bracket leads to the
  // default.
  if (text.empty() || text.size() > 5) return PHONE_CAMERA_PORT;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return PHONE_CAMERA_PORT;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v > 65535 ? PHONE_CAMERA_PORT : static_cast<uint16_t>(v);
}

void remember_phone_secret(const std::string& token) {
  // A token of a few letters would blank out ordinary words of every line;
  // the camera app's tokens are long random texts.
  if (token.size() < MIN_REDACTED_TOKEN_BYTES) return;
  std::lock_guard g(secrets().m);
  secrets().value.insert(token);
}

std::string without_phone_tokens(std::string text) {
  std::lock_guard g(secrets().m);
  // Longer tokens first, so a token inside another is not left half shown.
  std::vector<std::string> known(secrets().value.begin(), secrets().value.end());
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& token : known) {
    // The search resumes 13 characters on, the length of [phone token], so a token's pass does not
    // search its own replacement.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 13))
      text.replace(at, token.size(), "[phone token]");
  }
  return text;
}

void set_phone_event_sink(PhoneEventSink sink) {
  std::lock_guard g(event_sink().m);
  event_sink().value = std::move(sink);
}

bool emit_phone_event(const std::string& name, const std::string& payload_json) {
  PhoneEventSink sink;
  {
    std::lock_guard g(event_sink().m);
    sink = event_sink().value;
  }
  // Called on a copy after the lock is released, so the sink may itself call set_phone_event_sink.
  // True means a sink was called, not that the event arrived.
  if (!sink) return false;
  sink(name, payload_json);
  return true;
}

}  // namespace vantora::phone
