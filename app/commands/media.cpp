// Commands of local media: WebM copies of videos the pages cannot play, the
// codec families that make them unplayable, and the loopback addresses the
// web views' player loads them from.
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "app/broadcast/recordings_folder.h"
#include "app/commands/registry.h"
#include "app/media/media_codec.h"
#include "app/media/media_convert.h"
#include "app/media/media_http.h"
#include "app/media/media_sound.h"
#include "app/state/app_state.h"
#include "framework/app.h"

namespace vantora::commands {

namespace {

std::optional<std::filesystem::path> converter(Call& call) {
  return call.state() ? media::converter_path(state::resources_for_open(*call.state())) : std::nullopt;
}

Result<std::filesystem::path> app_data(Call& call) {
  if (!call.state()) return fail(AppError::configuration(state::APP_DATA_DIR_NOT_RESOLVED));
  return broadcast::app_data_dir(broadcast::recording_places(*call.state()));
}

media::AssetScopeCheck page_scope(Call& call) {
  media::AssetScopeCheck scope;
  if (framework::AppHandle* app = call.app())
    scope = [handle = *app](const std::string& canonical) { return handle.asset_scope_allows(canonical); };
  return scope;
}

// Little-endian floats, interleaved stereo, as the page's Float32Array reads
// them; once nothing more will come, {"ended": true} (and "noSound" for a
// clip without sound), or the sentence of a sound that could not be read.
void media_sound_take(Call& call) {
  std::string id;
  std::optional<uint32_t> most;
  if (!call.arg("soundId", id) || !call.arg("maxFrames", most)) return;
  const size_t frames = std::min<size_t>(most.value_or(media::MEDIA_SOUND_TAKE_FRAMES), media::MEDIA_SOUND_TAKE_FRAMES);
  media::MediaSoundTake got = media::media_sounds().take(id, frames);
  if (got.failure && got.samples.empty()) return call.reject(AppError::msg(*got.failure));
  if (got.samples.empty() && got.ended)
    return call.answer_json_text(got.no_sound ? R"({"ended":true,"noSound":true})" : R"({"ended":true})");
  std::vector<uint8_t> bytes(got.samples.size() * sizeof(float));
  if (!bytes.empty()) std::memcpy(bytes.data(), got.samples.data(), bytes.size());
  call.responder().succeed_bytes(std::move(bytes));
}

}  // namespace

void register_media_commands(Registry& r) {
  r.set("media_converter_available", wrap([](Call& call) { return converter(call).has_value(); }, {}, Inject::State));
  // The probe and the conversion run on the worker of the command's task.
  r.set("media_convert_info", wrap([](Call& call, std::string path) -> Result<media::MediaConvertInfo> {
          return media::conversions().info(converter(call), path);
        }, {"path"}, Inject::State));
  r.set("media_convert", wrap([](Call& call, std::string path, std::string id) -> Result<std::string> {
          media::ProgressSink emit;
          if (framework::AppHandle* app = call.app()) {
            emit = [handle = *app](const media::ConvertProgress& p) mutable {
              handle.emit_json(media::CONVERT_PROGRESS_EVENT, records::to_json(p));
            };
          }
          return media::conversions().convert(converter(call), path, id, app_data(call), emit);
        }, {"path", "id"}, Inject::State));
  r.set("media_converted_copy", wrap([](Call& call, std::string path) -> std::optional<std::string> {
          auto dir = app_data(call);
          return media::conversions().converted_copy(dir ? std::optional(*dir) : std::nullopt, path);
        }, {"path"}, Inject::State), Json());
  r.set("media_convert_cancel", wrap([](Call&, std::string id) { media::conversions().cancel(id); }, {"id"}));
  r.set("media_unplayable_codec", wrap([](Call&, std::string path) -> Result<std::optional<std::string>> {
          auto family = blocking_work([&] { return media::media_unplayable_codec(path); });
          if (!family) return fail(AppError::msg("media codec: the worker ended without a result"));
          return std::move(*family);
        }, {"path"}));
  r.set("media_http_url", wrap([](Call& call, std::string path) -> Result<std::string> {
          return media::media_http().address_for(path, page_scope(call));
        }, {"path"}));
  // A clip's sound for the broadcast page's mix, decoded from `fromSecs` on
  // at the clip's `speed`; a looping clip's passes `loopFrames` long.
  // `lengthLater`: opened before the page knew the clip's length, which
  // comes with media_sound_length.
  r.set("media_sound_open", wrap([](Call& call, std::string id, std::string path, double from_secs,
                                    std::optional<double> speed, std::optional<uint64_t> loop_frames,
                                    std::optional<bool> length_later) -> Result<records::Json> {
          TRY(media::media_sounds().open(converter(call), path, page_scope(call), id, from_secs,
                                         {speed.value_or(1), loop_frames.value_or(0), length_later.value_or(false)}));
          return records::Json{{"rate", media::MEDIA_SOUND_RATE}, {"channels", media::MEDIA_SOUND_CHANNELS}};
        }, {"soundId", "path", "fromSecs", "speed", "loopFrames", "lengthLater"}, Inject::State));
  r.set("media_sound_length", wrap([](Call&, std::string id, uint64_t loop_frames) -> Result<bool> {
          if (loop_frames > static_cast<uint64_t>(1e7) * media::MEDIA_SOUND_RATE)
            return fail(AppError::invalid_input("the clip's length is not a time"));
          return media::media_sounds().tell_length(id, loop_frames);
        }, {"soundId", "loopFrames"}));
  // The first seconds of the clips the page may put on air, decoded ahead.
  r.set("media_sound_prepare", wrap([](Call& call, std::vector<std::string> paths) -> uint64_t {
          return media::media_sounds().prepare(converter(call), paths, page_scope(call));
        }, {"paths"}, Inject::State));
  r.set("media_sound_take", media_sound_take);
  r.set("media_sound_stop", wrap([](Call&, std::string id) { media::media_sounds().stop(id); }, {"soundId"}));
}

}  // namespace vantora::commands
