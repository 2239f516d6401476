// vantora-invoke as the listening benchmark drives it: the same script
// driver, with the diagnostic log's sealed lines sealed to a key pair of
// this process's own, so the listening loop's own figures ("On-device STT,
// the whole session: ...") can be read: each diagnostic line comes out as
// {"diag_open": {"tag", "level", "msg"}} with the message in the clear.
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/main/entry.h"
#include "app/records/json.h"
#include "app/shell/log.h"
#include "app/shell/seal.h"
#include "tools/vantora_invoke/script.h"

namespace {

using vantora::records::Json;

struct KeyPair {
  std::array<uint8_t, 32> private_key{}, public_key{};
};

std::optional<KeyPair> make_key_pair() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_keygen(ctx, &key) > 0;
  KeyPair kp;
  size_t priv_len = 32, pub_len = 32;
  ok = ok && EVP_PKEY_get_raw_private_key(key, kp.private_key.data(), &priv_len) > 0 &&
       EVP_PKEY_get_raw_public_key(key, kp.public_key.data(), &pub_len) > 0 && priv_len == 32 && pub_len == 32;
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return kp;
}

// X25519 agrees the same secret from either side, so the sender's own
// derivation opens the line given our private key and its ephemeral one.
std::optional<std::string> open_sealed(const KeyPair& kp, const std::string& text) {
  const std::string_view prefix = vantora::SEAL_PREFIX;
  if (!text.starts_with(prefix)) return std::nullopt;
  auto blob = vantora::base64url_decode(std::string_view(text).substr(prefix.size()));
  if (!blob || blob->size() < 1 + 32 + 12 + 16 || (*blob)[0] != 1) return std::nullopt;
  std::array<uint8_t, 32> ephemeral{};
  std::copy(blob->begin() + 1, blob->begin() + 33, ephemeral.begin());
  std::vector<uint8_t> salt(64);
  std::memcpy(salt.data(), ephemeral.data(), 32);
  std::memcpy(salt.data() + 32, kp.public_key.data(), 32);
  auto key = vantora::derive_seal_key(kp.private_key, ephemeral, salt);
  if (!key) return std::nullopt;
  const uint8_t* nonce = blob->data() + 33;
  const uint8_t* cipher = blob->data() + 45;
  const int cipher_len = static_cast<int>(blob->size() - 45 - 16);
  std::string plain(static_cast<size_t>(cipher_len), '\0');
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  bool ok = c && EVP_DecryptInit_ex(c, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) > 0 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) > 0 &&
            EVP_DecryptInit_ex(c, nullptr, nullptr, key->data(), nonce) > 0 &&
            EVP_DecryptUpdate(c, reinterpret_cast<uint8_t*>(plain.data()), &len, cipher, cipher_len) > 0 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(cipher + cipher_len)) > 0 &&
            EVP_DecryptFinal_ex(c, reinterpret_cast<uint8_t*>(plain.data()) + len, &fin) > 0;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return plain;
}

// Passes the script's lines through to standard output, and puts each
// diagnostic line, opened, between them (never inside one): the log is
// written from the program's own threads.
class OpeningBuf : public std::streambuf {
 public:
  explicit OpeningBuf(const KeyPair& kp) : kp_(kp) {}

  void diag(const vantora::DiagLine& d) {
    std::string msg = d.msg;
    if (auto opened = open_sealed(kp_, msg)) msg = *opened;
    const std::string text =
        Json{{"diag_open", {{"tag", d.tag}, {"level", d.level}, {"msg", msg}}}}.dump() + "\n";
    std::lock_guard l(m_);
    if (line_.empty()) {
      std::cout << text;
      std::cout.flush();
    } else {
      held_ += text;
    }
  }

 protected:
  int overflow(int ch) override {
    if (ch == traits_type::eof()) return 0;
    std::lock_guard l(m_);
    put(static_cast<char>(ch));
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard l(m_);
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }
  int sync() override {
    std::cout.flush();
    return 0;
  }

 private:
  void put(char ch) {
    if (ch != '\n') {
      line_ += ch;
      return;
    }
    std::cout << line_ << '\n' << held_;
    std::cout.flush();
    line_.clear();
    held_.clear();
  }
  const KeyPair& kp_;
  std::mutex m_;
  std::string line_, held_;
};

}  // namespace

int main(int argc, char** argv) {
  vantora::tools::ScriptOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--app-data" && i + 1 < argc) options.app_data_dir = argv[++i];
  }
  if (options.app_data_dir.empty()) {
    std::cerr << "usage: vantora_listening_driver --app-data <folder> < script.jsonl\n";
    return 2;
  }
  auto kp = make_key_pair();
  if (!kp) {
    std::cerr << "vantora_listening_driver: no X25519 key pair\n";
    return 2;
  }
  vantora::set_seal_recipient_key(vantora::base64url_encode(kp->public_key.data(), kp->public_key.size()));
  vantora::app_main::install_virtual_camera_platform();
  OpeningBuf buf(*kp);
  std::ostream out(&buf);
  // The script runner's program announces no diagnostic lines of its own.
  vantora::set_diag_event_sink([&buf](const vantora::DiagLine& d) { buf.diag(d); });
  const int code = vantora::tools::run_script(std::cin, out, options);
  vantora::set_diag_event_sink(nullptr);
  return code;
}
