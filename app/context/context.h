#pragma once
// The application context compiled into the program: identity, the operator
// window's definition, the pages' security policy, the asset scope, the
// updater's settings and the permission data. Built once at start.
#include <memory>
#include <string_view>

#include "app/context/ui_assets.h"
#include "framework/context.h"

namespace vantora::context {

inline constexpr std::string_view PRODUCT_NAME = "Vantora";
inline constexpr std::string_view VERSION = "2.2.1";
// Also the name of the app-data folder.
inline constexpr std::string_view IDENTIFIER = "app.vantora.desktop";
inline constexpr std::string_view WEBSITE_ORIGIN = "https://vantora.app";
inline constexpr std::string_view API_HOST = "api.vantora.app";
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";
inline constexpr std::string_view AUTHORS = "Vantora Software <https://vantora.app>";

// The production and development policies of the app's pages.
std::string production_policy();
std::string development_policy();

// The "updater" entry of the plugin settings.
framework::Json updater_settings();

// The 32 x 32 RGBA default window icon (4096 bytes).
framework::Icon default_window_icon();

// Never fails on the compiled-in data; a broken constant panics.
framework::Context generate_context(std::shared_ptr<const framework::AssetProvider> assets);

// The body of the context-creation thread.
framework::Context build_context_thread(std::shared_ptr<const framework::AssetProvider> assets);

}  // namespace vantora::context
