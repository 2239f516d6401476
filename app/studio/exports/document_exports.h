#pragma once
// The studio's document exports: sermon notes and the daily devotional as
// PDFs (saved where the operator chooses) and the devotional as a page
// picture (saved into the exports folder). The export server renders first;
// any failed request falls back to the offline renderers, and the answer
// says which made the file.
#include <optional>
#include <string>

#include "app/api/requests.h"
#include "app/studio/social/post_cards.h"

namespace vantora::studio {

struct NotesExport {
  std::string title;
  std::string markdown;
  std::optional<std::string> override_date;
  std::optional<std::string> logo;  // a data URL or bare base64
  std::optional<std::string> file_name;
};

Result<api::ExportResult> studio_export_pdf(framework::AppHandle* app, state::AppState& state, const NotesExport& args);
Result<api::ExportResult> studio_export_devotional_pdf(framework::AppHandle* app, state::AppState& state,
                                                       const records::Json& data);
Result<api::ExportResult> studio_export_devotional_image(state::AppState& state, const records::Json& data);

// The bytes of a logo given as a data URL (after its last comma) or as bare
// base64; empty when it does not decode.
std::string decode_logo_data_url(std::string_view text);

}  // namespace vantora::studio
