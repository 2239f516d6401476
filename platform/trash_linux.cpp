#include <gio/gio.h>

#include "platform/trash.h"

namespace vantora::platform {
namespace {

class GioTrash final : public Trash {
 public:
  std::expected<void, TrashError> move_to_trash(const std::filesystem::path& file) override {
    if (!file.is_absolute()) return std::unexpected(TrashError{TrashFailure::NoTrash, 0, "relative path"});
    GFile* f = g_file_new_for_path(file.c_str());
    GError* err = nullptr;
    gboolean ok = g_file_trash(f, nullptr, &err);
    g_object_unref(f);
    if (ok) return {};
    TrashError e;
    e.code = err ? err->code : 0;
    e.message = err ? err->message : "unknown error";
    if (err && err->domain == G_IO_ERROR && err->code == G_IO_ERROR_NOT_SUPPORTED) {
      e.kind = TrashFailure::NoTrash;
    } else if (err && err->domain == G_IO_ERROR && err->code == G_IO_ERROR_CANCELLED) {
      e.kind = TrashFailure::NotMoved;
    } else {
      e.kind = TrashFailure::Refused;
    }
    if (err) g_error_free(err);
    return std::unexpected(std::move(e));
  }
};

}  // namespace

std::shared_ptr<Trash> gio_trash() {
  static std::shared_ptr<Trash> trash = std::make_shared<GioTrash>();
  return trash;
}

}  // namespace vantora::platform
