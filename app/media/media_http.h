#pragma once
// Local media for the pages' own player over HTTP: WebKitGTK's player loads
// nothing from a custom scheme. Only files the pages may already read get an
// address, each a long random one of its own; the server listens on
// 127.0.0.1 alone, on a port of the system's choosing, from its first use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/media/media_stream.h"
#include "app/net/http_server.h"
#include "app/shell/error.h"

namespace vantora::media {

inline constexpr std::string_view MEDIA_HTTP_ROUTE = "/media/";
// Bytes of randomness in each address's token.
inline constexpr size_t MEDIA_TOKEN_BYTES = 32;

class MediaHttp {
 public:
  // `page_origin`: the only origin whose scripts and canvases may read the
  // answers.
  explicit MediaHttp(std::string page_origin);
  ~MediaHttp();
  MediaHttp(const MediaHttp&) = delete;
  MediaHttp& operator=(const MediaHttp&) = delete;

  // "http://127.0.0.1:PORT/media/<token>" for `path` when the pages may read
  // it (the same file always gets the same address); starts the server on
  // first use. Blocking (file access).
  Result<std::string> address_for(const std::string& path, const AssetScopeCheck& scope);

  // The answer to one request, as the server gives it. Blocking.
  net::HttpResponse answer(const net::HttpRequest& request) const;

  // The listening port, once started.
  std::optional<uint16_t> port() const;
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The program's one server, with the app's pages as the origin.
MediaHttp& media_http();
void stop_media_http();

}  // namespace vantora::media
