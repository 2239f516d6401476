// Checks shared by every keychain backend, and the process keychain slot.
#include "platform/keychain.h"

#include <fmt/format.h>

#include <cstdint>
#include <mutex>

namespace vantora::platform {

KeychainError KeychainError::platform_failure(std::string_view system_error) {
  return {KeychainErrorKind::PlatformFailure, fmt::format("Platform secure storage failure: {}", system_error)};
}
KeychainError KeychainError::no_storage_access(std::string_view system_error) {
  return {KeychainErrorKind::NoStorageAccess, fmt::format("Couldn't access platform secure storage: {}", system_error)};
}
KeychainError KeychainError::no_entry() {
  return {KeychainErrorKind::NoEntry, "No matching entry found in secure storage"};
}
KeychainError KeychainError::bad_encoding() { return {KeychainErrorKind::BadEncoding, "Data is not UTF-8 encoded"}; }
KeychainError KeychainError::too_long(std::string_view attribute, size_t limit) {
  return {KeychainErrorKind::TooLong,
          fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit)};
}
KeychainError KeychainError::invalid(std::string_view attribute, std::string_view reason) {
  return {KeychainErrorKind::Invalid, fmt::format("Attribute {} is invalid: {}", attribute, reason)};
}
KeychainError KeychainError::ambiguous(size_t count, std::string_view list) {
  return {KeychainErrorKind::Ambiguous, fmt::format("Entry is matched by {} credentials: {}", count, list)};
}

std::optional<size_t> utf16_units(std::string_view s) {
  size_t units = 0;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = p[i];
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t MIN_FOR_LEN[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN_FOR_LEN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

bool fits_keychain_secret(std::string_view secret) {
  auto units = utf16_units(secret);
  return units && *units * 2 <= KEYCHAIN_SECRET_LIMIT_BYTES;
}

namespace {

KeychainResult<void> check_name(std::string_view attribute, std::string_view value, size_t limit) {
  if (value.empty()) return std::unexpected(KeychainError::invalid(attribute, "empty"));
  auto units = utf16_units(value);
  if (!units) return std::unexpected(KeychainError::invalid(attribute, "not valid UTF-8"));
  if (value.find('\0') != std::string_view::npos)
    return std::unexpected(KeychainError::invalid(attribute, "contains a NUL character"));
  if (*units > limit) return std::unexpected(KeychainError::too_long(attribute, limit));
  return {};
}

std::mutex g_process_mutex;
std::shared_ptr<Keychain>& process_slot() {
  static std::shared_ptr<Keychain> slot;
  return slot;
}

}  // namespace

std::shared_ptr<Keychain> process_keychain() {
  std::lock_guard<std::mutex> l(g_process_mutex);
  auto& slot = process_slot();
  if (!slot) slot = secret_service_keychain();
  return slot;
}

void install_process_keychain(std::shared_ptr<Keychain> keychain) {
  std::lock_guard<std::mutex> l(g_process_mutex);
  process_slot() = std::move(keychain);
}

KeychainResult<KeychainEntry> KeychainEntry::open(std::string service, std::string account,
                                                  std::shared_ptr<Keychain> backend) {
  if (auto r = check_name("service", service, KEYCHAIN_SERVICE_LIMIT); !r) return std::unexpected(r.error());
  if (auto r = check_name("account", account, KEYCHAIN_ACCOUNT_LIMIT); !r) return std::unexpected(r.error());
  if (!backend) return std::unexpected(KeychainError::no_storage_access("no keychain installed"));
  return KeychainEntry(std::move(service), std::move(account), std::move(backend));
}

KeychainResult<void> KeychainEntry::set_secret(std::string_view secret) const {
  if (!utf16_units(secret)) return std::unexpected(KeychainError::bad_encoding());
  if (!fits_keychain_secret(secret))
    return std::unexpected(KeychainError::too_long("password", KEYCHAIN_SECRET_LIMIT_BYTES));
  return backend_->set(service_, account_, secret);
}

KeychainResult<std::string> KeychainEntry::get_secret() const {
  auto secret = backend_->get(service_, account_);
  if (secret && !utf16_units(*secret)) return std::unexpected(KeychainError::bad_encoding());
  return secret;
}

KeychainResult<void> KeychainEntry::delete_credential() const { return backend_->remove(service_, account_); }

const char* keychain_readiness_name(KeychainReadiness r) {
  switch (r) {
    case KeychainReadiness::Ready:
      return "ready";
    case KeychainReadiness::NeedsSetUp:
      return "setup";
    case KeychainReadiness::Unavailable:
      return "unavailable";
  }
  return "unavailable";
}

}  // namespace vantora::platform
