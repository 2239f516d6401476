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

}  // namespace

StreamKeys::StreamKeys(std::shared_ptr<platform::Keychain> keychain) : keychain_(std::move(keychain)) {}

std::shared_ptr<platform::Keychain> StreamKeys::backend() const {
  return keychain_ ? keychain_ : platform::process_keychain();
}

StreamKeyMap StreamKeys::read_keychain() const {
  auto entry = platform::KeychainEntry::open(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, backend());
  if (!entry) return {};
  auto text = entry->get_secret();
  if (!text) return {};
  auto keys = parse_key_map(*text);
  if (!keys) return {};
  // Keys read back never reach a log line either.
  register_for_redaction(*keys);
  return std::move(*keys);
}

StreamKeyMap StreamKeys::get() {
  {
    auto cache = cache_.lock_ignoring_poison();
    if (*cache) return **cache;
  }
  StreamKeyMap read = read_keychain();
  auto cache = cache_.lock_ignoring_poison();
  // A set that finished while we read holds newer keys than the keychain
  // gave us: keep its map.
  if (*cache) return **cache;
  *cache = read;
  return read;
}

void StreamKeys::set(const std::string& id, const std::string& key) {
  std::lock_guard<std::mutex> order(set_order_);
  StreamKeyMap keys = get();
  if (key.empty()) {
    keys.erase(id);
  } else {
    keys[id] = key;
    register_stream_key(key);
  }
  *cache_.lock_ignoring_poison() = keys;

  auto entry = platform::KeychainEntry::open(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, backend());
  auto written = entry ? entry->set_secret(key_map_text(keys)) : std::unexpected(entry.error());
  if (!written) write_diag_log("broadcast", "stream keys could not be saved: " + written.error().message, "error");
}

StreamKeys& stream_keys() {
  static StreamKeys* keys = new StreamKeys();
  return *keys;
}

}  // namespace vantora::broadcast_rtmp
