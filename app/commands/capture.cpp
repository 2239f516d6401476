// Commands of capture sources and media.
#include "app/capture/camera.h"
#include "app/capture/registry.h"
#include "app/capture/screen.h"
#include "app/capture/sound_input.h"
#include "app/capture/web_page/web_page.h"
#include "app/commands/audio_sinks.h"
#include "app/broadcast/support/desktop.h"
#include "app/commands/registry.h"
#include "framework/app.h"
#include "platform/audio_input.h"
#include "platform/process_sound.h"

#include <algorithm>

namespace vantora::commands {

namespace {
// Filled by set_room_sound_sink and called by room_sound_push, which is the only link between the
// two.
SinkSlot<RoomSoundSink> g_room_sound;

// Registered without wrap, so every path has to answer the call itself: a block that cannot be
// read rejects it, and anything else answers null.
void room_sound_push(Call& call) {
  auto block = read_audio_block(call.request());
  if (!block) return call.reject(block.error());
  g_room_sound.call(std::move(*block));
  call.answer_null();
}

// Starts from an explicit array so that a computer with no cameras answers [] and not null.
records::Json camera_devices() {
  records::Json list = records::Json::array();
  for (const auto& d : capture::default_camera_env().library->devices())
    list.push_back(records::Json{{"id", d.id}, {"name", d.name}, {"index", d.index}});
  return list;
}

std::string camera_capture_start(Call& call, std::string capture_id, std::optional<std::string> device_id,
                                 uint32_t device_index, uint32_t fps, uint32_t width, uint32_t /*height*/) {
  capture::CameraEnv env = capture::default_camera_env();
  if (framework::AppHandle* app = call.app()) {
    // The handle is captured by value because the callback can run long after this call, and the
    // Call it came from, are gone. Without an application handle the callback keeps whatever the
    // default environment set.
    env.on_gave_up = [handle = *app](const std::string& id, const std::string& reason) mutable {
      handle.emit("capture_ended", records::Json{{"captureId", id}, {"reason", reason}});
    };
  }
  return capture::camera_capture_start(std::move(capture_id), std::move(device_id), device_index, fps, width,
                                       std::move(env));
}

Result<records::OrderedJson> screen_targets() {
  auto targets = capture::screen_targets(*capture::default_screen_env().layer);
  // A failed listing is passed on as an error, so the page can tell it from an empty list of
  // targets.
  if (!targets) return std::unexpected(targets.error());
  records::OrderedJson list = records::OrderedJson::array();
  for (const auto& t : *targets) list.push_back(records::OrderedJson{{"id", t.id}, {"kind", t.kind}, {"title", t.title}});
  return list;
}

Result<std::string> screen_capture_start(Call& call, std::string capture_id, std::string kind, uint32_t target_id,
                                         uint32_t fps, uint32_t height, std::optional<std::string> title) {
  capture::ScreenEnv env = capture::default_screen_env();
  if (framework::AppHandle* app = call.app()) {
    // Emits the same event, with the same members, as a camera that gave up, so a page needs one
    // listener for both and tells them apart by captureId.
    env.on_ended = [handle = *app](const std::string& id, const std::string& reason) mutable {
      handle.emit("capture_ended", records::Json{{"captureId", id}, {"reason", reason}});
    };
  }
  return capture::screen_capture_start(std::move(capture_id), std::move(kind), target_id, fps, height,
                                       std::move(title), std::move(env));
}
// A sound source the page's own capture cannot reach, recorded by the core;
// the page takes its samples every few tens of milliseconds.
constexpr size_t MAX_SOURCE_ID = 200;

// A web page source's own sound: the page's streams kept out of the room in
// a sink of their own, whose monitor is recorded.
Result<records::Json> web_page_sound_start(const std::string& source_id, const std::string& page_id,
                                           capture::SoundEnded on_ended) {
  // The page must already be running and must have been opened with sound; this function starts
  // neither.
  auto page = web_page::running_page(page_id);
  if (!page || !page->request.sound)
    return std::unexpected(AppError::not_found("That web page is not showing with its sound. Press Its sound on the page's row again."));
  // Takes a function that looks the process up by page id, not a fixed process number. page_id is
  // copied into it, so it does not depend on this call's arguments staying alive.
  auto taken = platform::take_process_sound([page_id] { return static_cast<pid_t>(web_page::web_page_process(page_id)); },
                                            source_id, "Vantora web page sound");
  if (!taken)
    return std::unexpected(AppError::msg(
        "The page's sound could not be taken: the sound system did not answer. Check that this computer plays sound, "
        "then press Try again."));
  // Shared ownership lets the capture be handed the sink while this function still reads the
  // monitor id from it. If start fails, the reference held here is dropped on return.
  std::shared_ptr<platform::ProcessSound> keep = std::move(*taken);
  auto host = platform::system_audio_input_host();
  auto info = capture::sound_captures().start(source_id, keep->monitor_id(), *host, std::move(on_ended), keep);
  if (!info) return std::unexpected(AppError::msg(info.error()));
  return records::Json{{"name", info->name}, {"rate", info->rate}, {"channels", info->channels}};
}

// With `captureId`, the sound a picture source brings (an NDI source's)
// instead of a device's; with `webPage`, a web page source's.
Result<records::Json> sound_source_start(Call& call, std::string source_id, std::optional<std::string> device_id,
                                         std::optional<std::string> capture_id, std::optional<std::string> name,
                                         std::optional<std::string> web_page) {
  // Sizes are in bytes: a source id must have 1 to 200, while captureId and webPage are only held
  // to the upper limit. The check comes first, so nothing has been started when it refuses.
  if (source_id.empty() || source_id.size() > MAX_SOURCE_ID || (capture_id && capture_id->size() > MAX_SOURCE_ID) ||
      (web_page && web_page->size() > MAX_SOURCE_ID))
    return std::unexpected(AppError::invalid_input("The sound source has no usable name."));
  // Stays empty when there is no application handle, and is passed on that way.
  capture::SoundEnded on_ended;
  if (framework::AppHandle* app = call.app()) {
    on_ended = [handle = *app](const std::string& id, const std::string& reason) mutable {
      handle.emit("sound_source_ended", records::Json{{"sourceId", id}, {"reason", reason}});
    };
  }
  // The order decides which source wins: webPage before captureId before deviceId. A call that
  // sends both webPage and captureId records the page and ignores the other.
  if (web_page) return web_page_sound_start(source_id, *web_page, std::move(on_ended));
  if (capture_id) {
    // A long name is cut to its first 200 bytes instead of being refused, and a missing one
    // becomes empty text. Unlike start, start_feed gives its info directly, so there is no error
    // to check.
    auto info = capture::sound_captures().start_feed(source_id, *capture_id, name.value_or("").substr(0, 200),
                                                     std::move(on_ended));
    return records::Json{{"name", info.name}, {"rate", info.rate}, {"channels", info.channels}};
  }
  auto host = platform::system_audio_input_host();
  auto info = capture::sound_captures().start(source_id, device_id.value_or(""), *host, std::move(on_ended));
  if (!info) return std::unexpected(AppError::msg(info.error()));
  return records::Json{{"name", info->name}, {"rate", info->rate}, {"channels", info->channels}};
}

// The sound device of a camera's own microphone, {"id", "name"} as
// `audio_devices_list` has them; null when it has none of its own.
Result<records::Json> camera_sound_device(Call&, std::string device_id) {
  // The devices are listed anew on each call, so a camera unplugged since the page last asked is
  // reported as not found, which differs from the null given for a camera without a microphone.
  auto cameras = capture::default_camera_env().library->devices();
  auto camera = std::find_if(cameras.begin(), cameras.end(), [&](const auto& c) { return c.id == device_id; });
  if (camera == cameras.end())
    return std::unexpected(AppError::not_found("That camera is not connected to this computer any more."));
  auto host = platform::system_audio_input_host();
  auto mic = capture::own_microphone_of(camera->device_path, *host);
  if (!mic) return records::Json(nullptr);
  // A microphone that gives no name is shown under its id, so `name` is always text.
  return records::Json{{"id", mic->id()}, {"name", mic->name().value_or(mic->id())}};
}

// When they were recorded, then little-endian floats, interleaved stereo.
void sound_source_take(Call& call) {
  // Answers with bytes, which wrap cannot do since it writes JSON; hence the argument is read by
  // hand.
  std::string source_id;
  // arg has already rejected the call when it returns false, so answering again here would be a
  // second answer.
  if (!call.arg("sourceId", source_id)) return;
  auto taken = capture::sound_captures().take_stamped(source_id);
  // The clock is read after the samples were taken, so the time handed to take_reply is not
  // earlier than the take.
  call.responder().succeed_bytes(capture::take_reply(taken, capture::steady_now_us()));
}
}  // namespace

void set_room_sound_sink(RoomSoundSink sink) { g_room_sound.set(std::move(sink)); }

void register_capture_commands(Registry& r) {
  // Camera permission is not asked for on this system.
  r.set("camera_access_status", wrap([](Call&) { return broadcast_support::camera_access_status(); }));
  r.set("room_sound_push", room_sound_push);
  r.set("camera_devices", wrap([](Call&) { return camera_devices(); }));
  // Keys pair with parameters by position. wrap panics at registration when the count differs, but
  // it cannot notice a swap: exchanging "deviceIndex" and "fps", both uint32_t, would register and
  // then start the wrong camera at a wrong rate.
  r.set("camera_capture_start",
        wrap(camera_capture_start, {"captureId", "deviceId", "deviceIndex", "fps", "width", "height"}));
  // Cameras and screens are stopped through the same stop_capture, by capture id alone. The body
  // returns nothing, so the page gets null and no word on whether the id was in use.
  r.set("camera_capture_stop",
        wrap([](Call&, std::string capture_id) { capture::stop_capture(capture_id); }, {"captureId"}));
  r.set("sound_source_start",
        wrap([](Call& c, std::string source_id, std::optional<std::string> device_id,
                std::optional<std::string> capture_id, std::optional<std::string> name,
                std::optional<std::string> web_page) {
          return sound_source_start(c, std::move(source_id), std::move(device_id), std::move(capture_id), std::move(name),
                                    std::move(web_page));
        }, {"sourceId", "deviceId", "captureId", "name", "webPage"}));
  r.set("sound_source_take", sound_source_take);
  r.set("camera_sound_device", wrap(camera_sound_device, {"deviceId"}));
  r.set("sound_source_stop",
        wrap([](Call&, std::string source_id) { capture::sound_captures().stop(source_id); }, {"sourceId"}));
  r.set("screen_targets", wrap([](Call&) { return screen_targets(); }));
  r.set("screen_capture_start",
        wrap(screen_capture_start, {"captureId", "kind", "targetId", "fps", "height", "title"}));
  // Stops the producer; its picture goes with the entry.
  r.set("screen_capture_stop",
        wrap([](Call&, std::string capture_id) { capture::stop_capture(capture_id); }, {"captureId"}));
}

}  // namespace vantora::commands
