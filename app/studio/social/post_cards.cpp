/*
 * Turns posts into square PNG cards and hands cards and cached verse images to the operator as
 * data URLs, as export files or through a dialog. Card drawing goes through render_post_cards,
 * which asks the export server first and draws offline only when the request itself fails. The
 * folder save works from what was cached for the session, so it has nothing to write until
 * something was generated. Dialog overrides sit in the app state behind a lock; with neither an
 * override nor an app handle, a picker behaves as if cancelled.
 */
#include "app/studio/social/post_cards.h"

#include <fmt/format.h>

#include <mutex>

#include "app/api/client.h"
#include "app/api/requests.h"
#include "app/base/base64.h"
#include "app/display/file_dialog.h"
#include "app/shell/trace.h"
#include "app/state/app_state.h"
#include "app/studio/cards/markup.h"
#include "app/studio/social/caches.h"
#include "app/studio/social/church.h"

namespace vantora::studio {

namespace fs = std::filesystem;
using records::Json;

namespace {


struct DialogSlot {
  std::mutex m;
  StudioDialogs dialogs;
};

// Hands out a copy, so the lock is released before a dialog opens; a dialog may stay open long
// without blocking set_studio_dialogs.
StudioDialogs dialogs_of(state::AppState& state) {
  auto& slot = state.part<DialogSlot>();
  std::lock_guard<std::mutex> l(slot.m);
  return slot.dialogs;
}

// An override wins over the system dialog. No result means either cancelled or no app to show a
// dialog in, and the caller treats both alike.
std::optional<fs::path> pick_folder(framework::AppHandle* app, state::AppState& state, const std::string& title) {
  if (auto d = dialogs_of(state); d.pick_folder) return d.pick_folder(title);
  if (!app) return std::nullopt;
  return display::select_folder_dialog(*app, title);
}

struct PostInput {
  std::string title = "Post";
  std::string content;
};

// Never fails: a value of the wrong type counts as missing, so {"title": 5} gives "Post".
PostInput read_post(const Json& post) {
  PostInput p;
  if (!post.is_object()) return p;
  if (auto it = post.find("title"); it != post.end() && it->is_string()) p.title = it->get<std::string>();
  if (auto it = post.find("content"); it != post.end() && it->is_string()) p.content = it->get<std::string>();
  return p;
}

// The server's cards; an answer that came but cannot give every card fails.
Result<std::vector<PostCardImage>> read_server_cards(const Json& answer, size_t posts_sent) {
  std::vector<PostCardImage> cards;
  // For an answer that is not an object, end() stands in for "not found", so one test below covers
  // every unusable shape.
  const auto it = answer.is_object() ? answer.find("cards") : answer.end();
  if (it == answer.end() || !it->is_array() || it->empty()) {
    // Nothing to save would look like success to the operator.
    if (posts_sent > 0) return fail(AppError::msg("export server returned no cards"));
    return cards;
  }
  for (const auto& card : *it) {
    PostCardImage c{"Post", {}};
    if (card.is_object()) {
      if (auto t = card.find("title"); t != card.end() && t->is_string()) c.title = t->get<std::string>();
    }
    // Stays empty when there is no png string; such a card is then refused by the signature check.
    std::string text;
    if (card.is_object()) {
      if (auto p = card.find("png"); p != card.end() && p->is_string()) text = p->get<std::string>();
    }
    auto bytes = base::base64_decode_canonical(text);
    // One bad card fails the whole answer, so the caller never gets a list with a card silently
    // left out.
    if (!bytes) return fail(AppError::msg("bad base64 from export server: " + bytes.error()));
    if (!bytes->starts_with(PNG_MAGIC)) return fail(AppError::msg("export server returned no png"));
    c.png = std::move(*bytes);
    cards.push_back(std::move(c));
  }
  return cards;
}

// The name is joined as it stands, so callers pass titles and references through export_file_stem
// first.
Result<void> write_in_folder(const fs::path& folder, const std::string& name, std::string_view bytes) {
  return write_file_replacing(folder / name, bytes);
}

}  // namespace

std::optional<fs::path> pick_save_path(framework::AppHandle* app, state::AppState& state, const std::string& title,
                                       const std::string& proposed) {
  if (auto d = dialogs_of(state); d.save_file) return d.save_file(title, proposed);
  if (!app) return std::nullopt;
  return display::save_file_dialog(*app, title, proposed);
}

std::string png_data_url(std::string_view png) { return "data:image/png;base64," + base::base64_encode(png); }

// Replaces both dialogs together: setting just one clears the other.
void set_studio_dialogs(state::AppState& state, StudioDialogs dialogs) {
  auto& slot = state.part<DialogSlot>();
  std::lock_guard<std::mutex> l(slot.m);
  slot.dialogs = std::move(dialogs);
}

Result<std::vector<PostCardImage>> render_post_cards(state::AppState& state, const std::vector<Json>& posts) {
  // Kept beside the request so that offline cards are drawn from the same defaults the server was
  // sent.
  std::vector<PostInput> inputs;
  Json items = Json::array();
  for (const auto& post : posts) {
    inputs.push_back(read_post(post));
    items.push_back(Json{{"content", inputs.back().content}, {"title", inputs.back().title}});
  }
  const Json body{{"branding", church_card_json(state, std::nullopt)}, {"posts", std::move(items)}};
  auto answer = api::studio_render_request(api::api_client_from_state(state), "post-cards", body);
  if (answer) return read_server_cards(*answer, posts.size());

  // The returned cards do not tell which renderer made them; this trace does.
  trace_event(TraceLevel::Warn, "studio export: server render failed for post cards, using offline renderer: " +
                                    fmt_app_error(answer.error()));
  const std::string footer = church_name_or_empty(state);
  std::vector<PostCardImage> cards;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The index picks the theme, so with four themes the fifth card looks like the first. The
    // first failure ends the call without a partial list.
    auto png = TRY(post_card_svg(inputs[i].title, inputs[i].content, footer, i));
    cards.push_back({inputs[i].title, std::move(png)});
  }
  return cards;
}

Result<Json> social_export_post_cards(state::AppState& state, const std::vector<Json>& posts) {
  const auto cards = TRY(render_post_cards(state, posts));
  Json out = Json::array();
  for (const auto& c : cards) out.push_back(Json{{"dataUrl", png_data_url(c.png)}, {"title", c.title}});
  return out;
}

Result<Json> social_export_post_images(state::AppState& state, const std::vector<Json>& posts, uint64_t ms) {
  const auto cards = TRY(render_post_cards(state, posts));
  Json out = Json::array();
  for (size_t i = 0; i < cards.size(); ++i) {
    // The index keeps equal titles in one call apart, and the time keeps calls apart: the second
    // card, "Grace & Truth", at 1741500000123 becomes post-1741500000123-1-Grace---Truth.png.
    const std::string name = fmt::format("post-{}-{}-{}.png", ms, i, export_file_stem(cards[i].title));
    auto path = TRY(write_export_file(state, name, cards[i].png));
    out.push_back(Json{{"path", std::move(path)}, {"title", cards[i].title}});
  }
  return out;
}

Result<bool> social_export_save_images(framework::AppHandle* app, state::AppState& state,
                                       const std::string& session_id) {
  const auto posts = cached_posts(session_id);
  const auto images = cached_images(session_id);
  // Checked before the dialog, so the operator is not asked for a folder when there is nothing to
  // put in it.
  if (posts.empty() && images.empty()) return false;
  const auto folder = pick_folder(app, state, "Select folder to save posts");
  if (!folder) return false;
  for (const auto& img : images) {
    TRY(write_in_folder(*folder, fmt::format("verse-{}-{}.png", export_file_stem(img.reference), img.variation),
                        img.png));
  }
  // render_post_cards would ask the server even for an empty list. The verse images are already
  // written by now, so they remain if rendering fails.
  if (!posts.empty()) {
    std::vector<Json> inputs;
    for (const auto& p : posts) inputs.push_back(Json{{"content", p.content}, {"title", p.title}});
    const auto cards = TRY(render_post_cards(state, inputs));
    for (size_t i = 0; i < cards.size(); ++i) {
      TRY(write_in_folder(*folder, fmt::format("post-{}-{}.png", i, export_file_stem(cards[i].title)), cards[i].png));
    }
  }
  return true;
}

Json social_export_cached_images(const std::string& session_id) {
  Json out = Json::array();
  for (const auto& img : cached_images(session_id)) {
    out.push_back(Json{{"dataUrl", png_data_url(img.png)},
                       {"reference", img.reference},
                       {"style", std::string(card_theme_names()[img.variation % 4])},
                       {"variation", img.variation}});
  }
  return out;
}

Result<std::string> social_export_save_image(framework::AppHandle* app, state::AppState& state,
                                             const std::string& data_url, const std::string& name) {
  const size_t comma = data_url.find(',');
  if (comma == std::string::npos) return fail(AppError::invalid_input("not a data URL"));
  // The data ends at a second comma if there is one: "...base64,AAAA,ignored" yields "AAAA".
  const size_t next = data_url.find(',', comma + 1);
  const std::string_view text = std::string_view(data_url).substr(
      comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  // Decoded before the dialog, so bad data fails without asking for a place to save.
  auto bytes = base::base64_decode_canonical(text);
  if (!bytes) return fail(AppError::msg("bad image data: " + bytes.error()));
  const auto path = pick_save_path(app, state, "Save image", export_file_stem(name) + ".png");
  // Cancelling is not an error; the empty string tells the caller that nothing was saved.
  if (!path) return std::string();
  TRY(write_file_replacing(*path, *bytes));
  return path_text(*path);
}

}  // namespace vantora::studio
