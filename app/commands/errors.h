#pragma once
// How a command's failure reaches the page: the AppError's display text with
// web addresses taken out, as a JSON string; the unredacted text is logged
// once under "api" when redaction changed it.
#include <string>

#include "app/records/json.h"
#include "app/shell/error.h"

namespace vantora::commands {

// The redacted user text of an error (logs the original when it differs).
std::string app_error_text(const AppError& e);

// The failure value of a command: the JSON string of app_error_text.
records::Json app_error_to_ipc_value(const AppError& e);

}  // namespace vantora::commands
