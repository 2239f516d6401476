// Commands of songs and media library: the song library (list, search, read,
// save, delete, import) and the three places songs are gathered from before
// the page stores them (pasted text, song files, EasyWorship), plus reading
// one song from a web page.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/display/file_dialog.h"
#include "app/shell/text.h"
#include "app/songs/easyworship.h"
#include "app/songs/page_fetch.h"
#include "app/songs/pasted.h"
#include "app/songs/slot.h"
#include "app/songs/song_files.h"

namespace vantora::commands {

void register_songs_commands(Registry& r) {
  using std::optional;
  using std::string;
  r.set("songs_list", wrap([](Call& c, optional<uint64_t> limit) {
          optional<int64_t> n;
          // Beyond INT64_MAX every song is listed anyway.
          if (limit) n = static_cast<int64_t>(std::min<uint64_t>(*limit, INT64_MAX));
          return songs::songs_db_songs_list(*c.state(), n);
        }, {"limit"}, Inject::State));
  r.set("songs_search",
        wrap([](Call& c, string query) { return songs::songs_db_songs_search(*c.state(), query); }, {"query"},
             Inject::State));
  r.set("songs_get", wrap([](Call& c, string source, int64_t id) {
          return songs::songs_db_song_get(*c.state(), source, id);
        }, {"source", "id"}, Inject::State));
  r.set("songs_upsert",
        wrap([](Call& c, songs::SongInput song) { return songs::songs_db_song_upsert(*c.state(), song); }, {"song"},
             Inject::State));
  // `source` is optional: a shipped song's id never deletes the user song
  // that shares it.
  r.set("songs_delete", wrap([](Call& c, int64_t id, optional<string> source) {
          return songs::songs_db_song_delete(*c.state(), id, source);
        }, {"id", "source"}, Inject::State));
  r.set("songs_existing_keys",
        wrap([](Call& c) { return songs::songs_db_song_existing_keys(*c.state()); }, {}, Inject::State));
  r.set("songs_import", wrap([](Call& c, std::vector<songs::SongImportInput> items) {
          return songs::songs_import(*c.state(), items);
        }, {"songs"}, Inject::State));
  r.set("song_read_pasted", wrap([](Call&, string text, optional<string> source_url) {
          return songs::read_pasted_song(text, source_url);
        }, {"text", "sourceUrl"}));
  r.set("easyworship_read", wrap([](Call&, string path) { return songs::easyworship_read(path); }, {"path"}));
  r.set("easyworship_pick_folder", wrap([](Call& c) -> optional<string> {
          if (c.app() == nullptr) return std::nullopt;
          auto picked = display::select_folder_dialog(*c.app(), "Select your EasyWorship \u201CData\u201D folder");
          if (!picked) return std::nullopt;
          return utf8_lossy(picked->string());
        }),
        records::Json(nullptr));
  r.set("song_files_pick", wrap([](Call& c) {
          std::vector<std::filesystem::path> picked;
          if (c.app() != nullptr)
            picked = display::open_files_dialog(
                *c.app(), "Import song files",
                {"Song files (SongSelect, ChordPro)", {"txt", "usr", "cho", "chopro", "chordpro", "pro", "crd"}});
          return songs::read_song_files(picked);
        }),
        records::Json::parse(R"({"files":[],"skipped":[]})"));
  r.set("song_folder_read", wrap([](Call&, string path) { return songs::read_song_folder(path); }, {"path"}));
  r.set("song_import_from_url", wrap([](Call&, string url) { return songs::song_import_from_url(url); }, {"url"}));
}

}  // namespace vantora::commands
