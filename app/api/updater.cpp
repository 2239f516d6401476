/*
 * Looks for a newer release, downloads it, checks its signature, and replaces the installed tree
 * as a whole. The order is make, check, download, install: make validates the endpoint and parses
 * the public key, check yields an offer or nothing, download returns bytes whose signature matched
 * that key, and install unpacks them beside the installed tree before swapping the two. Failures
 * travel back as text in std::expected, and the running configuration is only read after make. The
 * installed tree is not touched until the new one is fully written and contains its program.
 */
#include "app/api/updater.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/api/base_url.h"
#include "app/api/whats_new.h"
#include "app/records/json.h"
#include "app/shell/text.h"

namespace vantora::api {

namespace fs = std::filesystem;

namespace {

std::string replaced(std::string out, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a value that itself contains the placeholder is
  // not expanded again. With "a{{arch}}b" and "x86_64", the match is at 1 and the next search
  // starts at 7. `what` must not be empty, or the loop would not end.
  for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size()))
    out.replace(at, what.size(), with);
  return out;
}

// A missing key, a value of another type and a non-object all give nullopt, so callers need one
// test and no exception handling for badly shaped answers.
std::optional<std::string> text_at(const records::Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

// A path inside the package: relative, no "..", no empty or "." step.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  // One trailing slash marks a directory entry and is dropped; in "a//" a slash remains, which
  // leaves an empty last step and is refused.
  if (name.back() == '/') name.remove_suffix(1);
  size_t start = 0;
  // `<=` lets the loop see the empty step after a final slash. For "bin/app" the steps are [0,3)
  // and [4,7); start then becomes 8, past the size of 7, and the loop ends.
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view step = name.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    start = end + 1;
  }
  return true;
}

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::expected<void, std::string> unpack(const std::string& package, const fs::path& into) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves ownership of the buffer with the caller: libzip reads straight from `package`,
  // which must stay unchanged until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(package.data(), package.size(), 0, &err);
  if (!src) return std::unexpected("the package cannot be read");
  std::unique_ptr<zip_t, ZipClose> z(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!z) {
    // The archive takes over the source only when opening succeeds, so on failure it has to be
    // freed here.
    zip_source_free(src);
    zip_error_fini(&err);
    return std::unexpected("the package is not a zip archive");
  }
  const zip_int64_t n = zip_get_num_entries(z.get(), 0);
  if (n <= 0) return std::unexpected("the package is empty");
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    const char* raw = zip_get_name(z.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw || !safe_entry_name(raw)) return std::unexpected("the package holds an unsafe path");
    const std::string name(raw);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(z.get(), i, 0, &opsys, &attributes);
    // Unix archives keep the file mode in the upper 16 bits of the attributes. For other systems
    // the mode is taken as 0, which gives a plain, non-executable file.
    const mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    // Links are refused because a later entry could be written through one to a place outside
    // `into`.
    if (S_ISLNK(mode)) return std::unexpected("the package holds a link");
    const fs::path target = into / name;
    std::error_code ec;
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected("cannot unpack " + name + ": " + ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("cannot unpack " + name + ": " + ec.message());
    zip_file_t* f = zip_fopen_index(z.get(), i, 0);
    if (!f) return std::unexpected("cannot unpack " + name);
    const int perms = (mode & S_IXUSR) ? 0755 : 0644;
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, perms);
    if (fd < 0) {
      const std::string why = std::strerror(errno);
      zip_fclose(f);
      return std::unexpected("cannot unpack " + name + ": " + why);
    }
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
      const zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) ok = false;
      if (got <= 0) break;
      // write may accept only part of the block, so `done` tracks the progress; an interrupted
      // call is retried from the same place.
      for (zip_int64_t done = 0; done < got && ok;) {
        const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(got - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += w;
      }
    }
    zip_fclose(f);
    // The call stands before `&& ok` so that it runs even after an earlier failure. The same order
    // on close keeps the descriptor from leaking.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) return std::unexpected("cannot unpack " + name);
  }
  return {};
}

// Puts `fresh` where `root` is with one exchange of the two names (or, where
// the file system cannot exchange, two renames with a way back).
std::expected<void, std::string> swap_trees(const fs::path& fresh, const fs::path& root) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
  // These two codes mean the exchange is not supported here; other errors, such as missing
  // permission, would not be cured by the fallback.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(std::string("cannot swap the trees: ") + std::strerror(errno));
  const fs::path aside = fs::path(fresh.string() + ".old");
  std::error_code ec;
  fs::rename(root, aside, ec);
  if (ec) return std::unexpected("cannot move the installed tree: " + ec.message());
  fs::rename(fresh, root, ec);
  if (ec) {
    std::error_code back;
    fs::rename(aside, root, back);
    return std::unexpected("cannot put the new tree in place: " + ec.message());
  }
  // The old tree ends up under `fresh`, as after an exchange, so the caller cleans up one name in
  // both cases. The new tree is already in place, so a failure here does not fail the swap.
  fs::rename(aside, fresh, ec);
  return {};
}

}  // namespace

std::expected<Updater, std::string> Updater::make(UpdaterConfig config) {
  // Judged as it will be fetched, with this system's words in place of the
  // placeholders (braces are not address characters).
  std::string filled = replaced(config.endpoint, "{{target}}", config.target);
  filled = replaced(std::move(filled), "{{arch}}", config.arch);
  filled = replaced(std::move(filled), "{{current_version}}", config.current_version);
  if (config.endpoint.empty() || !acceptable_base_url(filled))
    return std::unexpected("the update endpoint is not an https address");
  auto key = parse_minisign_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  if (!config.http) config.http = std::make_shared<net::HttpClient>();
  return Updater(std::move(config), *key);
}

// Must fill the placeholders exactly as make does, since make judged that filled address.
std::string Updater::endpoint_url() const {
  std::string url = replaced(config_.endpoint, "{{target}}", config_.target);
  url = replaced(std::move(url), "{{arch}}", config_.arch);
  return replaced(std::move(url), "{{current_version}}", config_.current_version);
}

std::expected<std::optional<OfferedUpdate>, std::string> Updater::check() const {
  net::ClientRequest req;
  req.url = endpoint_url();
  req.headers.push_back({"Accept", "application/json"});
  req.timeout = std::chrono::seconds(30);
  req.max_body_bytes = 1 << 20;
  auto answer = config_.http->send(req);
  if (!answer) return std::unexpected(answer.error().message);
  // An empty optional means there is nothing to install; errors are kept for answers that could
  // not be used.
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected("the update server answered " + std::to_string(answer->status));
  auto body = records::parse_json(answer->body);
  if (!body || !body->is_object()) return std::unexpected("the update information is not JSON");
  auto version = text_at(*body, "version");
  if (!version) return std::unexpected("the update information has no version");
  if (version->starts_with('v')) version->erase(0, 1);
  // Equal and older versions both count as no update, so a server cannot move an installation
  // backwards through this path.
  if (version_key(*version) <= version_key(config_.current_version)) return std::nullopt;

  // The package of this system: under "platforms" by "<target>-<arch>", or at the top.
  records::Json package = *body;
  // Once "platforms" is present there is no fall back to the top-level fields. Version and notes
  // are still read from the top level in either layout.
  if (body->contains("platforms")) {
    const std::string word = config_.target + "-" + config_.arch;
    const auto& platforms = (*body)["platforms"];
    if (!platforms.is_object() || !platforms.contains(word))
      return std::unexpected("no package for " + word + " is offered");
    package = platforms[word];
  }
  auto url = text_at(package, "url");
  auto signature = text_at(package, "signature");
  if (!url || !signature) return std::unexpected("the update information has no package address or signature");
  if (!acceptable_base_url(*url)) return std::unexpected("the package address is not an https address");
  return OfferedUpdate{*version, text_at(*body, "notes"), *signature, *url};
}

std::expected<std::string, std::string> Updater::download(const OfferedUpdate& update,
                                                          const ChunkProgress& progress) const {
  net::ClientRequest req;
  req.url = update.url;
  req.headers.push_back({"Accept", "application/octet-stream"});
  req.max_body_bytes = UPDATE_PACKAGE_MAX_BYTES;
  // Chunks are reported before the signature is checked, so full progress does not yet mean an
  // accepted package.
  req.on_body_chunk = progress;
  auto answer = config_.http->send(req);
  if (!answer) return std::unexpected(answer.error().message);
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected("the package server answered " + std::to_string(answer->status));
  // Checked before anything of it is kept.
  if (auto ok = verify_minisign(answer->body, update.signature, key_); !ok) return std::unexpected(ok.error());
  return std::move(answer->body);
}

// The signature is not checked again here: pass the bytes that download returned.
std::expected<void, std::string> Updater::install(std::string package) const {
  if (config_.install_refusal) return std::unexpected(*config_.install_refusal);
  const fs::path root = config_.install_root;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected("the installed tree is missing: " + root.string());
  // A sibling of the root stays in the same parent folder, where a rename can normally replace
  // copying. For /opt/vantora and process 4242 this is /opt/.vantora.update-4242.
  const fs::path fresh = root.parent_path() / ("." + root.filename().string() + ".update-" + std::to_string(::getpid()));
  fs::remove_all(fresh, ec);
  fs::remove_all(fs::path(fresh.string() + ".old"), ec);
  if (!fs::create_directory(fresh, ec)) return std::unexpected("cannot make the new tree: " + ec.message());
  auto cleanup = [&] {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
  };
  auto unpacked = unpack(package, fresh);
  package.clear();
  package.shrink_to_fit();
  if (!unpacked) {
    cleanup();
    return unpacked;
  }
  const fs::path program = fresh / config_.program_in_root;
  // Tested before the swap, so a package without a runnable program leaves the installed tree as
  // it was.
  if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0) {
    cleanup();
    return std::unexpected("the package does not hold the program (" + config_.program_in_root.string() + ")");
  }
  if (auto swapped = swap_trees(fresh, root); !swapped) {
    cleanup();
    return swapped;
  }
  cleanup();  // the old tree, now under the new tree's name
  return {};
}

// The result is the folder install replaces entirely, so it must not be shared.
// /opt/vantora/bin/vantora gives /opt/vantora, while /usr/bin/vantora leads to /usr and is
// refused.
std::expected<fs::path, std::string> install_root_for(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (folder.filename() == "bin") folder = folder.parent_path();
  if (!base::ascii_lower(folder.filename().string()).starts_with("vantora"))
    return std::unexpected("Vantora is not installed in a folder of its own (" + folder.string() +
                           "); update it with the system's package manager");
  return folder;
}

}  // namespace vantora::api
