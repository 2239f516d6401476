/*
 * Fills a table of function pointers from a libcurl opened at run time, and keeps one such table,
 * or the reason it could not be had, for the whole process.
 */
#include "app/net/curl_library.h"

#include "app/base/shared_library.h"

namespace vantora::net {

std::expected<CurlLibrary, std::string> load_curl_library(const char* soname) {
  auto t = base::load_table<CurlLibrary>(soname, [](base::SharedLibrary& lib, CurlLibrary& t) {
#define VANTORA_CURL_BIND(name) lib.bind(t.name, "curl_" #name);
    VANTORA_CURL_FUNCTIONS(VANTORA_CURL_BIND)
#undef VANTORA_CURL_BIND
  });
  if (!t) return t;
  // The table is already filled here, so the library's own easy_strerror can put the failure into
  // words.
  if (CURLcode rc = t->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return std::unexpected(std::string(soname) + ": " + t->easy_strerror(rc));
  return t;
}

const std::expected<CurlLibrary, std::string>& curl_library() {
  static const std::expected<CurlLibrary, std::string> loaded = load_curl_library(CURL_SONAME);
  return loaded;
}

std::string curl_missing_text(const std::string& reason) {
  return "the network library could not be loaded (" + reason + ")";
}

}  // namespace vantora::net
