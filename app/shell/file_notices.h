#pragma once
// What the program found wrong with the user's own files (a settings file
// cut short, a damaged history or songs database) and did about it, kept for
// the run so the operator page can say it in words when it opens, and
// announced as it happens once a page is there to hear it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantora {

struct FileNotice {
  std::string file;   // the file's own name: "settings.json", "transcriptions.db", "user-songs.db", "notes.db", "imported-bibles.db"
  std::string title;  // a few words: "Settings file damaged"
  std::string text;   // what happened and what was done, in sentences
  std::optional<std::string> kept_as;  // where the damaged file is kept, when it was set aside
  int64_t at_ms = 0;
  // One sentence for a narrow place (the listening panel); empty: `text`.
  std::string brief;
};

// Records the notice (one with the same file and text is kept once) and
// hands it to the sink when one is set.
void add_file_notice(FileNotice notice);

// Every notice of this run, oldest first.
std::vector<FileNotice> file_notices();

// Where new notices are announced (the `file_notice` event); set once the
// application handle exists.
void set_file_notice_sink(std::function<void(const FileNotice&)> sink);

// {file, title, text, brief, keptAs, atMs}: the form of the event and the list command.
nlohmann::ordered_json file_notice_json(const FileNotice& notice);

// A test's clean start.
void clear_file_notices_for_tests();

}  // namespace vantora
