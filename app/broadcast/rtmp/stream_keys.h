#pragma once
// The operator's stream keys, one per destination id, kept together as one
// JSON object in the keychain entry ("Vantora.broadcast", "stream-keys") and
// cached after the first read. Neither operation fails: a missing entry or
// one whose text is not a JSON object of strings is an empty map, and a
// failed write keeps the new keys for this run and is logged without them.
//
// A keychain that cannot be read (locked, not running) is never written
// over: the keys set meanwhile are kept for this run and merged into the
// stored ones once a read succeeds, so the keys saved earlier are not lost.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <expected>
#include <string>
#include <utility>
#include <vector>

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
  // An empty key removes the id. Reads and sets are serialised from their
  // read to their keychain write, so two at once never lose one of the keys.
  // Answers whether the keychain took the change (false: it holds for this
  // run only).
  bool set(const std::string& id, const std::string& key);

 private:
  using Change = std::pair<std::string, std::string>;  // id, key ("" removes)
  // The stored map, or the reason the keychain could not be read.
  std::expected<StreamKeyMap, std::string> read_keychain() const;
  std::shared_ptr<platform::Keychain> backend() const;
  // Reads the keychain when the cache is not yet based on it, merging the
  // changes made meanwhile; false when it still cannot be read (`why`).
  bool sync_locked(std::string& why);
  bool save_locked(const StreamKeyMap& keys);

  std::shared_ptr<platform::Keychain> keychain_;
  std::mutex io_;  // held from a read to its write
  // The keys of this run, and whether they rest on what the keychain holds.
  struct Cache {
    std::optional<StreamKeyMap> keys;
    bool from_keychain = false;
  };
  base::Mutex<Cache> cache_{"stream key cache"};
  std::vector<Change> unsaved_;  // under io_: changes not yet merged into the keychain's map
};

// The program's keys (the process keychain).
StreamKeys& stream_keys();

}  // namespace vantora::broadcast_rtmp
