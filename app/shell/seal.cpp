#include "app/shell/seal.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "app/base/thread.h"
#include "app/shell/text.h"

#ifndef VANTORA_DIAG_SEAL_PUBLIC_KEY
#define VANTORA_DIAG_SEAL_PUBLIC_KEY "ykC92mbiFNOBRb5kZoKJ7U7h9NCmkD0hoAJfk6-stlI"
#endif

namespace vantora {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::mutex& key_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& key_override() {
  static std::optional<std::string> k;
  return k;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Overwrites key material before it is freed.
template <size_t N>
struct Secret {
  std::array<uint8_t, N> bytes{};
  ~Secret() { OPENSSL_cleanse(bytes.data(), N); }
};

// Bytes straight from the kernel's cryptographic random source.
bool system_random(uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::string base64url_encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = size - i;
  if (rest == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string_view default_seal_recipient_key() { return VANTORA_DIAG_SEAL_PUBLIC_KEY; }

void set_seal_recipient_key(std::string key_b64) {
  std::lock_guard<std::mutex> l(key_mutex());
  key_override() = std::move(key_b64);
}

std::string seal_recipient_key() {
  std::lock_guard<std::mutex> l(key_mutex());
  return key_override() ? *key_override() : std::string(default_seal_recipient_key());
}

namespace {

std::optional<std::array<uint8_t, 32>> derive_with(EVP_PKEY* own, const std::array<uint8_t, 32>& recipient_public,
                                                   const std::vector<uint8_t>& salt) {
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, recipient_public.data(), 32));
  if (!own || !peer) return std::nullopt;
  PkeyCtx agree(EVP_PKEY_CTX_new(own, nullptr));
  Secret<32> shared;
  size_t shared_len = shared.bytes.size();
  if (!agree || EVP_PKEY_derive_init(agree.get()) <= 0 || EVP_PKEY_derive_set_peer(agree.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(agree.get(), shared.bytes.data(), &shared_len) <= 0 || shared_len != 32) {
    return std::nullopt;
  }
  PkeyCtx kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::array<uint8_t, 32> key{};
  size_t key_len = key.size();
  if (!kdf || EVP_PKEY_derive_init(kdf.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(kdf.get(), salt.data(), static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), shared.bytes.data(), 32) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(kdf.get(), reinterpret_cast<const unsigned char*>(SEAL_INFO.data()),
                                  static_cast<int>(SEAL_INFO.size())) <= 0 ||
      EVP_PKEY_derive(kdf.get(), key.data(), &key_len) <= 0 || key_len != 32) {
    return std::nullopt;
  }
  return key;
}

}  // namespace

std::optional<std::array<uint8_t, 32>> derive_seal_key(const std::array<uint8_t, 32>& ephemeral_private,
                                                       const std::array<uint8_t, 32>& recipient_public,
                                                       const std::vector<uint8_t>& salt) {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, ephemeral_private.data(), 32));
  return derive_with(own.get(), recipient_public, salt);
}

namespace {

// What one line needs besides its nonce: a fresh ephemeral public key and
// the key agreed from it with the recipient.
struct OneTimeKey {
  std::array<uint8_t, 32> ephemeral_public{};
  Secret<32> key;
};

std::optional<OneTimeKey> make_one_time_key(const std::array<uint8_t, 32>& recipient) {
  Secret<32> ephemeral;
  if (!system_random(ephemeral.bytes.data(), 32)) return std::nullopt;
  Pkey eph(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, ephemeral.bytes.data(), 32));
  OneTimeKey out;
  size_t pub_len = out.ephemeral_public.size();
  if (!eph || EVP_PKEY_get_raw_public_key(eph.get(), out.ephemeral_public.data(), &pub_len) <= 0 || pub_len != 32)
    return std::nullopt;
  std::vector<uint8_t> salt(64);
  std::copy(out.ephemeral_public.begin(), out.ephemeral_public.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
  // The key already made, not a second one from the same bytes: making a
  // private key works out its public half, a third of the key's cost.
  auto derived = derive_with(eph.get(), recipient, salt);
  if (!derived) return std::nullopt;
  out.key.bytes = *derived;
  OPENSSL_cleanse(derived->data(), derived->size());
  return out;
}

// One-time keys made ahead of need on a thread of their own: the two X25519
// operations of a key cost far more than sealing a line with it, and the
// threads that log sealed lines (live detection above all) must not wait for
// them. Each key is handed out once and wiped; keys for another recipient
// are never handed out.
class OneTimeKeyPool {
 public:
  static constexpr size_t CAPACITY = 64;

  static OneTimeKeyPool& instance() {
    static OneTimeKeyPool* pool = [] {
      auto* p = new OneTimeKeyPool();
      // The library registers its clean-up when it starts; ours, registered
      // after it, runs before it, so the maker never works with a library
      // that is being torn down. The call must ask for something: with no
      // options it answers at once and starts nothing, and the library's
      // clean-up would then be registered later, by the maker's first key,
      // and run first.
      OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
      std::atexit([] { instance().stop(); });
      // A forked child must not hand out keys its parent may hand out too.
      pthread_atfork([] { instance().m_.lock(); }, [] { instance().m_.unlock(); },
                     [] {
                       instance().forked_ = true;
                       instance().keys_.clear();
                       instance().m_.unlock();
                     });
      return p;
    }();
    return *pool;
  }

  std::optional<OneTimeKey> take(const std::array<uint8_t, 32>& recipient) {
    std::unique_lock<std::mutex> l(m_);
    if (stopping_ || forked_) return std::nullopt;
    if (!recipient_ || *recipient_ != recipient) {
      keys_.clear();
      recipient_ = recipient;
      start_locked();
      cv_.notify_one();
      return std::nullopt;
    }
    std::optional<OneTimeKey> out;
    if (!keys_.empty()) {
      out = std::move(keys_.front());
      keys_.pop_front();
    }
    cv_.notify_one();
    return out;
  }

 private:
  void start_locked() {
    if (started_) return;
    started_ = true;
    auto handle = base::spawn_named_thread("seal-key-maker", [this] { run(); });
    if (handle) worker_ = std::move(*handle);
  }

  void run() {
    // Keys are made ahead of the lines that use them (a line finding none
    // makes its own), so making one waits for every other thread.
    base::idle_this_thread();
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stopping_ || (recipient_ && keys_.size() < CAPACITY); });
      if (stopping_) return;
      const auto recipient = *recipient_;
      l.unlock();
      auto key = make_one_time_key(recipient);
      l.lock();
      if (!key) return;  // no randomness or no cipher: lines are sealed in place
      if (recipient_ == recipient && keys_.size() < CAPACITY) keys_.push_back(std::move(*key));
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> l(m_);
      stopping_ = true;
      keys_.clear();
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<OneTimeKey> keys_;
  std::optional<std::array<uint8_t, 32>> recipient_;
  bool started_ = false;
  bool stopping_ = false;
  bool forked_ = false;
  base::JoinHandle worker_;
};

}  // namespace

std::string seal_diag_line_to(std::string_view message, std::string_view recipient_key_b64) {
  auto recipient_bytes = base64url_decode(recipient_key_b64);
  if (!recipient_bytes || recipient_bytes->size() != 32) return std::string(SEAL_NOTICE);
  std::array<uint8_t, 32> recipient{};
  std::copy(recipient_bytes->begin(), recipient_bytes->end(), recipient.begin());

  std::string plain;
  if (message.size() > SEAL_MAX_PLAIN_BYTES) {
    plain = utf8_prefix(message, SEAL_MAX_PLAIN_BYTES - 3);
    plain += "\xE2\x80\xA6";
  } else {
    plain = message;
  }

  auto one_time = OneTimeKeyPool::instance().take(recipient);
  if (!one_time) one_time = make_one_time_key(recipient);
  if (!one_time) return std::string(SEAL_NOTICE);
  const std::array<uint8_t, 32>& eph_public = one_time->ephemeral_public;
  const Secret<32>& key = one_time->key;

  std::array<uint8_t, 12> nonce{};
  if (!system_random(nonce.data(), nonce.size())) return std::string(SEAL_NOTICE);

  std::vector<uint8_t> blob(1 + 32 + 12 + plain.size() + 16);
  blob[0] = 1;
  std::copy(eph_public.begin(), eph_public.end(), blob.begin() + 1);
  std::copy(nonce.begin(), nonce.end(), blob.begin() + 33);
  uint8_t* cipher_out = blob.data() + 45;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.bytes.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher_out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher_out + len, &final_len) != 1 ||
      static_cast<size_t>(len + final_len) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, cipher_out + plain.size()) != 1) {
    return std::string(SEAL_NOTICE);
  }
  std::string out(SEAL_PREFIX);
  out += base64url_encode(blob.data(), blob.size());
  return out;
}

std::string seal_diag_line(std::string_view message) { return seal_diag_line_to(message, seal_recipient_key()); }

}  // namespace vantora
