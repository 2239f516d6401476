#include "app/commands/errors.h"

namespace vantora::commands {

namespace {
// No error text a page receives is longer than this, whatever a body quoted
// into it: one refused 8 MB argument must not come back as an 8 MB answer.
constexpr size_t MAX_ERROR_TEXT_BYTES = 2000;
}  // namespace

records::Json app_error_to_ipc_value(const AppError& e) {
  return records::Json(records::cut_for_message(app_error_text(e), MAX_ERROR_TEXT_BYTES));
}

}  // namespace vantora::commands
