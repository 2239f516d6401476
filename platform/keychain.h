#pragma once
// The system keychain: one secret text per (service, account). Sign-in,
// provider keys, stream keys, phone tokens and the remote token all live
// here and never in a file of ours. There is no plaintext fallback: when the
// keychain cannot be reached, every operation fails.
//
// Open an entry with KeychainEntry::open (it checks the names), then set,
// get or delete its secret. The backend behind it is the process keychain
// (the Secret Service on Linux) unless a caller passes another one, which is
// how tests use the in-memory fake.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::platform {

enum class KeychainErrorKind {
  PlatformFailure,  // the keychain answered with an error
  NoStorageAccess,  // the keychain could not be reached at all
  NoEntry,
  BadEncoding,      // a stored secret that is not UTF-8
  TooLong,          // a name or secret over the platform limit
  Invalid,          // a name the keychain cannot hold
  Ambiguous,        // more than one credential matches
};

struct KeychainError {
  KeychainErrorKind kind = KeychainErrorKind::PlatformFailure;
  std::string message;  // the operator-facing description

  static KeychainError platform_failure(std::string_view system_error);
  static KeychainError no_storage_access(std::string_view system_error);
  static KeychainError no_entry();
  static KeychainError bad_encoding();
  static KeychainError too_long(std::string_view attribute, size_t limit);
  static KeychainError invalid(std::string_view attribute, std::string_view reason);
  static KeychainError ambiguous(size_t count, std::string_view list);

  bool operator==(const KeychainError&) const = default;
};

template <class T>
using KeychainResult = std::expected<T, KeychainError>;

// One secret holds at most this many bytes, counted as two bytes for each
// UTF-16 code unit of its text (the tightest limit of the platforms we ship on).
inline constexpr size_t KEYCHAIN_SECRET_LIMIT_BYTES = 2560;
// Limits of the names, in UTF-16 code units.
inline constexpr size_t KEYCHAIN_ACCOUNT_LIMIT = 512;
inline constexpr size_t KEYCHAIN_SERVICE_LIMIT = 32767;

// UTF-16 code units of a UTF-8 text, or nothing when it is not valid UTF-8.
std::optional<size_t> utf16_units(std::string_view utf8);
// Whether a secret is UTF-8 and within KEYCHAIN_SECRET_LIMIT_BYTES, for
// callers that shorten what they store rather than fail.
bool fits_keychain_secret(std::string_view secret);

// Whether a secret stored now will be kept, asked before the first store so
// the operator can be told what the system is about to ask.
enum class KeychainReadiness {
  Ready,       // a keychain is running and has its default collection
  NeedsSetUp,  // running, but the first store makes the system ask for a new keyring's password
  Unavailable, // no keychain can be reached: nothing stored now outlives this run
};
// "ready", "setup", "unavailable".
const char* keychain_readiness_name(KeychainReadiness r);

// A keychain backend. Its calls receive names and secrets that
// KeychainEntry has already checked.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // Asks nothing of the operator (no unlock, no prompt).
  virtual KeychainReadiness readiness() { return KeychainReadiness::Ready; }
  virtual KeychainResult<void> set(std::string_view service, std::string_view account,
                                   std::string_view secret) = 0;
  virtual KeychainResult<std::string> get(std::string_view service, std::string_view account) = 0;
  virtual KeychainResult<void> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service over D-Bus (libsecret). Entries carry the attributes
// "service" and "account".
std::shared_ptr<Keychain> secret_service_keychain();

// The keychain every module uses unless told otherwise: the Secret Service,
// or what install_process_keychain put in its place (the application's tests
// install the fake so that no test writes to the developer's keyring).
std::shared_ptr<Keychain> process_keychain();
void install_process_keychain(std::shared_ptr<Keychain> keychain);

class KeychainEntry {
 public:
  // Checks both names (non-empty, UTF-8 without NUL, within the limits).
  static KeychainResult<KeychainEntry> open(std::string service, std::string account,
                                            std::shared_ptr<Keychain> backend = process_keychain());

  // Stores the secret, replacing an earlier one. Refuses a secret over the
  // limit or one that is not UTF-8, before the keychain is touched.
  KeychainResult<void> set_secret(std::string_view secret) const;
  KeychainResult<std::string> get_secret() const;
  // NoEntry when there is nothing to delete.
  KeychainResult<void> delete_credential() const;

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  KeychainEntry(std::string service, std::string account, std::shared_ptr<Keychain> backend)
      : service_(std::move(service)), account_(std::move(account)), backend_(std::move(backend)) {}
  std::string service_;
  std::string account_;
  std::shared_ptr<Keychain> backend_;
};

}  // namespace vantora::platform
