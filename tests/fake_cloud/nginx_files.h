#pragma once
// nginx serving a folder of files on loopback, for tests and benchmarks that
// need a real server's range answers (206, 416). It runs as our own child on
// a socket we already listen on (handed over the way nginx hands sockets to
// a new binary), so a request made at once waits in the backlog instead of
// being refused: nothing waits for it to start. Its access log keeps each
// request's status and Range header.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::testing {

class NginxFiles {
 public:
  // Serves `dir`/www; its configuration and logs live in `dir`.
  explicit NginxFiles(std::filesystem::path dir);
  ~NginxFiles();  // stops the child and waits for it
  NginxFiles(const NginxFiles&) = delete;
  NginxFiles& operator=(const NginxFiles&) = delete;

  bool started() const { return pid_ > 0 && port_ != 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path root() const { return dir_ / "www"; }
  // Writes `bytes` to `path` under the root.
  void serve(const std::string& path, std::string_view bytes) const;
  // One "<status> <Range header or ->" line per finished request, waiting up
  // to 5 s for at least `lines` (nginx logs a request once it is done with
  // it, which can be just after the client is).
  std::vector<std::string> log(size_t lines = 0) const;

 private:
  std::filesystem::path dir_;
  int listener_ = -1;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vantora::testing
