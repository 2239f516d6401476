#include "app/display/file_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <set>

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

// The dialogs still waiting for the operator. When the program closes, the
// loop that would answer them has ended: each is answered with nothing, or
// the command waiting on it would hold the program open for ever.
std::mutex open_m;
std::set<Pending*> open_dialogs;
bool dialogs_closed = false;

// The first answer wins; false when the dialog was answered already.
bool answer(Pending* p, std::vector<std::filesystem::path> paths) {
  std::lock_guard<std::mutex> l(open_m);
  if (open_dialogs.erase(p) == 0) return false;
  p->done.set_value(std::move(paths));
  return true;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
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
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answer(pending.get(), std::move(picked));
}

// The titles of the operator's window and of the audience display, read on
// the loop.
struct Owners {
  std::string operator_title;
  std::string display_title;
};

Owners window_owners(framework::AppHandle& app) {
  Owners o;
  if (auto main = app.window_info("main")) o.operator_title = main->title;
  if (auto shown = app.window_info("display")) o.display_title = shown->title;
  return o;
}

// The window the dialog belongs to: the one the operator is working in (it
// has the keyboard), never the audience display; else the operator's window.
GtkWindow* asking_window(const Owners& owners) {
  GtkWindow* active = nullptr;
  GtkWindow* main = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    const char* t = gtk_window_get_title(w);
    const std::string title = t ? t : "";
    if (!owners.display_title.empty() && title == owners.display_title) continue;
    if (!main && !owners.operator_title.empty() && title == owners.operator_title) main = w;
    if (!active && gtk_window_is_active(w)) active = w;
  }
  g_list_free(all);
  return active ? active : main;
}

const char* default_title(Mode mode) {
  switch (mode) {
    case Mode::SelectFolder: return "Select Folder";
    case Mode::SaveFile: return "Save File";
    case Mode::OpenFile:
    case Mode::OpenFiles: break;
  }
  return "Open File";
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
  auto chosen = pending->done.get_future();
  {
    std::lock_guard<std::mutex> l(open_m);
    if (dialogs_closed) {
      delete pending;
      return {};
    }
    open_dialogs.insert(pending);
  }
  app.run_on_main([&app, pending, title, filter, mode, proposed_name] {
    // From here this task, then the dialog's response, owns the record.
    if (gdk_display_get_default() == nullptr) {
      answer(pending, {});
      delete pending;
      return;
    }
    // Closed before the loop came to it: answered with nothing already.
    bool waiting;
    {
      std::lock_guard<std::mutex> l(open_m);
      waiting = open_dialogs.contains(pending);
    }
    if (!waiting) {
      delete pending;
      return;
    }
    const bool folder = mode == Mode::SelectFolder;
    const bool save = mode == Mode::SaveFile;
    GtkWindow* parent = asking_window(window_owners(app));
    GtkWidget* widget = gtk_file_chooser_dialog_new(
        title.empty() ? default_title(mode) : title.c_str(), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
        "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : (folder ? "_Select" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
    GtkWindow* window = GTK_WINDOW(widget);
    // Over the window that asked, on its monitor, and above a full-screen
    // display that stays on top of everything else; the operator answers it
    // before going on in that window.
    gtk_window_set_modal(window, parent != nullptr);
    gtk_window_set_position(window, parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(window, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    gtk_file_chooser_set_select_multiple(chooser, mode == Mode::OpenFiles);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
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
      gtk_file_chooser_add_filter(chooser, f);
    }
    g_signal_connect(widget, "response", G_CALLBACK(on_response), pending);
    gtk_widget_show(widget);
    gtk_window_present(window);
  });
  return chosen.get();
}

}  // namespace

void close_dialogs() {
  std::lock_guard<std::mutex> l(open_m);
  dialogs_closed = true;
  // The records stay with the loop's task or the dialog's response, which
  // free them (a dialog on the screen when the loop ended keeps its few
  // bytes).
  for (Pending* p : open_dialogs) p->done.set_value({});
  open_dialogs.clear();
}

void reopen_dialogs() {
  std::lock_guard<std::mutex> l(open_m);
  dialogs_closed = false;
}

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
