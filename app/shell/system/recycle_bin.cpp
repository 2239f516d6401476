#include "app/shell/system/recycle_bin.h"

namespace vantora {

std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& file, platform::Trash& trash) {
  auto r = trash.move_to_trash(file);
  if (r) return {};
  switch (r.error().kind) {
    case platform::TrashFailure::NoTrash: return std::unexpected("its drive has no Recycle Bin");
    case platform::TrashFailure::NotMoved: return std::unexpected("it was not moved to the Recycle Bin");
    case platform::TrashFailure::Refused: break;
  }
  return std::unexpected("the Recycle Bin refused it (code " + std::to_string(r.error().code) + ")");
}

}  // namespace vantora
