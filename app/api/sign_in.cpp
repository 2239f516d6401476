/*
 * Keeps the sign-in as one JSON text in the keychain, with a cached record in front of it that
 * serves the reads. The public methods of the store take the lock first and then go through
 * loaded, which fills the cache once, and changes pass a modified copy of the whole record to
 * write. Clearing goes its own way: it empties the cache and deletes the entry without reading it.
 * Keychain failures end in the log, so the cache can be ahead of the stored text for the rest of
 * the run.
 */
#include "app/api/sign_in.h"

#include "app/base/ascii.h"

#include "app/records/json.h"
#include "app/shell/log.h"

namespace vantora::api {
namespace {

// Gives 0 to 15, or -1 for any other character, which decode_data_key takes as a refusal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// None when the entry cannot be opened. A read then counts as signed out, and a write reaches just
// the cache.
std::optional<platform::KeychainEntry> open_entry(std::shared_ptr<platform::Keychain> backend) {
  auto entry = platform::KeychainEntry::open(AUTH_KEYCHAIN_SERVICE, AUTH_KEYCHAIN_ACCOUNT, std::move(backend));
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

}  // namespace

std::string auth_data_text(const AuthData& auth) { return records::to_json(auth); }

std::optional<AuthData> parse_auth_data_text(std::string_view text) {
  // The record reader also takes the array form; the stored form is an object.
  auto value = records::parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto read = records::from_json_text<AuthData>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<DataKey> decode_data_key(std::string_view key) {
  // With exactly 64 characters the highest index read below, 2 * 31 + 1 = 63, stays in range.
  if (key.size() != 64) return std::nullopt;
  DataKey out{};
  for (size_t i = 0; i < 32; ++i) {
    int hi = hex_value(key[2 * i]), lo = hex_value(key[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit of a pair is the high half: "AB" gives 10 * 16 + 11 = 171, or 0xab.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

SignInStore::SignInStore(std::shared_ptr<platform::Keychain> keychain) : keychain_(std::move(keychain)) {}

// Runs with the lock held by its callers, so the late choice of the process keychain happens once.
std::shared_ptr<platform::Keychain> SignInStore::keychain() {
  if (!keychain_) keychain_ = platform::process_keychain();
  return keychain_;
}

// The lock parameter is not used; it makes callers show that they hold one. The reference points
// into the cache, so they copy what they need before unlocking.
AuthData& SignInStore::loaded(std::unique_lock<std::mutex>&) {
  if (cache_) return *cache_;
  AuthData record;
  if (auto entry = open_entry(keychain())) {
    // A missing entry, an unreadable one and a text that is not ours all
    // count as signed out; the next write replaces the text.
    if (auto text = entry->get_secret()) {
      if (auto parsed = parse_auth_data_text(*text)) record = std::move(*parsed);
    }
  }
  // Set even when nothing could be read, so a failed read is not tried again and an empty record
  // stands until the next change.
  cache_ = std::move(record);
  return *cache_;
}

// Replaces the whole entry, so next must be a full record that started from loaded, or the other
// members would be lost.
void SignInStore::write(std::unique_lock<std::mutex>&, AuthData next) {
  if (auto entry = open_entry(keychain())) {
    std::string text = auth_data_text(next);
    if (next.access_token && !platform::fits_keychain_secret(text)) {
      // Shortens a copy, because next still goes to the cache with its access token. The stored
      // text keeps the refresh token, from which a later run can still count as signed in.
      AuthData shortened = next;
      shortened.access_token.reset();
      text = auth_data_text(shortened);
      write_diag_log("auth", SIGN_IN_SHORTENED, "warn");
    }
    if (auto set = entry->set_secret(text); !set)
      write_diag_log("auth", "could not save the sign-in to the keychain: " + set.error().message, "error");
  }
  // The cache keeps the whole change, the access token included.
  cache_ = std::move(next);
}

AuthData SignInStore::load_auth_data() {
  std::unique_lock<std::mutex> l(m_);
  return loaded(l);
}

std::optional<std::string> SignInStore::auth_access_token() {
  std::unique_lock<std::mutex> l(m_);
  return loaded(l).access_token;
}

std::optional<std::string> SignInStore::auth_refresh_token() {
  std::unique_lock<std::mutex> l(m_);
  return loaded(l).refresh_token;
}

std::optional<std::string> SignInStore::stored_sign_in_user_id() {
  std::unique_lock<std::mutex> l(m_);
  return loaded(l).user_id;
}

std::optional<DataKey> SignInStore::stored_data_key_for_user(std::string_view user_id) {
  std::unique_lock<std::mutex> l(m_);
  const AuthData& a = loaded(l);
  // The user id must match exactly, case included. The key is decoded on the way out because the
  // stored text may hold something that is not 64 hex digits.
  if (!a.data_key_user || *a.data_key_user != user_id || !a.data_key) return std::nullopt;
  return decode_data_key(*a.data_key);
}

void SignInStore::save_sign_in_tokens(std::string access_token, std::string refresh_token) {
  std::unique_lock<std::mutex> l(m_);
  // Starts from the current record, so the user id and the data key survive a change of tokens.
  AuthData next = loaded(l);
  next.access_token = std::move(access_token);
  next.refresh_token = std::move(refresh_token);
  write(l, std::move(next));
}

void SignInStore::save_sign_in_user_id(std::string user_id) {
  std::unique_lock<std::mutex> l(m_);
  AuthData next = loaded(l);
  next.user_id = std::move(user_id);
  write(l, std::move(next));
}

void SignInStore::save_data_key(std::string user_id, std::string_view key, uint32_t version) {
  // Checked before the lock and the load, so a bad key touches neither the cache nor the keychain.
  if (!decode_data_key(key)) return;
  std::string lower = base::ascii_lower(key);
  std::unique_lock<std::mutex> l(m_);
  AuthData next = loaded(l);
  next.data_key = std::move(lower);
  next.data_key_user = std::move(user_id);
  // Key, user and version change in one write, so the stored key is not paired with another user's
  // id.
  next.data_key_version = version;
  write(l, std::move(next));
}

void SignInStore::clear_auth_data() {
  std::unique_lock<std::mutex> l(m_);
  // Emptied before the keychain is touched, so this run is signed out even if the entry cannot be
  // opened or deleted.
  cache_ = AuthData{};
  auto entry = open_entry(keychain());
  if (!entry) return;
  auto removed = entry->delete_credential();
  // An entry that was not there is as good as a deleted one and is not logged.
  if (removed || removed.error().kind == platform::KeychainErrorKind::NoEntry) return;
  // Tokens left behind would sign the next run in again.
  write_diag_log("auth", "could not delete the sign-in from the keychain: " + removed.error().message +
                             "; overwriting it with an empty record", "warn");
  if (auto set = entry->set_secret(auth_data_text(AuthData{})); !set)
    write_diag_log("auth", "could not save the sign-in to the keychain: " + set.error().message, "error");
}

}  // namespace vantora::api
