#include "app/overlay/remote_keychain.h"

namespace vantora::overlay {

namespace {
class KeychainTokenStore final : public RemoteTokenStore {
 public:
  explicit KeychainTokenStore(std::shared_ptr<platform::Keychain> backend) : backend_(std::move(backend)) {}

  Result<std::optional<std::string>> load() override {
    auto entry = TRY(open());
    auto secret = entry.get_secret();
    if (!secret) {
      if (secret.error().kind == platform::KeychainErrorKind::NoEntry) return std::optional<std::string>();
      return fail(AppError::msg(secret.error().message));
    }
    return std::optional<std::string>(std::move(*secret));
  }

  Result<void> save(const std::string& token) override {
    auto entry = TRY(open());
    if (auto set = entry.set_secret(token); !set) return fail(AppError::msg(set.error().message));
    return {};
  }

 private:
  Result<platform::KeychainEntry> open() {
    auto entry = platform::KeychainEntry::open(REMOTE_KEYCHAIN_SERVICE, REMOTE_KEYCHAIN_ACCOUNT, backend_);
    if (!entry) return fail(AppError::msg(entry.error().message));
    return std::move(*entry);
  }

  std::shared_ptr<platform::Keychain> backend_;
};
}  // namespace

std::shared_ptr<RemoteTokenStore> keychain_token_store(std::shared_ptr<platform::Keychain> backend) {
  return std::make_shared<KeychainTokenStore>(std::move(backend));
}

}  // namespace vantora::overlay
