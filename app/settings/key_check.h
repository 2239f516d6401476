#pragma once
// The speech-provider key check: one request to the provider with the key,
// answering whether the provider took it. Nothing is stored or cached.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::settings {

// How long one check may take before it answers false.
inline constexpr std::chrono::milliseconds KEY_CHECK_TIMEOUT{15000};
// Keys longer than this are refused without a request.
inline constexpr size_t KEY_CHECK_MAX_KEY_BYTES = 8192;

struct KeyCheckOptions {
  std::chrono::milliseconds timeout = KEY_CHECK_TIMEOUT;
  // Tests only: "http://127.0.0.1:<port>" in place of the provider's
  // compiled-in https host. The program never sets it.
  std::optional<std::string> base_url_for_tests;
  // Error-level diagnostics of the check. The program installs none; keys
  // never appear in these texts.
  std::function<void(std::string_view)> trace;
};

// The command stt_validate_key: true when the provider answered 200, 201 or
// 400; false for any other status, a transport failure, the time bound, an
// unknown provider, or a key holding control characters (no request is made
// then). Redirects are not followed. Blocks the calling thread.
bool stt_validate_key(std::string_view provider, std::string_view api_key, const KeyCheckOptions& options = {});

}  // namespace vantora::settings
