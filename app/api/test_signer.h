#pragma once
// A minisign key pair and signer for the packages tests and benchmarks make
// (the program itself only verifies).
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/base/base64.h"

namespace vantora::api {

// A key pair and a signer, for packages made by the tests.
struct TestSigner {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string key_id = "\x01\xa3\x03\xf4\x05\x86\x07\xb8";  // high bytes, as real ids have

  TestSigner() {
    EVP_PKEY* k = nullptr;
    auto* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    key.reset(k);
  }
  std::string sign_raw(std::string_view msg) const {
    std::string sig(64, '\0');
    size_t n = sig.size();
    auto* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  std::string public_key_file_b64() const {
    std::string pk(32, '\0');
    size_t n = pk.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pk.data()), &n);
    const std::string file = "untrusted comment: minisign public key 0807060504030201\n" + base::base64_encode("Ed" + key_id + pk) + "\n";
    return base::base64_encode(file);
  }
  // The Base64 of a .minisig file for `data`.
  std::string signature_b64(std::string_view data, std::string trusted = "timestamp:1700000000") const {
    std::string digest(64, '\0');
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &n, EVP_blake2b512(), nullptr);
    const std::string sig = sign_raw(digest);
    const std::string global = sign_raw(sig + trusted);
    return base::base64_encode("untrusted comment: signature from a test key\n" + base::base64_encode("ED" + key_id + sig) +
                         "\ntrusted comment: " + trusted + "\n" + base::base64_encode(global) + "\n");
  }
};

}  // namespace vantora::api
