// Commands of live streaming: destinations, their figures and the stream
// keys; and the broadcast screens' small desktop commands.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/api/account.h"
#include "app/base/runtime.h"
#include "app/broadcast/encoded.h"
#include "app/broadcast/overlay_files.h"
#include "app/broadcast/rtmp/destinations.h"
#include "app/broadcast/rtmp/intake.h"
#include "app/broadcast/rtmp/stream_keys.h"
#include "app/broadcast/support/desktop.h"
#include "app/commands/errors.h"
#include "app/commands/raw_body.h"
#include "app/commands/registry.h"
#include "app/display/file_dialog.h"
#include "app/library/asset_scope.h"
#include "app/library/program_ports.h"
#include "app/overlay/remote.h"
#include "app/shell/system/keep_awake.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"
#include "platform/keychain.h"

namespace vantora::commands {

namespace rtmp = broadcast_rtmp;
namespace support = broadcast_support;

namespace {

// One encoded piece for every destination; answered when it has been offered
// (a configuration record may wait for room in a full queue).
void stream_send(Call& call) {
  const InvokeRequest& req = call.request();
  const auto kind = visible_header(req, "x-kind");
  const auto ts = visible_header(req, "x-ts");
  const auto tsu = visible_header(req, "x-tsu");
  const auto key = visible_header(req, "x-key");
  auto view = [](const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
  };
  auto piece = rtmp::read_media_piece({view(kind), view(ts), view(tsu), view(key)}, req.raw());
  if (!piece) return call.reject(piece.error());
  auto responder = std::make_shared<Responder>(std::move(call.responder()));
  base::Runtime& rt = base::global_runtime();
  auto task = rtmp::stream_send(rt, rtmp::stream_registry(), std::move(*piece));
  rt.spawn_with<Result<void>>(std::move(task), [responder](base::TaskResult<Result<void>> r) {
    if (!r) return responder->fail_text("stream send did not finish: " + r.error().message());
    if (!*r) return responder->fail(app_error_to_ipc_value(r->error()));
    responder->succeed("null");
  });
}

// The pieces that queued in the page while the one before was on its way,
// in the recording's batch form, each sent as stream_send sends one and in
// their order: one round trip a piece left a busy computer's stream seconds
// behind, and the rest of the page's calls waited behind it.
base::Task<Result<void>> send_in_order(base::Runtime& rt, std::vector<rtmp::MediaPiece> pieces) {
  for (auto& piece : pieces) {
    auto sent = co_await rtmp::stream_send(rt, rtmp::stream_registry(), std::move(piece));
    if (!sent) co_return sent;
  }
  co_return Result<void>{};
}

void stream_send_batch(Call& call) {
  const RawBody* body = call.request().raw();
  if (body == nullptr) return call.reject(AppError::msg("expected raw body"));
  auto chunks = broadcast::parse_chunk_batch(*body);
  if (!chunks) return call.reject(chunks.error());
  std::vector<rtmp::MediaPiece> pieces;
  pieces.reserve(chunks->size());
  for (const broadcast::MediaChunk& c : *chunks) {
    rtmp::MediaPiece piece;
    piece.kind = static_cast<uint8_t>(c.kind);
    piece.key = c.key;
    piece.recording_ts_us = c.ts_us;
    piece.timestamp_ms = static_cast<uint32_t>(c.ts_us / 1000);
    piece.data = std::make_shared<const std::vector<uint8_t>>(c.bytes.begin(), c.bytes.end());
    pieces.push_back(std::move(piece));
  }
  auto responder = std::make_shared<Responder>(std::move(call.responder()));
  base::Runtime& rt = base::global_runtime();
  rt.spawn_with<Result<void>>(send_in_order(rt, std::move(pieces)), [responder](base::TaskResult<Result<void>> r) {
    if (!r) return responder->fail_text("stream send did not finish: " + r.error().message());
    if (!*r) return responder->fail(app_error_to_ipc_value(r->error()));
    responder->succeed("null");
  });
}

void stream_stop(Call& call) {
  std::optional<std::string> id;
  if (!call.arg("id", id)) return;
  auto responder = std::make_shared<Responder>(std::move(call.responder()));
  base::Runtime& rt = base::global_runtime();
  auto task = rtmp::stream_stop(rt, rtmp::stream_registry(), std::move(id));
  rt.spawn_with<void>(std::move(task), [responder](base::TaskResult<void>) { responder->succeed("null"); });
}
std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

Result<framework::AppHandle*> app_of(Call& call) {
  if (call.app() == nullptr) return fail(AppError::msg("no application handle for command `" + call.name() + "`"));
  return call.app();
}

const display::FileFilter OVERLAY_OPEN_FILTER{"Vantora overlay", {"json", "vnoverlay"}};
const display::FileFilter OVERLAY_SAVE_FILTER{"Vantora overlay", {"json"}};
const display::FileFilter MUSIC_FILTER{"Music", {"mp3", "wav", "m4a", "aac", "flac", "ogg"}};

}  // namespace

void register_broadcast_commands(Registry& r) {
  r.set("stream_send", stream_send);
  r.set("stream_send_batch", stream_send_batch);
  r.set("stream_stop", stream_stop);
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
  // Before the first key or remote link is stored: whether the keychain will
  // keep it ("ready"), will first ask for a new keyring's password
  // ("setup"), or cannot be reached ("unavailable"); and whether the running
  // remote's link is kept.
  r.set("keychain_status", wrap([](Call&) {
          return records::Json{{"state", platform::keychain_readiness_name(platform::process_keychain()->readiness())},
                               {"remoteLinkKept", overlay::remote_link_remembered()}};
        }));
  // {"remembered"}: false when the keychain did not take it (the key still
  // serves this run).
  r.set("stream_key_set", wrap([](Call&, std::string id, std::string key) {
          return records::Json{{"remembered", rtmp::stream_keys().set(id, key)}};
        }, {"id", "key"}));

  // The operator's switch for a service. Turning it off may end the last
  // live thing, so a sign-out the server asked for meanwhile is applied now.
  r.set("keep_awake", wrap([](Call& c, bool on) {
          set_keep_awake(KeepAwakeReason::StreamingOrRecording, on);
          if (!on && c.state() != nullptr) api::apply_held_revocation(*c.state(), true);
        }, {"on"}, Inject::State));
  r.set("reveal_path", wrap([](Call&, std::string path) {
          return support::reveal_path(path, support::desktop_reveal_ports());
        }, {"path"}));
  r.set("open_camera_settings", wrap([](Call&) { return support::open_camera_settings(); }));
  r.set("list_folder_images", wrap([](Call& c, std::string path) {
          const library::AssetScope scope = library::app_asset_scope(c.app());
          return support::list_folder_images(path, [&](const std::string& p) {
            (void)library::asset_allow_media(scope, p);  // the picker still lists it
          });
        }, {"path"}));
  // Overlay files and the broadcast pickers: the system's dialogs, on a
  // worker of the task (the loop keeps running while the operator chooses).
  r.set("custom_overlay_import", wrap([](Call& c) -> Result<std::optional<std::string>> {
          auto picked = display::open_file_dialog(*TRY(app_of(c)), "Import overlay", OVERLAY_OPEN_FILTER);
          if (!picked) return std::nullopt;
          return TRY(broadcast::read_overlay_file(*picked));
        }));
  r.set("custom_overlay_export", wrap([](Call& c, std::string suggested_name, std::string contents)
                                          -> Result<std::optional<std::string>> {
          auto picked = display::save_file_dialog(*TRY(app_of(c)), "Export overlay",
                                                  broadcast::overlay_file_name(suggested_name), OVERLAY_SAVE_FILTER);
          if (!picked) return std::nullopt;
          TRY(broadcast::write_overlay_file(*picked, contents));
          return path_text(*picked);
        }, {"suggestedName", "contents"}));
  r.set("select_music_files", wrap([](Call& c) -> Result<std::vector<std::string>> {
          framework::AppHandle* app = TRY(app_of(c));
          const library::AssetScope scope = library::app_asset_scope(app);
          std::vector<std::string> out;
          for (const auto& p : display::open_files_dialog(*app, "Add tracks", MUSIC_FILTER)) {
            (void)library::asset_allow_media(scope, p.string());  // listed even when the page cannot load it
            out.push_back(path_text(p));
          }
          return out;
        }));
  // The dialog's title says what the folder is for, when the page says.
  r.set("select_folder", wrap([](Call& c, std::optional<std::string> title) -> Result<std::optional<std::string>> {
          auto picked = display::select_folder_dialog(*TRY(app_of(c)), title ? title->substr(0, 200) : std::string());
          if (!picked) return std::nullopt;
          return path_text(*picked);
        }, {"title"}));
  r.set("camera_access_request", wrap([](Call&) -> Result<std::string> {
          auto status = blocking_work([] { return support::camera_access_status(); });
          if (!status) return fail(AppError::msg("camera access request failed: the worker ended without a result"));
          return std::move(*status);
        }));
}

}  // namespace vantora::commands
