#include "app/broadcast/rtmp/stream_keys.h"

#include <nlohmann/json.hpp>

#include "app/shell/day_log.h"
#include "app/shell/log.h"

namespace vantora::broadcast_rtmp {
namespace {

// A JSON object of strings, else nothing.
std::optional<StreamKeyMap> parse_key_map(const std::string& text) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  StreamKeyMap keys;
  for (const auto& [id, key] : json.items()) {
    if (!key.is_string()) return std::nullopt;
    keys.emplace(id, key.get<std::string>());
  }
  return keys;
}

std::string key_map_text(const StreamKeyMap& keys) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [id, key] : keys) obj[id] = key;
  return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void register_for_redaction(const StreamKeyMap& keys) {
  for (const auto& [_, key] : keys) register_stream_key(key);
}

void apply(StreamKeyMap& keys, const std::string& id, const std::string& key) {
  if (key.empty()) keys.erase(id);
  else keys[id] = key;
}

}  // namespace

StreamKeys::StreamKeys(std::shared_ptr<platform::Keychain> keychain) : keychain_(std::move(keychain)) {}

std::shared_ptr<platform::Keychain> StreamKeys::backend() const {
  return keychain_ ? keychain_ : platform::process_keychain();
}

std::expected<StreamKeyMap, std::string> StreamKeys::read_keychain() const {
  auto entry = platform::KeychainEntry::open(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, backend());
  if (!entry) return std::unexpected(entry.error().message);
  auto text = entry->get_secret();
  if (!text) {
    // Nothing stored, or text that is no map of ours: the next set replaces it.
    const auto kind = text.error().kind;
    if (kind == platform::KeychainErrorKind::NoEntry || kind == platform::KeychainErrorKind::BadEncoding)
      return StreamKeyMap{};
    return std::unexpected(text.error().message);
  }
  auto keys = parse_key_map(*text);
  if (!keys) return StreamKeyMap{};  // replaced by the next set
  // Keys read back never reach a log line either.
  register_for_redaction(*keys);
  return std::move(*keys);
}

bool StreamKeys::sync_locked(std::string& why) {
  if (cache_.lock_ignoring_poison()->from_keychain) return true;
  auto stored = read_keychain();
  if (!stored) {
    why = std::move(stored.error());
    return false;
  }
  StreamKeyMap keys = std::move(*stored);
  for (const auto& [id, key] : unsaved_) apply(keys, id, key);
  const bool merged = !unsaved_.empty();
  unsaved_.clear();
  *cache_.lock_ignoring_poison() = Cache{keys, true};
  if (merged) save_locked(keys);
  return true;
}

bool StreamKeys::save_locked(const StreamKeyMap& keys) {
  auto entry = platform::KeychainEntry::open(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, backend());
  auto written = entry ? entry->set_secret(key_map_text(keys)) : std::unexpected(entry.error());
  if (!written) write_diag_log("broadcast", "stream keys could not be saved: " + written.error().message, "error");
  return written.has_value();
}

StreamKeyMap StreamKeys::get() {
  {
    auto cache = cache_.lock_ignoring_poison();
    if (cache->from_keychain) return *cache->keys;
  }
  std::lock_guard<std::mutex> io(io_);
  std::string why;
  sync_locked(why);
  // Unreadable: the keys of this run, if any.
  return cache_.lock_ignoring_poison()->keys.value_or(StreamKeyMap{});
}

bool StreamKeys::set(const std::string& id, const std::string& key) {
  std::lock_guard<std::mutex> io(io_);
  if (!key.empty()) register_stream_key(key);
  std::string why;
  const bool synced = sync_locked(why);
  StreamKeyMap keys = cache_.lock_ignoring_poison()->keys.value_or(StreamKeyMap{});
  apply(keys, id, key);
  *cache_.lock_ignoring_poison() = Cache{keys, synced};
  // A refused write keeps the keys of this run; the next set that reaches
  // the keychain stores them all.
  if (synced) return save_locked(keys);
  // Writing now would replace the keys stored earlier with only these.
  unsaved_.emplace_back(id, key);
  write_diag_log("broadcast", "stream keys could not be saved: " + why, "error");
  return false;
}

StreamKeys& stream_keys() {
  static StreamKeys* keys = new StreamKeys();
  return *keys;
}

}  // namespace vantora::broadcast_rtmp
