#pragma once
// How a command's failure reaches the page: the AppError's display text with
// web addresses taken out (app_error_text of the shell, which logs the
// original once under "api" when redaction changed it), as a JSON string.
#include "app/records/json.h"
#include "app/shell/error.h"

namespace vantora::commands {

records::Json app_error_to_ipc_value(const AppError& e);

}  // namespace vantora::commands
