#include "bench/common/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "bench/common/peer_process.h"

namespace vantora::bench {

namespace {

uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

std::optional<NginxPeer> start_nginx(const std::string& tag, const std::string& http, const std::string& server) {
  NginxPeer n;
  n.dir = std::filesystem::temp_directory_path() / ("bench-" + tag + "-nginx-" + std::to_string(getpid()));
  std::filesystem::create_directories(n.dir);
  n.port = free_loopback_port();
  if (n.port == 0) return std::nullopt;
  const std::string d = n.dir.string();
  std::ofstream(n.dir / "nginx.conf")
      << "daemon on; worker_processes 1; pid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log;\n"
      << "events { worker_connections 1024; }\n"
      << "http { access_log off; keepalive_timeout 0; server_tokens off;\n"
      << "  client_body_temp_path " << d << "/t1; proxy_temp_path " << d << "/t2;\n"
      << "  fastcgi_temp_path " << d << "/t3; uwsgi_temp_path " << d << "/t4; scgi_temp_path " << d << "/t5;\n"
      << "  " << http << "\n"
      << "  server { listen 127.0.0.1:" << n.port << ";\n    " << server << " } }\n";
  run_program({"nginx", "-p", d, "-c", d + "/nginx.conf"});
  for (int i = 0; i < 200 && !std::filesystem::exists(n.dir / "nginx.pid"); ++i) usleep(10'000);
  if (!std::filesystem::exists(n.dir / "nginx.pid")) return std::nullopt;
  return n;
}

void stop_nginx(const NginxPeer& n) {
  run_program({"nginx", "-p", n.dir.string(), "-c", (n.dir / "nginx.conf").string(), "-s", "stop"});
  for (int i = 0; i < 200 && std::filesystem::exists(n.dir / "nginx.pid"); ++i) usleep(10'000);
  std::filesystem::remove_all(n.dir);
}

}  // namespace vantora::bench
