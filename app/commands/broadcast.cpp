// Commands of live streaming: destinations, their figures and the stream keys.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/stream_keys.h"
#include "app/commands/registry.h"

namespace vantora::commands {

namespace rtmp = broadcast_rtmp;

void register_broadcast_commands(Registry& r) {
  r.set("stream_start",
        wrap([](Call&, std::string id, std::string url, std::string key, uint32_t width, uint32_t height,
                uint32_t video_kbps) -> Result<void> {
               return rtmp::stream_start(rtmp::stream_registry(),
                                         {std::move(id), std::move(url), std::move(key), width, height, video_kbps});
             },
             {"id", "url", "key", "width", "height", "videoKbps"}));
  r.set("stream_stats", wrap([](Call&) { return rtmp::stream_stats(rtmp::stream_registry()); }));
  // The keys in full: the operator's own page shows them for editing.
  r.set("stream_keys_get", wrap([](Call&) { return rtmp::stream_keys().get(); }));
  r.set("stream_key_set", wrap([](Call&, std::string id, std::string key) { rtmp::stream_keys().set(id, key); },
                               {"id", "key"}));
}

}  // namespace vantora::commands
