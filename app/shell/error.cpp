#include "app/shell/error.h"

namespace vantora {

std::string fmt_app_error(const AppError& e) {
  switch (e.kind) {
    case ErrorKind::Database: return "database error: " + e.message;
    case ErrorKind::NotFound: return "not found: " + e.message;
    case ErrorKind::InvalidInput: return "invalid input: " + e.message;
    case ErrorKind::Network: return "network error: " + e.message;
    case ErrorKind::Authentication: return "authentication error: " + e.message;
    case ErrorKind::Configuration: return "configuration error: " + e.message;
    case ErrorKind::Io: return "io error: " + e.message;
    case ErrorKind::Message: return e.message;
  }
  return e.message;
}

}  // namespace vantora
