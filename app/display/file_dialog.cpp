#include "app/display/file_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>

#include "framework/app.h"

namespace vantora::display {

namespace {

using Mode = DialogRequest::Kind;

std::mutex stand_in_m;
DialogStandIn& stand_in() {
  static DialogStandIn s;
  return s;
}

struct Pending {
  std::promise<std::vector<std::filesystem::path>> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::filesystem::path> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      picked.emplace_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  pending->done.set_value(std::move(picked));
}

std::vector<std::filesystem::path> run_dialog(framework::AppHandle& app, const std::string& title,
                                              const std::optional<FileFilter>& filter, Mode mode,
                                              const std::string& proposed_name = {}) {
  {
    std::unique_lock<std::mutex> l(stand_in_m);
    if (DialogStandIn fake = stand_in()) {
      l.unlock();
      return fake(DialogRequest{mode, title, filter, proposed_name});
    }
  }
  if (app.on_main_thread()) return {};
  auto* pending = new Pending;
  auto answer = pending->done.get_future();
  app.run_on_main([pending, title, filter, mode, proposed_name] {
    if (gdk_display_get_default() == nullptr) {
      pending->done.set_value({});
      delete pending;
      return;
    }
    const bool folder = mode == Mode::SelectFolder;
    const bool save = mode == Mode::SaveFile;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
        save ? "_Save" : (folder ? "_Select" : "_Open"), "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), mode == Mode::OpenFiles);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), proposed_name.c_str());
    }
    if (filter) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter->name.c_str());
      for (const auto& ext : filter->extensions) {
        // Either letter case of the extension.
        std::string pattern = "*.";
        for (char c : ext) {
          const char lower = static_cast<char>(g_ascii_tolower(c));
          const char upper = static_cast<char>(g_ascii_toupper(c));
          pattern += lower == upper ? std::string(1, c) : std::string("[") + lower + upper + "]";
        }
        gtk_file_filter_add_pattern(f, pattern.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), f);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

}  // namespace

void set_dialog_stand_in(DialogStandIn fake) {
  std::lock_guard<std::mutex> l(stand_in_m);
  stand_in() = std::move(fake);
}

std::optional<std::filesystem::path> open_file_dialog(framework::AppHandle& app, const std::string& title,
                                                      const FileFilter& filter) {
  auto picked = run_dialog(app, title, filter, Mode::OpenFile);
  if (picked.empty()) return std::nullopt;
  return picked.front();
}

std::vector<std::filesystem::path> open_files_dialog(framework::AppHandle& app, const std::string& title,
                                                     const FileFilter& filter) {
  return run_dialog(app, title, filter, Mode::OpenFiles);
}

std::optional<std::filesystem::path> save_file_dialog(framework::AppHandle& app, const std::string& title,
                                                      const std::string& proposed_name,
                                                      const std::optional<FileFilter>& filter) {
  auto picked = run_dialog(app, title, filter, Mode::SaveFile, proposed_name);
  if (picked.empty()) return std::nullopt;
  return picked.front();
}

std::optional<std::filesystem::path> select_folder_dialog(framework::AppHandle& app, const std::string& title) {
  auto picked = run_dialog(app, title, std::nullopt, Mode::SelectFolder);
  if (picked.empty()) return std::nullopt;
  return picked.front();
}

}  // namespace vantora::display
