#include "tests/fake_cloud/nginx_files.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace vantora::testing {

namespace fs = std::filesystem;

NginxFiles::NginxFiles(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_ / "www");
  // Not close-on-exec: nginx takes it over.
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  const std::string d = dir_.string();
  std::ofstream(dir_ / "nginx.conf")
      << "daemon off; worker_processes 1; pid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log;\n"
      << "events { worker_connections 64; }\n"
      << "http { log_format ranges '$status $http_range'; access_log " << d << "/access.log ranges;\n"
      << "  sendfile on; client_body_temp_path " << d << "/t1; proxy_temp_path " << d << "/t2;\n"
      << "  fastcgi_temp_path " << d << "/t3; uwsgi_temp_path " << d << "/t4; scgi_temp_path " << d << "/t5;\n"
      << "  server { listen 127.0.0.1:" << port_ << "; root " << d << "/www; } }\n";
  const std::string conf = d + "/nginx.conf";
  const std::string early_log = d + "/error.log";
  const std::string inherited = std::to_string(listener_) + ";";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("NGINX", inherited.c_str(), 1);
    ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", conf.c_str(), "-e", early_log.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

NginxFiles::~NginxFiles() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (listener_ >= 0) ::close(listener_);
}

void NginxFiles::serve(const std::string& path, std::string_view bytes) const {
  const fs::path p = root() / fs::path(path).relative_path();
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> NginxFiles::log(size_t lines) const {
  auto read = [this] {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "access.log");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto out = read();
  while (out.size() < lines && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
    out = read();
  }
  return out;
}

}  // namespace vantora::testing
