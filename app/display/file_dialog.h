#pragma once
// The system's file-open, save and folder dialogs, over GTK on the window
// system's loop. Waits for the operator; nothing when cancelled or when no
// GTK display is open (the headless backend). A dialog opens over the window
// the operator is working in, on its monitor, above a full-screen display.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora::framework {
class AppHandle;
}

namespace vantora::display {

struct FileFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // "png", "jpg", ...
};

// Must not be called on the loop thread (it waits for the loop to answer).
std::optional<std::filesystem::path> open_file_dialog(framework::AppHandle& app, const std::string& title,
                                                      const FileFilter& filter);
// Several files, in the order the dialog gives them; empty when cancelled.
std::vector<std::filesystem::path> open_files_dialog(framework::AppHandle& app, const std::string& title,
                                                     const FileFilter& filter);
// Where to save a new file, proposing `proposed_name` (the dialog asks before
// an existing file is replaced); nothing when cancelled.
std::optional<std::filesystem::path> save_file_dialog(framework::AppHandle& app, const std::string& title,
                                                      const std::string& proposed_name,
                                                      const std::optional<FileFilter>& filter = std::nullopt);
// One folder; nothing when cancelled. An empty title keeps the dialog's own.
std::optional<std::filesystem::path> select_folder_dialog(framework::AppHandle& app, const std::string& title);

// The program is closing: every dialog still waiting is answered with
// nothing (as if cancelled), and one asked for later answers nothing at
// once. reopen_dialogs() undoes it for a new run in the same process.
void close_dialogs();
void reopen_dialogs();

// What a dialog was asked to show.
struct DialogRequest {
  enum class Kind : uint8_t { OpenFile, OpenFiles, SaveFile, SelectFolder };
  Kind kind = Kind::OpenFile;
  std::string title;
  std::optional<FileFilter> filter;
  std::string proposed_name;  // SaveFile
};
// Tests answer the dialogs in place of the operator: the stand-in sees each
// request and gives the chosen paths (none: cancelled). An empty one brings
// the system's dialogs back.
using DialogStandIn = std::function<std::vector<std::filesystem::path>(const DialogRequest&)>;
void set_dialog_stand_in(DialogStandIn stand_in);

}  // namespace vantora::display
