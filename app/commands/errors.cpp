#include "app/commands/errors.h"

namespace vantora::commands {

records::Json app_error_to_ipc_value(const AppError& e) { return records::Json(app_error_text(e)); }

}  // namespace vantora::commands
