#pragma once
// The operator's stream keys, one per destination id, kept together as one
// JSON object in the keychain entry ("Vantora.broadcast", "stream-keys") and
// cached after the first read. Neither operation fails: an unreadable entry
// is an empty map, and a failed write keeps the new keys for this run and is
// logged without them.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/mutex.h"
#include "platform/keychain.h"

namespace vantora::broadcast_rtmp {

inline constexpr const char* STREAM_KEYS_SERVICE = "Vantora.broadcast";
inline constexpr const char* STREAM_KEYS_ACCOUNT = "stream-keys";

using StreamKeyMap = std::map<std::string, std::string>;

class StreamKeys {
 public:
  // Null: the process keychain at the time of each call.
  explicit StreamKeys(std::shared_ptr<platform::Keychain> keychain = nullptr);

  StreamKeyMap get();
  // An empty key removes the id. Sets are serialised from their read to their
  // keychain write, so two at once never lose one of the keys.
  void set(const std::string& id, const std::string& key);

 private:
  StreamKeyMap read_keychain() const;
  std::shared_ptr<platform::Keychain> backend() const;

  std::shared_ptr<platform::Keychain> keychain_;
  base::Mutex<std::optional<StreamKeyMap>> cache_{"stream key cache"};
  std::mutex set_order_;
};

// The program's keys (the process keychain).
StreamKeys& stream_keys();

}  // namespace vantora::broadcast_rtmp
