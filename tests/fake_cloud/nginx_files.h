#pragma once
// nginx serving a folder of files on loopback, for tests and benchmarks that
// need a real server's range answers (206, 416). It runs as our own child on
// a socket we already listen on (handed over the way nginx hands sockets to
// a new binary), so a request made at once waits in the backlog instead of
// being refused: nothing waits for it to start. Its access log keeps each
// request's status and Range header. Or nginx over TLS under outside host
// names (a test CA made with the openssl program), relaying what is not a
// file to a FakeCloud: the real TLS server a client reaching outside hosts
// meets in tests.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::testing {

// A test CA (`dir`/ca.pem) and a leaf for exactly `hosts` (`dir`/cert.pem,
// key.pem), made with the openssl program. False when it failed.
bool make_test_certificates(const std::filesystem::path& dir, const std::vector<std::string>& hosts);

// HTTPS under outside host names: the names, and where requests that are
// not a file under the root go (a FakeCloud's port; none: 404).
struct TlsSite {
  std::vector<std::string> hosts;
  uint16_t upstream_port = 0;
};

class NginxFiles {
 public:
  // Serves `dir`/www; its configuration and logs live in `dir`.
  explicit NginxFiles(std::filesystem::path dir);
  // The same over HTTPS for the site's names, with a certificate from
  // make_test_certificates (`ca_file()` trusts it); a request passed on
  // keeps its Host and its answer is relayed as it comes, unbuffered.
  NginxFiles(std::filesystem::path dir, const TlsSite& site);
  ~NginxFiles();  // stops the child and waits for it
  NginxFiles(const NginxFiles&) = delete;
  NginxFiles& operator=(const NginxFiles&) = delete;

  bool started() const { return pid_ > 0 && port_ != 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  std::filesystem::path root() const { return dir_ / "www"; }
  // Writes `bytes` to `path` under the root.
  void serve(const std::string& path, std::string_view bytes) const;
  // One "<status> <Range header or ->" line per finished request, waiting up
  // to 5 s for at least `lines` (nginx logs a request once it is done with
  // it, which can be just after the client is).
  std::vector<std::string> log(size_t lines = 0) const;

 private:
  void start(const std::string& server);

  std::filesystem::path dir_;
  int listener_ = -1;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vantora::testing
