#pragma once
// Where the raw-body audio commands hand their blocks. The room-sound output
// and the NDI outputs install a sink while they run; with none installed a
// block is dropped, which is what those commands do when nothing runs.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/commands/raw_body.h"

namespace vantora::commands {

using RoomSoundSink = std::function<void(AudioBlock block)>;
// output_id: "present" or "external".
using NdiAudioSink = std::function<void(const std::string& output_id, AudioBlock block)>;

// The sink currently installed; taken under a short lock and called outside
// it, so a sink may be swapped while a block is being handed over.
template <class F>
class SinkSlot {
 public:
  void set(F f) {
    auto next = f ? std::make_shared<const F>(std::move(f)) : nullptr;
    std::lock_guard<std::mutex> l(m_);
    f_ = std::move(next);
  }
  template <class... A>
  void call(A&&... a) const {
    std::shared_ptr<const F> f;
    {
      std::lock_guard<std::mutex> l(m_);
      f = f_;
    }
    if (f) (*f)(std::forward<A>(a)...);
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<const F> f_;
};

// Pass an empty function to remove the sink.
void set_room_sound_sink(RoomSoundSink sink);
void set_ndi_audio_sink(NdiAudioSink sink);
// The sink that hands blocks to the NDI outputs.
NdiAudioSink ndi_output_audio_sink();

}  // namespace vantora::commands
