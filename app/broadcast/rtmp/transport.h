#pragma once
// The program's way to its RTMP servers: TCP through Asio's resolver, and
// TLS 1.2/1.3 through OpenSSL for rtmps, with the peer's certificate checked
// against the system's roots (SSL_CERT_FILE, SSL_CERT_DIR) and a baseline of
// public roots built into the program, and the host name (or address)
// checked and sent as SNI.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/runtime.h"
#include "app/broadcast/rtmp/destination_task.h"

namespace vantora::broadcast_rtmp {

struct TrustBaseline {
  std::string name;  // as the trust-store line calls it
  std::string pem;
};

// The roots generated into the program at build time.
const TrustBaseline& built_in_baseline();

struct TrustCount {
  size_t roots = 0;   // system certificates taken as trust anchors
  size_t errors = 0;  // entries (or files) that could not be read as one
};

// A DNS name or an IP address; anything else cannot be checked against a
// certificate.
bool valid_tls_server_name(std::string_view host);

std::shared_ptr<Connector> asio_connector(base::Runtime& rt, std::optional<TrustBaseline> baseline = std::nullopt);

}  // namespace vantora::broadcast_rtmp
