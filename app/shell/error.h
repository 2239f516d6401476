#pragma once
// AppError: the one error type the program's functions return. Its display
// text is what the operator sees (after web addresses are redacted).
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/mutex.h"
#include "app/base/result.h"

namespace vantora {

enum class ErrorKind : uint8_t {
  Database = 0,
  NotFound = 1,
  InvalidInput = 2,
  Network = 3,
  Authentication = 4,
  Configuration = 5,
  Io = 6,
  Message = 7,  // a whole sentence for the operator, no prefix
};

struct AppError {
  ErrorKind kind = ErrorKind::Message;
  std::string message;

  static AppError database(std::string m) { return {ErrorKind::Database, std::move(m)}; }
  static AppError not_found(std::string m) { return {ErrorKind::NotFound, std::move(m)}; }
  static AppError invalid_input(std::string m) { return {ErrorKind::InvalidInput, std::move(m)}; }
  static AppError network(std::string m) { return {ErrorKind::Network, std::move(m)}; }
  static AppError authentication(std::string m) { return {ErrorKind::Authentication, std::move(m)}; }
  static AppError configuration(std::string m) { return {ErrorKind::Configuration, std::move(m)}; }
  static AppError io(std::string m) { return {ErrorKind::Io, std::move(m)}; }
  static AppError msg(std::string m) { return {ErrorKind::Message, std::move(m)}; }

  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

// The display text: the kind's prefix followed by the message.
std::string fmt_app_error(const AppError& e);

// A poisoned lock as an AppError of the plain-message kind ("<name> lock poisoned").
inline AppError from_poison(const base::PoisonError& p) { return AppError::msg(p.message); }

// Replaces every web address (http, https, ws, wss) in `text` by "the server";
// a failed request phrase "error sending request for url (<address>)" becomes
// "could not reach the server". The input is left unchanged.
std::string redact_urls(std::string_view text);

// `display_text` with its addresses redacted. When that changed anything, the
// original goes to the diagnostic log under "api" at level "error", with user
// info, query and fragment stripped from each address first (tokens travel
// in queries, and the log is shown in the diagnostics panel).
std::string error_text_redacted(std::string_view display_text);

// The same for any error that describes itself through what() (the
// exceptions of outside libraries, for example).
template <class E>
  requires requires(const E& e) {
    { e.what() } -> std::convertible_to<std::string_view>;
  }
std::string error_text_redacted(const E& e) {
  return error_text_redacted(std::string_view(e.what()));
}

// The redacted display text of `e`: what the user interface receives as the
// error of a command (logs like error_text_redacted).
std::string app_error_text(const AppError& e);

// Every address of `text` with its user info, query and fragment removed.
std::string strip_url_secrets(std::string_view text);

}  // namespace vantora
