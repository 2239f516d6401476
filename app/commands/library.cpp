// Commands of the media library, the media folder and the asset scope. The
// bodies live in app/library; each runs on the ports of the running program.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/display/file_dialog.h"
#include "app/library/asset_scope.h"
#include "app/library/program_ports.h"
#include "app/shell/text.h"

namespace vantora::commands {

namespace {

// The ports are built anew for each call from its application handle and state. The state is
// dereferenced here, so a handler has to make sure of it first, by `Inject::State` or
// `inject_state`.
library::Ports ports_of(Call& c) { return library::program_ports(c.app(), *c.state()); }

}  // namespace

// Most handlers only unpack the arguments and pass them to the library function of the same name.
// The list of names after each lambda is matched to its parameters by position, not by name, so
// the two must be changed together.
void register_library_commands(Registry& r) {
  using std::optional;
  using std::string;
  using std::vector;
  using namespace library;
  r.set("library_list", wrap([](Call& c) { return library_list(ports_of(c)); }, {}, Inject::State));
  r.set("library_add", wrap([](Call& c, vector<string> paths, optional<string> collection, bool copy,
                               string origin) { return library_add(ports_of(c), paths, collection, copy, origin); },
                            {"paths", "collection", "copy", "origin"}, Inject::State));
  r.set("library_copy_into_folder",
        wrap([](Call& c, string id) { return library_copy_into_folder(ports_of(c), id); }, {"id"}, Inject::State));
  r.set("library_relink", wrap([](Call& c, string id, string path) { return library_relink(ports_of(c), id, path); },
                               {"id", "path"}, Inject::State));
  r.set("library_update", wrap([](Call& c, string id, LibraryPatch patch) {
          return library_update(ports_of(c), id, patch);
        }, {"id", "patch"}, Inject::State));
  r.set("library_mark_used",
        wrap([](Call& c, vector<string> ids) { return library_mark_used(ports_of(c), ids); }, {"ids"}, Inject::State));
  // The page's key is `trashFiles` although the parameter is called `trash`. Being optional, an
  // absent list reaches the library as no value, which is distinct from an empty list.
  r.set("library_remove", wrap([](Call& c, vector<string> ids, optional<vector<string>> trash) {
          return library_remove(ports_of(c), ids, trash);
        }, {"ids", "trashFiles"}, Inject::State));
  r.set("library_save_thumb", wrap([](Call& c, string id, vector<uint8_t> data) {
          return library_save_thumb(ports_of(c), id, data);
        }, {"id", "data"}, Inject::State));
  // The bytes go back as they are, not as JSON.
  r.set("library_read_head", [](Call& c) {
    // Written without `wrap` because it answers with bytes, so it has to secure the state itself
    // before `ports_of` uses it.
    if (!c.inject_state()) return;
    string path;
    uint64_t max_bytes = 0;
    // The arguments are read in turn and the first one that fails ends the handler, so `maxBytes`
    // isn't looked at after a bad `path`.
    if (!c.arg("path", path) || !c.arg("maxBytes", max_bytes)) return;
    auto bytes = library_read_head(ports_of(c), path, max_bytes);
    if (!bytes) return c.reject(bytes.error());
    c.responder().succeed_bytes(std::move(*bytes));
  });
  r.set("library_scan_folder", wrap([](Call& c, string path, bool recursive) {
          return library_scan_folder(ports_of(c), path, recursive);
        }, {"path", "recursive"}, Inject::State));
  r.set("library_collections_list",
        wrap([](Call& c) { return library_collections_list(ports_of(c)); }, {}, Inject::State));
  r.set("library_collection_save", wrap([](Call& c, string name, int64_t position) {
          return library_collection_save(ports_of(c), name, position);
        }, {"name", "position"}, Inject::State));
  r.set("library_collection_rename", wrap([](Call& c, string from, string to) {
          return library_collection_rename(ports_of(c), from, to);
        }, {"from", "to"}, Inject::State));
  r.set("library_collection_remove", wrap([](Call& c, string name) {
          return library_collection_remove(ports_of(c), name);
        }, {"name"}, Inject::State));
  r.set("library_media_folder", wrap([](Call& c) -> Result<string> {
          // The folder or the error comes from the resolver; a path has no JSON form of its own
          // here, so it is answered as a string.
          auto dir = resolve_media_dir(ports_of(c).folders);
          if (!dir) return fail(std::move(dir).error());
          return dir->string();
        }, {}, Inject::State));
  r.set("library_set_media_folder", wrap([](Call& c, optional<string> path) -> Result<string> {
          // The answer is the folder that `set_media_folder` returns, not the argument repeated,
          // so the page learns the result even when it sent no path.
          auto dir = set_media_folder(ports_of(c).folders, path);
          if (!dir) return fail(std::move(dir).error());
          return dir->string();
        }, {"path"}, Inject::State));
  r.set("asset_allow_media", wrap([](Call& c, string path) {
          // Only the application handle is needed for the scope, so this command doesn't ask for
          // the state.
          return asset_allow_media(app_asset_scope(c.app()), path);
        }, {"path"}));
  // The chosen files come back in the dialog's order, each already let into
  // the pages' scope so the page can show it before it is added.
  r.set("library_pick_files", wrap([](Call& c) {
          vector<string> chosen;
          // Without an application there is no dialog to open, and the page gets an empty list
          // instead of an error.
          if (c.app() == nullptr) return chosen;
          const auto picked = display::open_files_dialog(
              *c.app(), "Add to the Library",
              {"Media", {"png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "svg", "mp4", "mov", "m4v", "webm",
                         "pdf", "pptx"}});
          // The scope is fetched once and used for all the chosen files.
          const AssetScope scope = app_asset_scope(c.app());
          // The result of letting a file into the scope is ignored, so a file that is refused
          // there still appears in the answer and doesn't cost the page the rest of its choice.
          for (const auto& path : picked) {
            (void)asset_allow_media(scope, path.string());
            // The scope was given the path unchanged; only the copy for the page is turned into
            // valid UTF-8, as JSON text requires.
            chosen.push_back(utf8_lossy(path.string()));
          }
          return chosen;
        }),
        records::Json::parse("[]"));
  // Works from the path alone, with neither the ports nor the application.
  r.set("asset_media_size", wrap([](Call&, string path) { return asset_media_size(path); }, {"path"}));
}

}  // namespace vantora::commands
