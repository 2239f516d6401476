#pragma once
// An in-memory keychain for tests: same checks as the real one (they live in
// KeychainEntry), plus switches to make the next calls fail.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain.h"

namespace vantora::platform {

class FakeKeychain final : public Keychain {
 public:
  struct Call {
    std::string op;  // "set", "get" or "remove"
    std::string service;
    std::string account;
    bool operator==(const Call&) const = default;
  };

  KeychainResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back({"set", std::string(service), std::string(account)});
    if (fail_set_) return std::unexpected(*fail_set_);
    entries_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }

  KeychainResult<std::string> get(std::string_view service, std::string_view account) override {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back({"get", std::string(service), std::string(account)});
    if (fail_all_) return std::unexpected(*fail_all_);
    auto it = entries_.find({std::string(service), std::string(account)});
    if (it == entries_.end()) return std::unexpected(KeychainError::no_entry());
    return it->second;
  }

  KeychainResult<void> remove(std::string_view service, std::string_view account) override {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back({"remove", std::string(service), std::string(account)});
    if (fail_all_) return std::unexpected(*fail_all_);
    if (entries_.erase({std::string(service), std::string(account)}) == 0)
      return std::unexpected(KeychainError::no_entry());
    return {};
  }

  KeychainReadiness readiness() override {
    std::lock_guard<std::mutex> l(m_);
    return readiness_;
  }

  // Test controls.
  void set_readiness(KeychainReadiness r) {
    std::lock_guard<std::mutex> l(m_);
    readiness_ = r;
  }
  void fail_sets_with(std::optional<KeychainError> e) {
    std::lock_guard<std::mutex> l(m_);
    fail_set_ = std::move(e);
  }
  // Every call fails, as when no keychain can be reached.
  void fail_all_with(std::optional<KeychainError> e) {
    std::lock_guard<std::mutex> l(m_);
    fail_all_ = e;
    fail_set_ = std::move(e);
  }
  // Puts raw bytes in place, bypassing the checks (to model a foreign writer).
  void put_raw(std::string service, std::string account, std::string secret) {
    std::lock_guard<std::mutex> l(m_);
    entries_[{std::move(service), std::move(account)}] = std::move(secret);
  }
  std::optional<std::string> secret_of(const std::string& service, const std::string& account) const {
    std::lock_guard<std::mutex> l(m_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  size_t size() const {
    std::lock_guard<std::mutex> l(m_);
    return entries_.size();
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> l(m_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard<std::mutex> l(m_);
    calls_.clear();
  }

 private:
  mutable std::mutex m_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::vector<Call> calls_;
  std::optional<KeychainError> fail_set_;
  KeychainReadiness readiness_ = KeychainReadiness::Ready;
  std::optional<KeychainError> fail_all_;
};

}  // namespace vantora::platform
