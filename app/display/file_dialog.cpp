#include "app/display/file_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "framework/app.h"

namespace vantora::display {

namespace {

struct Pending {
  std::promise<std::optional<std::filesystem::path>> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::filesystem::path> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      picked = std::filesystem::path(file);
      g_free(file);
    }
  }
  g_object_unref(dialog);
  pending->done.set_value(std::move(picked));
}

}  // namespace

std::optional<std::filesystem::path> open_file_dialog(framework::AppHandle& app, const std::string& title,
                                                      const FileFilter& filter) {
  if (app.on_main_thread()) return std::nullopt;
  auto* pending = new Pending;
  auto answer = pending->done.get_future();
  app.run_on_main([pending, title, filter] {
    if (gdk_display_get_default() == nullptr) {
      pending->done.set_value(std::nullopt);
      delete pending;
      return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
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
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

}  // namespace vantora::display
