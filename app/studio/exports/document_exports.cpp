/*
 * Each export turns its input into a JSON body, and render_with_fallback sends that to the render
 * server with a callback standing by to draw the same content in-process. The callback runs only
 * when the request itself fails, so offline branding is loaded only then. What comes back is the
 * bytes plus a flag for who drew them, and that flag goes unchanged into the ExportResult. Both
 * PDF exports render before asking for a path, while the image export writes straight to the
 * exports folder.
 */
#include "app/studio/exports/document_exports.h"

#include "app/api/client.h"
#include "app/base/base64.h"
#include "app/shell/text.h"
#include "app/shell/trace.h"
#include "app/studio/documents/devotional_page.h"
#include "app/studio/documents/pdf_documents.h"
#include "app/studio/social/church.h"
#include "app/studio/social/post_cards.h"

namespace vantora::studio {

using records::Json;

namespace {

// Picks both the JSON member read from the server's answer and the signature its decoded bytes
// must begin with.
enum class Kind { Pdf, Png };

// offline is true only when the in-process callback made the bytes.
struct Rendered {
  std::string bytes;
  bool offline = false;
};

// The server's file, or the offline one when the request fails in any way.
// A file that came but is unusable fails: the offline renderer is not tried.
template <class Offline>
Result<Rendered> render_with_fallback(state::AppState& state, std::string_view kind, const Json& body, Kind member,
                                      std::string_view what, Offline&& offline) {
  auto answer = api::studio_render_request(api::api_client_from_state(state), kind, body);
  if (!answer) {
    trace_event(TraceLevel::Warn, "studio export: server render failed for " + std::string(what) +
                                      ", using offline renderer: " + fmt_app_error(answer.error()));
    // An error from the offline renderer is returned as it is; by then the server's own error
    // lives only in the trace.
    return Rendered{TRY(offline()), true};
  }
  const char* name = member == Kind::Pdf ? "pdf" : "png";
  const std::string missing = std::string("export server returned no ") + name;
  // An answer that is JSON but no object, such as a bare array, takes the end iterator and fails
  // below like a missing member.
  const auto it = answer->is_object() ? answer->find(name) : answer->end();
  if (it == answer->end() || !it->is_string()) return fail(AppError::msg(missing));
  // The canonical decoder insists on padding: "QQ" is refused here, where "QQ==" would pass.
  auto bytes = base::base64_decode_canonical(it->get<std::string>());
  if (!bytes) return fail(AppError::msg("bad base64 from export server: " + bytes.error()));
  // An empty or foreign file would be saved as if it were the document.
  const bool looks_right = member == Kind::Pdf ? bytes->starts_with("%PDF-") : bytes->starts_with("\x89PNG\r\n\x1a\n");
  // "aGVsbG8=" is valid base64 for "hello", so it gets this far and then fails with the same
  // message as an absent member.
  if (!looks_right) return fail(AppError::msg(missing));
  return Rendered{std::move(*bytes), false};
}

struct Devotional {
  std::string day = "Devotional";
  std::string title = "Daily Devotional";
  std::string date;
  std::string author;
  std::string logo;
  std::string content;
};

// Never fails: data that is no object, a missing key and a value of another type all count as
// absent. An empty day, title or date also takes its default, while author, logo and content may
// stay empty.
Devotional read_devotional(const Json& data) {
  Devotional d;
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!data.is_object()) return std::nullopt;
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto v = text("day"); v && !v->empty()) d.day = *v;
  if (auto v = text("title"); v && !v->empty()) d.title = *v;
  if (auto v = text("date"); v && !v->empty()) d.date = *v;
  else d.date = today_long_date();
  d.author = text("author").value_or("");
  d.logo = text("logo").value_or("");
  d.content = text("content").value_or("");
  return d;
}

// A named author overrides the card's pastor. fields_of makes the same choice for the offline
// page, so both renderers credit the same person; change them together.
Json devotional_body(state::AppState& state, const Devotional& d) {
  Json card = church_card_json(state, d.logo);
  if (!d.author.empty()) card["pastor"] = d.author;
  return Json{{"branding", std::move(card)}, {"content", d.content}, {"date", d.date}, {"day", d.day}, {"title", d.title}};
}

// A non-empty logo replaces whatever logo_bytes held, even with empty bytes when it does not
// decode.
ChurchBranding offline_branding(state::AppState& state, std::string_view date_text, std::string_view logo) {
  ChurchBranding b = load_church_branding(state, date_text);
  if (!logo.empty()) b.logo_bytes = decode_logo_data_url(logo);
  return b;
}

DevotionalFields fields_of(const Devotional& d, const ChurchBranding& b) {
  return {d.day, d.date, d.title, d.author.empty() ? b.pastor_name : d.author};
}

// The extension is added after the stem is made, so it stays intact: "Friday" and "Light" give
// "Friday-Devotional---Light.pdf".
std::string devotional_name(const Devotional& d, std::string_view extension) {
  return export_file_stem(d.day + " Devotional - " + d.title) + std::string(extension);
}

// Cancelling is a success with an empty path and nothing written, so callers tell it from a saved
// file by the path.
Result<api::ExportResult> save_with_dialog(framework::AppHandle* app, state::AppState& state, const Rendered& doc,
                                           const std::string& title, const std::string& proposed) {
  const auto path = pick_save_path(app, state, title, proposed);
  if (!path) return api::ExportResult{"", doc.offline};
  TRY(write_file_replacing(*path, doc.bytes));
  return api::ExportResult{path_text(*path), doc.offline};
}

}  // namespace

std::string decode_logo_data_url(std::string_view text) {
  // Base64 has no comma, so the payload starts after the last one; "data:,x,aGk=" still yields
  // "hi".
  const size_t comma = text.rfind(',');
  const std::string_view data = comma == std::string_view::npos ? text : text.substr(comma + 1);
  return base::base64_decode_canonical(data).value_or("");
}

Result<api::ExportResult> studio_export_pdf(framework::AppHandle* app, state::AppState& state, const NotesExport& a) {
  // A file name of nothing but white space falls back to the title, whereas the date below is
  // replaced only when truly empty.
  const std::string name_source = a.file_name && !trim_unicode(*a.file_name).empty() ? *a.file_name : a.title;
  const std::string date = a.override_date && !a.override_date->empty() ? *a.override_date : today_long_date();
  Json body{{"badge", a.title},
            {"branding", church_card_json(state, a.logo)},
            {"dateStr", date},
            {"fallbackTitle", name_source},
            {"markdown", a.markdown}};
  const auto doc = TRY(render_with_fallback(state, "document-pdf", body, Kind::Pdf, "document PDF", [&] {
    return build_notes_pdf(a.title, a.markdown, offline_branding(state, date, a.logo.value_or("")));
  }));
  return save_with_dialog(app, state, doc, "Save PDF", export_file_stem(name_source) + ".pdf");
}

Result<api::ExportResult> studio_export_devotional_pdf(framework::AppHandle* app, state::AppState& state,
                                                       const Json& data) {
  const Devotional d = read_devotional(data);
  const auto doc = TRY(render_with_fallback(state, "devotional-pdf", devotional_body(state, d), Kind::Pdf,
                                            "devotional PDF", [&] {
                                              // No date goes into the branding here; the page gets
                                              // it through fields_of.
                                              const ChurchBranding b = offline_branding(state, "", d.logo);
                                              return build_devotional_pdf(fields_of(d, b), d.content, b);
                                            }));
  return save_with_dialog(app, state, doc, "Save Devotional PDF", devotional_name(d, ".pdf"));
}

Result<api::ExportResult> studio_export_devotional_image(state::AppState& state, const Json& data) {
  const Devotional d = read_devotional(data);
  const auto doc = TRY(render_with_fallback(state, "devotional-image", devotional_body(state, d), Kind::Png,
                                            "devotional image", [&] {
                                              const ChurchBranding b = offline_branding(state, "", d.logo);
                                              return devotional_svg(fields_of(d, b), d.content, b);
                                            }));
  auto path = TRY(write_export_file(state, devotional_name(d, ".png"), doc.bytes));
  return api::ExportResult{std::move(path), doc.offline};
}

}  // namespace vantora::studio
