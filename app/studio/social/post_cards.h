#pragma once
// Post cards and saved images: posts drawn as square cards by the export
// server, or offline by the post card template when the server cannot be
// used, and the saving of cards and cached verse images for the operator.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json.h"
#include "app/shell/error.h"

namespace vantora::framework {
class AppHandle;
}
namespace vantora::state {
class AppState;
}

namespace vantora::studio {

struct PostCardImage {
  std::string title;
  std::string png;
  bool operator==(const PostCardImage&) const = default;
};

// "data:image/png;base64," + the standard Base64 of the bytes.
std::string png_data_url(std::string_view png);
// The bytes a PNG file begins with; a server's card without them is refused.
inline constexpr std::string_view PNG_MAGIC = "\x89PNG\r\n\x1a\n";

// The export server's cards for the posts ({"title","content"} read from each
// value, "Post" and "" when missing), or, when the request fails in any way,
// the offline cards in post order cycling through the four themes. An answer
// that came but is unusable fails without falling back.
Result<std::vector<PostCardImage>> render_post_cards(state::AppState& state, const std::vector<records::Json>& posts);

// The dialogs the saving commands open; tests put their own in place. Empty
// members fall back to the system's dialogs (none without a window system).
struct StudioDialogs {
  std::function<std::optional<std::filesystem::path>(const std::string& title)> pick_folder;
  std::function<std::optional<std::filesystem::path>(const std::string& title, const std::string& proposed_name)>
      save_file;
};
void set_studio_dialogs(state::AppState& state, StudioDialogs dialogs);
// The save dialog (the test's when one is set): the chosen path, or nothing
// when cancelled.
std::optional<std::filesystem::path> pick_save_path(framework::AppHandle* app, state::AppState& state,
                                                    const std::string& title, const std::string& proposed);

// The command bodies.
Result<records::Json> social_export_post_cards(state::AppState& state, const std::vector<records::Json>& posts);
Result<records::Json> social_export_post_images(state::AppState& state, const std::vector<records::Json>& posts,
                                                uint64_t now_unix_ms);
Result<bool> social_export_save_images(framework::AppHandle* app, state::AppState& state,
                                       const std::string& session_id);
records::Json social_export_cached_images(const std::string& session_id);
Result<std::string> social_export_save_image(framework::AppHandle* app, state::AppState& state,
                                             const std::string& data_url, const std::string& name);

}  // namespace vantora::studio
