/*
 * Fills the library's Ports with the running program's services. The ports keep references rather
 * than copies, so the application and its state must outlive them.
 */
#include "app/library/program_ports.h"

#include "app/base/clock.h"
#include "app/user_db/user_db.h"
#include "framework/app.h"
#include "platform/trash.h"
#include "platform/user_folders.h"

namespace vantora::library {

AssetScope app_asset_scope(framework::AppHandle* app) {
  if (app == nullptr) return {};
  // Captures the raw pointer, and turns the framework's error into an AppError so that callers
  // meet one error type.
  return [app](const std::filesystem::path& canonical) -> Result<void> {
    auto r = app->allow_asset_file(canonical.string());
    if (!r) return fail(AppError::msg(r.error().message));
    return {};
  };
}

Ports program_ports(framework::AppHandle* app, state::AppState& state) {
  Ports ports;
  ports.user_db = [&state](const std::function<Result<void>(db::Connection&)>& work) {
    // The work runs inside with_songs_db and is lent the user connection for that call.
    return user_db::with_songs_db(state, [&](user_db::SongsDb& db) { return work(db.user); });
  };
  // Without a data folder, app_data_dir keeps its default.
  if (auto dir = state.data_dir.lock()) ports.folders.app_data_dir = **dir;
  ports.folders.videos_dir = platform::user_videos_dir();
  ports.scope = app_asset_scope(app);
  ports.trash = platform::gio_trash().get();
  ports.now_text = [] { return library_now_text(base::system_clock()->unix_ms()); };
  return ports;
}

}  // namespace vantora::library
