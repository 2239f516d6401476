#pragma once
// AI-written studio content from the cloud service: the request body built
// from what the page sent and the church profile, one POST to the
// generation path, progress for the page and the generated content.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/records/json.h"
#include "app/settings/records.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::studio {

inline constexpr size_t DEVOTIONAL_TEMPLATE_MAX_UTF16 = 8000;

// Never fails: members of the wrong type count as absent.
records::Json studio_request_body(const settings::ChurchProfile& profile, const records::Json& request,
                                  const std::optional<std::string>& type_override);

// Receives each studio_generate_progress payload.
using GenerateProgress = std::function<void(const records::Json&)>;

// {"content", "generatedAt", "type"}; `now_unix_ms` stands in when the
// answer has no usable time.
Result<records::Json> studio_generate_request(state::AppState& state, const records::Json& request,
                                              const std::optional<std::string>& type_override,
                                              const GenerateProgress& progress, int64_t now_unix_ms);

}  // namespace vantora::studio
