#include "framework/permissions.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace vantora::framework {
namespace {

std::mutex g_test_lock;
std::shared_ptr<const SameOriginTest> g_test;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  return out;
}

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

void set_same_origin_test(SameOriginTest test) {
  auto next = test ? std::make_shared<const SameOriginTest>(std::move(test)) : nullptr;
  std::lock_guard l(g_test_lock);
  g_test = std::move(next);
}

std::string web_address_form(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::all_of(url.begin(), url.begin() + sep, scheme_char))
    return std::string(url);
  const std::string scheme = lower(url.substr(0, sep));
  static constexpr std::string_view WEB[] = {"http", "https", "ws", "wss", "ftp", "file"};
  if (std::find(std::begin(WEB), std::end(WEB), scheme) != std::end(WEB)) return std::string(url);
  std::string_view rest = url.substr(sep + 3);
  const size_t host_end = std::min(rest.find_first_of("/?#"), rest.size());
  // Only the bare host: a port or user information is not one of our addresses.
  if (lower(rest.substr(0, host_end)) != "localhost") return std::string(url);
  rest.remove_prefix(host_end);
  return "http://" + scheme + ".localhost" + (rest.empty() || rest.front() != '/' ? "/" : "") + std::string(rest);
}

bool allow_own_page_permission(PermissionKind kind, std::string_view page_url, std::string_view own_url) {
  if (kind != PermissionKind::Camera && kind != PermissionKind::Microphone) return false;
  std::shared_ptr<const SameOriginTest> test;
  {
    std::lock_guard l(g_test_lock);
    test = g_test;
  }
  return test && (*test)(page_url, own_url);
}

}  // namespace vantora::framework
