/*
 * Turns an AppError into display text and removes web addresses from it. app_error_text formats
 * the error and passes it to error_text_redacted, which returns the text without addresses and, if
 * there were any, logs a version stripped of secrets. Both redact_urls and strip_url_secrets walk
 * the text with find_address, copying what lies between the addresses.
 */
#include "app/shell/error.h"

#include <array>

#include "app/shell/log.h"
#include "app/shell/text.h"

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
  // Reached only when kind holds a value outside the enumerators; the message then goes without a
  // prefix.
  return e.message;
}

namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"https://", "http://", "wss://", "ws://"};

struct Address {
  size_t begin;  // first byte of the scheme
  size_t end;    // one past the last byte, trailing punctuation taken off
};

// The earliest address at or after `from`, or none. A scheme with nothing
// after it ("starts with http:// or https://") names no address.
std::optional<Address> find_address(std::string_view text, size_t from) {
  size_t best = std::string_view::npos;
  size_t scheme_size = 0;
  for (auto scheme : kSchemes) {
    size_t at = text.find(scheme, from);
    // npos is the largest size_t, so a scheme that was not found never wins.
    if (at < best) {
      best = at;
      scheme_size = scheme.size();
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  size_t end = best;
  for (size_t i = best; i < text.size();) {
    size_t start = i;
    char32_t c = utf8_next(text, i);
    if (is_unicode_space(c) || c == '"' || c == '\'' || c == ')' || c == '>' || c == ']') {
      end = start;
      break;
    }
    end = i;
  }
  while (end > best) {
    char c = text[end - 1];
    if (c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?') {
      --end;
    } else {
      break;
    }
  }
  if (end <= best + scheme_size) return find_address(text, best + scheme_size);
  return Address{best, end};
}

constexpr std::string_view kForUrl = " for url (";
constexpr std::string_view kSendError = "error sending request";

}  // namespace

std::string redact_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (auto a = find_address(text, pos)) {
    size_t s = a->begin;
    // The phrase must lie wholly in text not yet copied; otherwise the lengths computed below
    // would go under zero.
    bool in_phrase = s >= pos + kForUrl.size() && text.substr(s - kForUrl.size(), kForUrl.size()) == kForUrl &&
                     a->end < text.size() && text[a->end] == ')';
    if (in_phrase) {
      size_t phrase = s - kForUrl.size();
      if (phrase >= pos + kSendError.size() && text.substr(phrase - kSendError.size(), kSendError.size()) == kSendError) {
        out.append(text.substr(pos, phrase - kSendError.size() - pos));
        out += "could not reach the server";
      } else {
        out.append(text.substr(pos, phrase - pos));
      }
      pos = a->end + 1;
    } else {
      out.append(text.substr(pos, s - pos));
      out += "the server";
      pos = a->end;
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::string strip_url_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (auto a = find_address(text, pos)) {
    out.append(text.substr(pos, a->begin - pos));
    std::string_view url = text.substr(a->begin, a->end - a->begin);
    size_t authority = url.find("://") + 3;
    size_t cut = url.find_first_of("?#", authority);
    if (cut != std::string_view::npos) url = url.substr(0, cut);
    size_t path = url.find('/', authority);
    // The last "@" before the path counts, so a password that itself contains "@" is removed
    // whole.
    size_t at = url.rfind('@', path == std::string_view::npos ? std::string_view::npos : path);
    if (at != std::string_view::npos && at >= authority && (path == std::string_view::npos || at < path)) {
      out.append(url.substr(0, authority));
      out.append(url.substr(at + 1));
    } else {
      out.append(url);
    }
    pos = a->end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string error_text_redacted(std::string_view display_text) {
  std::string redacted = redact_urls(display_text);
  if (redacted != display_text) {
    write_diag_log("api", strip_url_secrets(display_text), "error");
  }
  return redacted;
}

std::string app_error_text(const AppError& e) { return error_text_redacted(fmt_app_error(e)); }

}  // namespace vantora
