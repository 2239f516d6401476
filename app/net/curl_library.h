#pragma once
// libcurl through a table filled at the first request, not linked into the
// program: the library and its dozen own (TLS, LDAP, SSH, ...) were the
// largest share of the loader's work before main. Callers use the table's
// functions exactly as the library's own; a missing library fails every
// request with the loader's reason.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace vantora::net {

inline constexpr const char* CURL_SONAME = "libcurl.so.4";

#define VANTORA_CURL_FUNCTIONS(X)                                                                    \
  X(global_init) X(easy_init) X(easy_setopt) X(easy_perform) X(easy_getinfo) X(easy_cleanup) X(easy_strerror) \
  X(slist_append) X(slist_free_all) X(share_init) X(share_setopt) X(share_cleanup)

// Each curl_<name> of the library as the member <name>.
struct CurlLibrary {
#define VANTORA_CURL_SLOT(name) decltype(&::curl_##name) name = nullptr;
  VANTORA_CURL_FUNCTIONS(VANTORA_CURL_SLOT)
#undef VANTORA_CURL_SLOT
};

// The table from the named library, curl_global_init already run; or why not.
std::expected<CurlLibrary, std::string> load_curl_library(const char* soname);

// CURL_SONAME's table, loaded once (racing threads wait) and kept, the
// failure too, for the program's life.
const std::expected<CurlLibrary, std::string>& curl_library();

// For std::unique_ptr; only for handles the loaded table made.
struct CurlEasyFree {
  void operator()(CURL* c) const { curl_library()->easy_cleanup(c); }
};
struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_library()->slist_free_all(l); }
};

// "the network library could not be loaded (<reason>)"
std::string curl_missing_text(const std::string& reason);

}  // namespace vantora::net
