#include "tests/fake_cloud/nginx_files.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vantora::testing {

namespace fs = std::filesystem;

NginxFiles::NginxFiles(fs::path dir) : dir_(std::move(dir)) { start("root " + (dir_ / "www").string() + ";"); }

NginxFiles::NginxFiles(fs::path dir, const TlsSite& site) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  if (!make_test_certificates(dir_, site.hosts)) return;
  const std::string d = dir_.string();
  std::string names;
  for (const auto& h : site.hosts) names += " " + h;
  std::string server = "server_name" + names + "; root " + d + "/www;\n" + "    ssl_certificate " + d +
                       "/cert.pem; ssl_certificate_key " + d + "/key.pem;\n" +
                       "    types { video/mp4 mp4; image/jpeg jpg; image/png png; text/html html; }\n";
  if (site.upstream_port) {
    server += "    location / { try_files $uri @up; }\n"
              "    location @up { proxy_pass http://127.0.0.1:" +
              std::to_string(site.upstream_port) +
              "; proxy_http_version 1.1;\n"
              "      proxy_set_header Host $host; proxy_set_header Connection \"\"; proxy_redirect off;\n"
              "      proxy_buffering off; proxy_request_buffering off; proxy_read_timeout 300s; }\n";
  }
  start(server);
}

void NginxFiles::start(const std::string& server) {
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
  const bool tls = server.find("ssl_certificate") != std::string::npos;
  const std::string d = dir_.string();
  std::ofstream(dir_ / "nginx.conf")
      << "daemon off; worker_processes 1; pid " << d << "/nginx.pid;\n"
      << "error_log " << d << "/error.log;\n"
      << "events { worker_connections 64; }\n"
      << "http { log_format ranges '$status $http_range'; access_log " << d << "/access.log ranges;\n"
      << "  sendfile on; client_body_temp_path " << d << "/t1; proxy_temp_path " << d << "/t2;\n"
      << "  fastcgi_temp_path " << d << "/t3; uwsgi_temp_path " << d << "/t4; scgi_temp_path " << d << "/t5;\n"
      << "  server { listen 127.0.0.1:" << port_ << (tls ? " ssl" : "") << "; " << server << " } }\n";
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

bool make_test_certificates(const fs::path& dir, const std::vector<std::string>& hosts) {
  if (hosts.empty()) return false;
  const std::string d = dir.string();
  std::string alt = "subjectAltName=";
  for (size_t i = 0; i < hosts.size(); ++i) alt += (i ? ",DNS:" : "DNS:") + hosts[i];
  std::ofstream(dir / "leaf.ext") << alt << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string cmd =
      "cd '" + d + "' && openssl req -x509" + key +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vantora Test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1"
      " && openssl req" + key + " -keyout key.pem -out leaf.csr -subj '/CN=" + hosts[0] +
      "' >/dev/null 2>&1 && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out cert.pem -days 2 -extfile leaf.ext >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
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
