/*
 * Encrypts Studio projects with AES-256-GCM and moves them from the plain folder into the account
 * folder. A sealed file is the marker SEALED_TAG, a random nonce, the ciphertext and the GCM tag,
 * in that order; the reader tells sealed from plain files by the marker. seal_studio_projects
 * writes each sealed file under a temporary name, renames it, reads it back and decrypts it, and
 * removes the plain project only if the contents match. A project that fails on the way is skipped
 * and stays where it was.
 */
#include "app/data_home/sealed_project.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "app/shell/log.h"

namespace vantora::data_home {

namespace fs = std::filesystem;

namespace {

constexpr size_t NONCE_LEN = 12;
constexpr size_t GCM_TAG_LEN = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

AppError sealing_failed() { return AppError::msg("the Studio project could not be sealed"); }

// An empty file gives an empty string, not a failure, because only the input stream's state is
// checked.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool write_whole(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Flushing before the test lets a write error, such as a full disk, show in the result instead
  // of being lost when the stream closes.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

Result<std::string> seal_project(std::string_view plain, const DataKey& key) {
  // GCM adds no padding, so a project of 100 bytes takes 12 + 100 + 16 bytes plus the marker.
  std::string out(SEALED_TAG.size() + NONCE_LEN + plain.size() + GCM_TAG_LEN, '\0');
  std::copy(SEALED_TAG.begin(), SEALED_TAG.end(), out.begin());
  unsigned char* nonce = bytes(out) + SEALED_TAG.size();
  // Each sealing needs its own nonce: using one twice with the same key breaks GCM's protection.
  if (RAND_bytes(nonce, NONCE_LEN) != 1) return fail(sealing_failed());
  unsigned char* cipher = nonce + NONCE_LEN;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int final_len = 0;
  // The order matters. The nonce length is set before the nonce is given, the marker goes in as
  // authenticated but unencrypted data, and the GCM tag exists only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(SEALED_TAG), static_cast<int>(SEALED_TAG.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_LEN, cipher + plain.size()) != 1)
    return fail(sealing_failed());
  return out;
}

Result<std::string> read_project_bytes(std::string_view file, const DataKey& key) {
  // A file without the marker is returned unchanged, so plain projects can be read through the
  // same call.
  if (!file.starts_with(SEALED_TAG)) return std::string(file);
  // This check keeps the length subtractions below from wrapping around. A file of exactly
  // SEALED_OVERHEAD bytes passes and has an empty ciphertext.
  if (file.size() < SEALED_OVERHEAD) return fail(AppError::msg(PROJECT_UNREADABLE));
  const unsigned char* nonce = bytes(file) + SEALED_TAG.size();
  const std::string_view cipher = file.substr(SEALED_TAG.size() + NONCE_LEN, file.size() - SEALED_OVERHEAD);
  // Copied because OpenSSL takes the tag through a pointer to writable memory.
  std::string tag(file.substr(file.size() - GCM_TAG_LEN));
  std::string plain(cipher.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int final_len = 0;
  // The steps mirror the sealing, marker included. The final step compares the tag, so a wrong key
  // or a changed byte ends in the same error and no decrypted text is returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(SEALED_TAG), static_cast<int>(SEALED_TAG.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_LEN, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &final_len) != 1)
    return fail(AppError::msg(PROJECT_UNREADABLE));
  return plain;
}

void seal_studio_projects(const fs::path& plain, const fs::path& folder, const DataKey& key) {
  std::error_code ec;
  fs::directory_iterator listing(plain / STUDIO_FOLDER, ec);
  if (ec) return;
  const fs::path sealed_dir = folder / STUDIO_FOLDER;
  fs::create_directories(sealed_dir, ec);  // a failure shows as failed writes below
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code kind;
    // A folder named like a project is not one.
    if (entry.path().extension() != ".json" || !entry.is_regular_file(kind)) continue;
    const fs::path src = entry.path();
    const fs::path dst = sealed_dir / src.filename();
    std::error_code t_ec;
    const auto t = entry.last_write_time(t_ec);
    if (t_ec) continue;
    std::error_code d_ec;
    // If an earlier run sealed a project but could not remove the plain file, the two times are
    // equal and only the removal is repeated. A plain file with a later time is sealed again over
    // the old copy.
    if (is_regular_file(dst, d_ec)) {
      auto dst_time = fs::last_write_time(dst, d_ec);
      if (!d_ec && dst_time >= t) {
        fs::remove(src, d_ec);  // the sealed copy is at least as new
        continue;
      }
    }
    auto content = read_whole(src);
    if (!content) continue;
    auto sealed = seal_project(*content, key);
    if (!sealed) continue;
    fs::path tmp = dst;
    // "a.json" is written as "a.json.tmp", so an interrupted write leaves an existing sealed
    // project whole.
    tmp += ".tmp";
    if (!write_whole(tmp, *sealed)) continue;
    std::error_code mv;
    fs::rename(tmp, dst, mv);
    if (mv) continue;
    auto back = read_whole(dst);
    if (!back) continue;
    auto opened = read_project_bytes(*back, key);
    // The decrypted text has to equal what was read before the plain project may go.
    if (!opened || *opened != *content) continue;
    std::error_code keep_time;
    // The sealed file takes over the plain one's time, so a later run compares when the project
    // was edited and not when it was sealed.
    fs::last_write_time(dst, t, keep_time);
    std::error_code rm;
    fs::remove(src, rm);
    if (rm)
      write_diag_log("app", "data: an unlocked Studio project could not be removed: " + rm.message(), "warn");
  }
}

}  // namespace vantora::data_home
