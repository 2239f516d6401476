/*
 * Lists a folder's images in natural order and reveals a path in the desktop's file manager over
 * D-Bus. reveal_path works only through the RevealPorts it is given: it first asks show_item to
 * point at a file, and opens the containing folder through the launcher when that does not work
 * out. desktop_reveal_ports supplies the real ports, so tests can pass fakes. The camera functions
 * give fixed answers.
 */
#include "app/broadcast/support/desktop.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/shell/text.h"
#include "app/shell/utilities.h"

namespace vantora::broadcast_support {
namespace fs = std::filesystem;

namespace {

bool is_image_extension(const std::string& ext) {
  static const char* const EXTENSIONS[] = {"png", "jpg", "gif", "bmp", "jpeg", "webp"};
  std::string lower = ext;
  // Only A to Z are lowered, whatever the locale: 'G' (71) plus 32 is 'g' (103), so "PNG" matches
  // "png".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  return std::any_of(std::begin(EXTENSIONS), std::end(EXTENSIONS), [&](const char* e) { return lower == e; });
}

Result<void> open_failed(const std::string& reason) { return fail(AppError::msg("open failed: " + reason)); }

}  // namespace

Result<std::vector<std::string>> list_folder_images(const std::string& folder,
                                                    const std::function<void(const std::string&)>& allow) {
  struct Entry {
    std::string name;
    std::string path;
  };
  std::vector<Entry> kept;
  std::error_code ec;
  // With ec given, a folder that cannot be opened sets the error instead of throwing.
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) return fail(AppError::io(ec.message()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string ext = p.extension().string();
    // "README" and ".png" have no extension and "photo." has just the dot, so all three are
    // skipped before substr(1) drops the dot.
    if (ext.size() < 2 || !is_valid_utf8(ext)) continue;
    if (!is_image_extension(ext.substr(1))) continue;
    kept.push_back({utf8_lossy(p.filename().string()), utf8_lossy(p.string())});
  }
  // A failed increment turns the iterator into the end one, so the loop stops with ec set. A
  // folder read only in part is an error, not a short list.
  if (ec) return fail(AppError::io(ec.message()));
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Entry& a, const Entry& b) { return natural_compare(a.name, b.name) < 0; });
  std::vector<std::string> paths;
  paths.reserve(kept.size());
  for (auto& e : kept) {
    // allow has to see the path before the next line moves it away.
    if (allow) allow(e.path);
    paths.push_back(std::move(e.path));
  }
  return paths;
}

ShowItem file_manager_show_item() {
  return [](const std::string& uri) -> std::expected<bool, std::string> {
    GError* err = nullptr;
    // The caller owns a reference to the shared connection, so each return after this one unrefs
    // it.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      if (err) g_error_free(err);
      return false;  // no session bus: fall back to the folder
    }
    // Ask the bus who owns the name first, so a missing file manager is not
    // started by activation only to fail.
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.FileManager1"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    // Stays FALSE when the call fails or runs past its 2000 ms, which then counts as no file
    // manager.
    gboolean has_owner = FALSE;
    if (owner) {
      g_variant_get(owner, "(b)", &has_owner);
      g_variant_unref(owner);
    }
    if (!has_owner) {
      g_object_unref(bus);
      return false;
    }
    // The "^as" format reads an array of strings up to its closing null pointer.
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return true;
    }
    // The text is copied before g_error_free releases it.
    std::string message = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return std::unexpected(std::move(message));
  };
}

RevealPorts desktop_reveal_ports() { return {platform::gio_uri_launcher(), file_manager_show_item()}; }

Result<void> reveal_path(const std::string& path, const RevealPorts& ports) {
  if (path.empty()) return open_failed("no path was given");
  std::error_code ec;
  // A file URI needs a full path, so a relative one is resolved against the working directory.
  const fs::path target = fs::absolute(fs::path(path), ec);
  if (ec) return open_failed(ec.message());
  const fs::file_status st = fs::status(target, ec);
  // Any failure to read the status gets the same "no such file" text.
  if (ec || !fs::exists(st)) return open_failed(std::make_error_code(std::errc::no_such_file_or_directory).message());
  fs::path folder = target;
  if (!fs::is_directory(st)) {
    // Only a true answer ends here. False, an error text and an empty show_item all go on to the
    // parent folder.
    if (ports.show_item) {
      // A file manager that fails to show the item still leaves the folder.
      auto shown = ports.show_item(platform::file_uri(target));
      if (shown && *shown) return {};
    }
    folder = target.parent_path();
  }
  if (!ports.launcher) return open_failed("no file manager is available");
  auto opened = ports.launcher->open_uri(platform::file_uri(folder));
  if (!opened) return open_failed(opened.error());
  return {};
}

std::string camera_access_status() { return "unknown"; }

Result<void> open_camera_settings() {
  return fail(AppError::msg("could not open camera settings: not available on this system"));
}

}  // namespace vantora::broadcast_support
