#pragma once
// The program's updater: asks the update endpoint whether a newer version
// is offered, downloads its package with progress, checks the package's
// minisign signature against the configured public key before anything is
// kept, and installs it by unpacking a new tree beside the installed one
// and swapping the two with one rename.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/minisign.h"
#include "app/net/http_client.h"

namespace vantora::api {

// The largest package taken.
inline constexpr uint64_t UPDATE_PACKAGE_MAX_BYTES = 512ull << 20;

struct UpdaterConfig {
  // With {{target}}, {{arch}} and {{current_version}}; https, or http on the loopback host.
  std::string endpoint;
  std::string pubkey;  // the Base64 of the minisign public-key file
  std::string target;
  std::string arch;
  std::string current_version;
  // The installed tree, and the program inside it.
  std::filesystem::path install_root;
  std::filesystem::path program_in_root = "bin/vantora";
  // Why there is nothing to install into (install_root_for's refusal).
  std::optional<std::string> install_refusal;
  std::shared_ptr<const net::HttpClient> http;
};

struct OfferedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string signature;
  std::string url;
};

using ChunkProgress = std::function<void(size_t chunk_bytes, std::optional<uint64_t> total_bytes)>;

class Updater {
 public:
  // Fails when the endpoint or the key cannot be used.
  static std::expected<Updater, std::string> make(UpdaterConfig config);

  // None when no newer version is offered.
  std::expected<std::optional<OfferedUpdate>, std::string> check() const;
  // The package, its signature checked.
  std::expected<std::string, std::string> download(const OfferedUpdate& update, const ChunkProgress& progress) const;
  // Unpacks the package (a zip of the program's tree) beside the installed
  // tree and swaps them; the old tree is removed afterwards. On any failure
  // the installed tree is left as it was.
  std::expected<void, std::string> install(std::string package) const;

  const UpdaterConfig& config() const { return config_; }
  std::string endpoint_url() const;

 private:
  Updater(UpdaterConfig c, MinisignPublicKey k) : config_(std::move(c)), key_(k) {}
  UpdaterConfig config_;
  MinisignPublicKey key_;
};

// The installed tree of the program at `executable`: the folder above its
// "bin" folder (or its own folder). Refused unless the folder is Vantora's
// own ("vantora…"), so an update never replaces a shared system folder.
std::expected<std::filesystem::path, std::string> install_root_for(const std::filesystem::path& executable);

}  // namespace vantora::api
